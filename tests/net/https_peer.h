#pragma once
// The local HTTPS peer (https_peer.py) seen from a test: routes set by path, the requests it got,
// and its certificate authority for the client under test.
#include "peers.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace larkpost::testing {

class HttpsPeer {
 public:
  HttpsPeer() : process_(std::filesystem::path(LARKPOST_NET_TEST_DIR) / "https_peer.py") {}

  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(process_.info()["port"].get<int>()) + path;
  }
  uint16_t port() const { return process_.info()["port"].get<uint16_t>(); }
  std::filesystem::path folder() const { return process_.info()["folder"].get<std::string>(); }
  std::string ca_pem() const {
    std::ifstream in(process_.info()["ca"].get<std::string>());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The answer for `path`: {"status", "body" or "body_file", "headers", "delay"}.
  void route(const std::string& path, nlohmann::json answer) {
    routes_[path] = std::move(answer);
    std::ofstream(folder() / "routes.json.new") << routes_.dump();
    std::filesystem::rename(folder() / "routes.json.new", folder() / "routes.json");
  }

  // Every request so far: {"method", "path", "headers", "body"}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(folder() / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  HelperProcess process_;
  nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace larkpost::testing
