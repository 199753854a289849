/*
 * Hands addresses and files to the desktop's default handlers through GIO. Both methods end in
 * launch(), which needs a URI, so a path is converted first. GIO reports failure through a GError
 * that the caller must free, so its text is copied before that.
 */
#include "platform/desktop_services.h"

#include <gio/gio.h>

namespace larkpost::platform {
namespace {

// GIO's own wording for a missing handler names its internals; the user gets a sentence.
std::string describe(const GError* err) {
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
      g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
    return "no program is set up for this kind of file";
  }
  return err->message;
}

Status launch(const char* uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return {};
  std::string why = describe(err);
  g_error_free(err);
  return error(why);
}

class GioOpener final : public Opener {
 public:
  Status open_uri(const std::string& uri) override { return launch(uri.c_str()); }

  Status open_file(const std::filesystem::path& path) override {
    GError* err = nullptr;
    // Needs an absolute path; a relative one gives null and sets err. A space in the path becomes
    // %20.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
      std::string why = err->message;
      g_error_free(err);
      return error(why);
    }
    Status opened = launch(uri);
    g_free(uri);
    return opened;
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace larkpost::platform
