#include "program/shell/page_view.h"

#include "app/dispatch.h"
#include "program/shell/links.h"
#include "program/shell/main_thread.h"
#include "program/shell/page_files.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace larkpost::shell {
namespace {

// A page call's answer slot. WebKit objects are only touched on the main thread, including their
// release, whichever thread drops the last reference to this holder.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    auto* reply = reply_;
    auto* context = context_;
    run_on_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only.
  void answer(bool ok, const std::string& text) {
    if (!ok) {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
      return;
    }
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  g_object_unref(value);
  return text;
}

void serve_page_file(WebKitURISchemeRequest* request, const config::AppContext& context, const std::string& origin) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  if (is_own_page(origin, uri) && path) file = page_file(context, path);
  if (!file) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a file of Larkpost", uri);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes are the program's own constant data: the stream only borrows them.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string media_type(file->media_type);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  if (file->security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", file->security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses of pages we already allowed: the default
  }
  const auto* origin = static_cast<const std::string*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link the page did not open itself goes nowhere: links leave only through the page's own
  // link handling, which hands them to the back end.
  if (judge_navigation(*origin, uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) ==
      Navigation::load) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Drags that start inside the window (messages onto folders) belong to the page; files dragged in
// from outside are refused before the web view sees them.
bool is_outside_file_drag(GdkDragContext* drag) {
  if (gtk_drag_get_source_widget(drag) != nullptr) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean refuse_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(drag)) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean refuse_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(drag)) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

// A GPU that WebKit can composite with shows as a render node. Without one, WebKit composites on
// a software GL, where every frame costs hundreds of milliseconds (the first list alone waits half
// a second); painting without compositing draws it in a few.
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

PageView::PageView(const config::AppContext& context, App& app, bool automation)
    : context_(context), app_(app), origin_(context.config.capability.origin) {
  // Ephemeral: the page keeps nothing in browser storage, so nothing is written to disk.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  const std::string scheme(context_.config.scheme);
  webkit_web_context_register_uri_scheme(
      web_context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        auto* view = static_cast<PageView*>(self);
        serve_page_file(request, view->context_, view->origin_);
      },
      this, nullptr);
  // A secure context, like https: pages, so the page's clipboard and crypto work.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                        scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string own_pages = origin_ + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  // WebKit does not say which frame sent a script message, and its handler would be offered to
  // every frame of the page. So the channel lives in a script world of its own, into which only
  // the main frame of our own pages gets a script: no other frame has anything that reaches it.
  // The page's calls come to that script as messages its own window posted to itself.
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* carrier =
      webkit_user_script_new_for_world(kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, carrier);
  webkit_user_script_unref(carrier);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, kChannelWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* view = static_cast<PageView*>(self);
                     auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
                     const char* page = view->view_ ? webkit_web_view_get_uri(view->view_) : nullptr;
                     if (!page || !is_own_page(view->origin_, page)) {
                       pending->answer(false, "Commands are only answered to Larkpost's own pages.");
                       return TRUE;
                     }
                     const std::string name = jsc_value_is_object(message) ? property_text(message, "name") : "";
                     const std::string args = jsc_value_is_object(message) ? property_text(message, "args") : "";
                     dispatch_command(
                         view->app_, name, args.empty() ? "{}" : args, [pending](bool ok, std::string text) {
                           run_on_main([pending, ok, text = std::move(text)] { pending->answer(ok, text); });
                         });
                     return TRUE;
                   }),
                   this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, nullptr);
  // A WebDriver session keeps WebKit's own choice: its screenshots and new sessions wait for a
  // composited frame, which a page painted without compositing never gives while it is still.
  if (!automation && !has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), &origin_);
  // No new windows; of the web view's own context menu only the editing entries stay (the page's own
  // menus replace it where the page has one).
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(
      view_, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
        trim_context_menu(menu);
        return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
      }),
      nullptr);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(refuse_drag_motion), nullptr);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(refuse_drag_drop), nullptr);
  if (automation) allow_automation();
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     std::fprintf(stderr, "The page's process ended (%s).\n",
                                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
                   }),
                   nullptr);
}

// The driver's session gets this very view (a session never opens windows of its own), and ending
// the session ends the program.
void PageView::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "Larkpost");
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                                        return static_cast<PageView*>(view)->view_;
                                      }),
                                      self);
                   }),
                   this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (GApplication* application = g_application_get_default()) g_application_quit(application);
                   }),
                   nullptr);
}

PageView::~PageView() {
  if (web_context_) g_object_unref(web_context_);
}

GtkWidget* PageView::widget() const { return GTK_WIDGET(view_); }

void PageView::forget_widget() { view_ = nullptr; }

void PageView::load_main_page() {
  if (!view_) return;
  const std::string uri = origin_ + std::string(context_.config.main_window.page);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void PageView::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!view_) return;
  const char* page = webkit_web_view_get_uri(view_);
  if (!page || !is_own_page(origin_, page)) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, "window.__LARKPOST_DELIVER__(event, payload);", -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        // A page that is reloading has no listeners to miss the event; nothing to report.
        if (value) g_object_unref(value);
        g_clear_error(&err);
      },
      nullptr);
}

}  // namespace larkpost::shell
