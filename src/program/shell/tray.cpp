/*
 * Builds the tray in three stages: a check that a panel can show it, a GTK menu, then an indicator
 * with its picture. create_tray runs the check first, so without a host it returns the error
 * before it makes a widget or writes a file. The picture is optional: when it cannot be written,
 * the indicator is still created. A chosen menu item travels back through the id attached to it,
 * which the activate handler passes to the callback stored in IndicatorTray.
 */
#include "program/shell/tray.h"

#include "platform/paths.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <optional>
#include <span>
#include <string>

namespace larkpost::shell {
namespace {

// Serves both as the file's base name and as the icon name given to the indicator. The two must
// agree for a host to find larkpost-tray.png in the theme folder.
constexpr const char* kTrayIconName = "larkpost-tray";

struct MenuEntry {
  const char* id;
  const char* text;
};
constexpr std::array<MenuEntry, 3> kMenu{{{"open", "Open Larkpost"}, {"sync", "Sync now"}, {"quit", "Quit"}}};

// Takes ownership of a non-null error. The text is copied first because g_error_free releases it,
// so the caller must not touch err afterwards.
std::string take_message(GError* err) {
  std::string text = err->message;
  g_error_free(err);
  return text;
}

// A tray icon is shown by a StatusNotifier host (the panel), found through the watcher on the
// session bus. Without one, an indicator would silently show nothing.
Status require_status_notifier_host() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return error(take_message(err));
  // The call blocks for at most 2000 ms. NO_AUTO_START keeps the bus from launching a watcher just
  // to answer, so a missing one comes back as an error.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    // Has to be worked out before take_message frees err. Both codes mean that nobody owns the
    // watcher's name; other failures, such as a timeout, keep their own text.
    const bool absent = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    std::string why = take_message(err);
    if (absent) return error("no StatusNotifier host is running");
    return error(why);
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The reply's signature only promises some variant, so the inner type is tested before it is
  // read as a boolean. Another type counts as not registered.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered) return error("no StatusNotifier host is running");
  return {};
}

// Decodes the bytes in full, because a picture is accepted by whether GdkPixbuf can read it. Empty
// input is turned away before a loader is created.
bool decodes_as_picture(std::span<const unsigned char> png) {
  if (png.empty()) return false;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  // GdkPixbuf warns when a loader is released while still open. The chain above may stop before
  // its close, and closing twice does no harm.
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return ok;
}

// StatusNotifier hosts load the picture by name from a folder, so it is written out once per
// start. Returns the folder, or nothing when there is no picture to show.
std::optional<std::string> write_tray_picture(const config::AppContext& context) {
  std::span<const unsigned char> picture = context.tray_icon;
  // An empty or unreadable tray icon gives way to the window icon. The next line tests whichever
  // was picked, so with both unreadable nothing is written.
  if (!decodes_as_picture(picture)) picture = context.window_icon;
  if (!decodes_as_picture(picture)) return std::nullopt;
  auto cache = platform::cache_dir();
  if (!cache) return std::nullopt;
  const std::filesystem::path folder = *cache / "tray";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
  const std::filesystem::path file = folder / (std::string(kTrayIconName) + ".png");
  // GLib writes a temporary file and renames it over the target, so a host does not load a
  // half-written picture.
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(picture.data()),
                           static_cast<gssize>(picture.size()), nullptr)) {
    return std::nullopt;
  }
  return folder.string();
}

// Owns one reference to the indicator. The menu handlers keep a raw pointer to this object, so it
// must stay at one address; create_tray holds it by unique_ptr, and moving that pointer leaves the
// object in place.
class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(std::function<void(std::string_view)> on_menu_entry)
      : on_menu_entry_(std::move(on_menu_entry)) {}
  ~IndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
  }

  Status create(const config::AppContext& context) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : kMenu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text);
      // No copy and no destroy function are needed, since the ids are string literals that live as
      // long as the program.
      g_object_set_data(G_OBJECT(item), "larkpost-entry", const_cast<char*>(entry.id));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                         const char* id =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "larkpost-entry"));
                         static_cast<IndicatorTray*>(self)->on_menu_entry_(id);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    auto picture_folder = write_tray_picture(context);
    indicator_ = app_indicator_new("main", picture_folder ? kTrayIconName : "", APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    if (!indicator_) return error("the tray icon could not be created");
    if (picture_folder) app_indicator_set_icon_theme_path(indicator_, picture_folder->c_str());
    app_indicator_set_title(indicator_, "Larkpost");
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // Activated last, once the icon, title and menu are in place, because a new indicator starts
    // out passive and hidden.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  std::function<void(std::string_view)> on_menu_entry_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(const config::AppContext& context,
                                          std::function<void(std::string_view entry)> on_menu_entry) {
  LP_TRY(require_status_notifier_host());
  auto tray = std::make_unique<IndicatorTray>(std::move(on_menu_entry));
  LP_TRY(tray->create(context));
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace larkpost::shell
