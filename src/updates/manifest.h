#pragma once
// Reading the update manifest: which release is newest, whether it is newer than this copy, and
// how this copy is updated.
#include "core/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::updates {

// The manifest is abandoned while it is read once it passes this many bytes.
inline constexpr size_t kManifestLimit = 65536;
inline constexpr size_t kNotesLimit = 300;

struct UpdateStatus {
  std::string version;
  std::string notes;
  std::string how;      // "install", "system" or "download"
  std::string package;  // the package kind of this build
};

nlohmann::ordered_json to_json(const UpdateStatus& status);

using VersionTriple = std::array<uint32_t, 3>;

// Three dot-separated unsigned 32-bit numbers after white space and leading lower-case "v"s are
// trimmed; a pre-release or build suffix makes the text unreadable.
std::optional<VersionTriple> parse_version(std::string_view text);

// Drops control characters (line breaks too) and keeps the first `limit` characters of the rest.
std::string clean_update_notes(std::string_view text, size_t limit);

// "install", "system" or "download" for a package kind.
std::string_view update_how(std::string_view package_kind);

// The manifest's `version` and `notes`; every other key is ignored. A body that is no JSON
// object, lacks `version`, holds a key of the two that is not text, or gives one of them twice,
// is unreadable.
struct Manifest {
  std::string version;
  std::string notes;
};
Result<Manifest> read_manifest(std::string_view body);

// What the page is told about a manifest body: the newer release, or nothing when the body is
// unreadable or names no newer version than `current`.
std::optional<UpdateStatus> decide_update(std::string_view body, std::string_view current, std::string_view kind);

}  // namespace larkpost::updates
