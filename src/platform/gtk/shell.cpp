#include "shell.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <regex>
#include <utility>
#include <vector>

#include "platform/core/args.hpp"
#include "platform/core/delivery.hpp"
#include "platform/core/fs_service.hpp"
#include "platform/core/log.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/recovery.hpp"
#include "platform/core/router.hpp"

namespace vantrel::platform::gtk {

namespace {

// WebKit takes the arguments without sinking a floating reference, so a
// floating one would never be freed: hand it a real one and drop ours.
void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments, const char* world,
                        const char* source_uri, GAsyncReadyCallback done, gpointer data) {
  GVariant* args = arguments ? g_variant_ref_sink(arguments) : nullptr;
  webkit_web_view_call_async_javascript_function(view, body, -1, args, world, source_uri, nullptr, done, data);
  if (args) g_variant_unref(args);
}

// Deliveries for the page, handed over on the UI thread as the arguments
// of one function call per batch (never compiled as script source). At most
// kMaxCalls batches are with the page at a time; a batch carries up to
// kBatchBytes, small items first. One more call may carry small items only
// (an echo, a call's answer), so they never wait for bulk to come back.
class WebViewSink : public PageSink {
 public:
  static constexpr size_t kBatchBytes = 256u << 10;
  static constexpr int kMaxCalls = 2;
  static constexpr int kMaxSmallCalls = 1;

  void attach(WebKitWebView* view) { view_ = view; }

  // While the calls of one page message run, their answers wait to leave
  // together (UI thread only).
  void hold() { ++held_; }
  void release() {
    if (--held_ == 0) drain();
  }

  void post(Delivery delivery) override {
    queue_.push(std::move(delivery));
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      if (!scheduled_) scheduled_ = schedule = true;
    }
    if (schedule) g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &WebViewSink::drain_cb, this, nullptr);
  }

 private:
  struct Batch {
    WebViewSink* sink;
    std::vector<Delivery> items;
    bool small = false;
  };

  static gboolean drain_cb(gpointer self) {
    auto* sink = static_cast<WebViewSink*>(self);
    {
      std::lock_guard lock(sink->mutex_);
      sink->scheduled_ = false;
    }
    sink->drain();
    return G_SOURCE_REMOVE;
  }

  void drain() {
    if (held_ > 0) return;
    for (;;) {
      std::vector<Delivery> items;
      bool small = false;
      const int bulk = calls_ - small_calls_;
      if (bulk < kMaxCalls) {
        // While the page still works on one, a little bulk waits to grow
        // (small items never wait); the next completion sends it.
        if (bulk > 0 && !queue_.ready(kBatchBytes / 2)) return;
        items = queue_.take(kBatchBytes);
      } else if (small_calls_ < kMaxSmallCalls) {
        items = queue_.take_small();
        small = true;
      }
      if (items.empty()) return;
      auto* batch = new Batch{this, std::move(items), small};
      if (!view_) {
        finish(batch);
        continue;
      }
      ++calls_;
      if (small) ++small_calls_;
      static const char kBody[] = "var r = window.__VANTREL_IPC__; if (r) r.deliver(h, t);";
      call_page_function(view_, kBody, arguments(batch->items), nullptr, "vantrel-host", &WebViewSink::called, batch);
    }
  }

  // {"h": the list of items, "t": {"0": text, …}}; see build_hand_over.
  static GVariant* arguments(std::vector<Delivery>& items) {
    HandOver over = build_hand_over(items);
    GVariantBuilder texts;
    g_variant_builder_init(&texts, G_VARIANT_TYPE("a{sv}"));
    for (size_t i = 0; i < over.texts.size(); ++i) {
      // Checked plain text: handed over without another copy or check.
      auto* owned = new std::string(std::move(over.texts[i]));
      GVariant* v = g_variant_new_from_data(G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
      g_variant_builder_add(&texts, "{sv}", std::to_string(i).c_str(), v);
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "h", g_variant_new_string(over.head.c_str()));
    g_variant_builder_add(&args, "{sv}", "t", g_variant_builder_end(&texts));
    return g_variant_builder_end(&args);
  }

  static void called(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto* batch = static_cast<Batch*>(data);
    WebViewSink* sink = batch->sink;
    --sink->calls_;
    if (batch->small) --sink->small_calls_;
    finish(batch);
    sink->drain();
  }

  static void finish(Batch* batch) {
    for (auto& d : batch->items)
      for (auto& fn : d.delivered) {
        try {
          if (fn) fn();
        } catch (...) {
        }
      }
    delete batch;
  }

  DeliveryQueue queue_;
  std::mutex mutex_;
  bool scheduled_ = false;
  int calls_ = 0;        // UI thread only
  int small_calls_ = 0;  // of them small only; UI thread only
  int held_ = 0;   // UI thread only
  WebKitWebView* view_ = nullptr;
};

struct Shell : WindowControl {
  App* app = nullptr;
  std::string invoke_key;
  WebViewSink sink;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::function<void(App&)> setup_hook;

  // Asks for the keyboard focus only: a hidden or minimised window stays so.
  void focus_main() override {
    if (!window || !gtk_widget_get_visible(window)) return;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN))) return;
    gdk_window_focus(gdk, gtk_get_current_event_time());
    if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
  }
};

Shell* g_shell = nullptr;

std::string page_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<AssetResponse> asset;
  try {
    asset = serve_asset(shell->app->context().assets, path ? path : "/");
  } catch (const std::exception& e) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool openable_url(const std::string& url) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url, pattern);
}

// New windows, and the main frame sent to another origin, go to the
// system's handler under the opener's rule.
void open_outside(Shell& shell, const std::string& uri) {
  if (!openable_url(uri) || !shell.app) return;
  Invocation inv;
  inv.name = "plugin:shell|open";
  inv.args = json{{"path", uri}};
  inv.origin = kAppOrigin;
  inv.responder = Responder([](bool, json) {});
  route_call(*shell.app, inv);
}

std::string request_uri(WebKitURIRequest* req) {
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  return uri ? uri : "";
}

bool own_scheme(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());  // lower case
  return scheme && std::string(scheme) == kAppScheme;
}

// Nothing the web view shows is ever saved to disk: WebKit's default would
// write it to the download folder or HOME without a word.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  log_line("download refused: " + request_uri(webkit_download_get_request(download)));
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                     webkit_download_cancel(d);
                     return TRUE;
                   }),
                   nullptr);
  webkit_download_cancel(download);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    // Nothing in the page loads local files by address. Which frame a
    // navigation is for is only known at its response (below); subframes
    // stay free for the preview pane.
    if (request_uri(webkit_navigation_action_get_request(action)).rfind("file:", 0) == 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = request_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    open_outside(*shell, uri);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The main frame never leaves the own origin: refused before anything
    // of the other document is committed or run.
    std::string uri = request_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      if (!is_own_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        open_outside(*shell, uri);
        return TRUE;
      }
    } else if (own_scheme(uri)) {
      // A frame never holds the interface: it would be same-origin with it.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

// Page dialogs (alert, confirm, prompt, before-unload) are never shown.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  shell->sink.hold();
  try {
    route_page_message(*shell->app, shell->sink, shell->invoke_key, message, page_uri(shell->view));
  } catch (const std::exception& e) {
    log_line(std::string("page call failed: ") + e.what());
  } catch (...) {
  }
  shell->sink.release();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) shell->app->navigation_started();
  if (event == WEBKIT_LOAD_FINISHED) shell->app->navigation_ended();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the old one's listeners and terminals go with it.
  shell->app->new_document();
  // Backstop for what has no response to refuse (about:blank and the like).
  if (!is_own_origin(page_uri(view))) {
    std::string url = std::string(kAppOrigin) + "/index.html";
    webkit_web_view_load_uri(view, url.c_str());
  }
}

// A main-frame load that fails (a refused response, an unknown host) keeps
// the document that is there: no error page replaces it. One that went
// elsewhere and never got a response to refuse goes to the system's handler.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const bool refused = error && error->domain == WEBKIT_POLICY_ERROR &&
                       error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
  const bool cancelled = error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
  if (uri && !refused && !cancelled && !is_own_origin(uri)) open_outside(*shell, uri);
  return TRUE;
}

// The window's drag region. The page decides at the press, with the element
// under the pointer: a press inside [data-vantrel-drag-region] that is not on
// a control (or inside one) arms a move, and the move starts only once the
// pointer, still held, has passed the toolkit's drag threshold. A click on a
// header button therefore always reaches the button and never moves the window.
struct DragPress {
  unsigned serial = 0;  // the press an answer from the page belongs to
  bool held = false;
  bool armed = false;
  double x = 0, y = 0, x_root = 0, y_root = 0;  // the press
  bool moved = false;                            // a motion past the threshold came before the answer
  guint32 moved_time = 0;
};
DragPress g_drag;

constexpr char kDragPressQuery[] =
    "var e = document.elementFromPoint(x, y);"
    "if (!e || !e.closest || !e.closest('[data-vantrel-drag-region]')) return false;"
    "return !e.closest('button, a[href], input, select, textarea, summary, label, [contenteditable]:not([contenteditable=\"false\"]),"
    " [role=button], [role=link], [role=menu], [role=menubar], [role=menuitem], [role=menuitemcheckbox],"
    " [role=menuitemradio], [role=tab], [role=checkbox], [role=switch], [role=option], [role=combobox],"
    " [role=textbox], [role=slider], [data-vantrel-no-drag]');";

void begin_window_move(Shell& shell, guint32 time) {
  g_drag.armed = false;
  g_drag.held = false;
  if (!shell.window) return;
  gtk_window_begin_move_drag(GTK_WINDOW(shell.window), 1, int(g_drag.x_root), int(g_drag.y_root), time);
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* press, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (press->button != 1 || !shell->window) return FALSE;
  if (press->type != GDK_BUTTON_PRESS) return FALSE;  // the double-click's second press keeps the first's state
  g_drag = DragPress{g_drag.serial + 1, true, false, press->x, press->y, press->x_root, press->y_root, false, 0};
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "x", g_variant_new_double(press->x));
  g_variant_builder_add(&args, "{sv}", "y", g_variant_new_double(press->y));
  call_page_function(
      WEBKIT_WEB_VIEW(widget), kDragPressQuery, g_variant_builder_end(&args), kRoadWorld, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const auto serial = unsigned(GPOINTER_TO_UINT(data));
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool drag = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
        // An answer for an earlier press, or one that came after the release, moves nothing.
        if (!drag || serial != g_drag.serial || !g_drag.held || !g_shell) return;
        g_drag.armed = true;
        if (g_drag.moved) begin_window_move(*g_shell, g_drag.moved_time);
      },
      GUINT_TO_POINTER(g_drag.serial));
  return FALSE;
}

gboolean on_pointer_motion(GtkWidget* widget, GdkEventMotion* motion, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!g_drag.held) return FALSE;
  if (!(motion->state & GDK_BUTTON1_MASK)) {
    g_drag.held = g_drag.armed = false;
    return FALSE;
  }
  if (!gtk_drag_check_threshold(widget, int(g_drag.x), int(g_drag.y), int(motion->x), int(motion->y))) return FALSE;
  if (!g_drag.armed) {
    g_drag.moved = true;
    g_drag.moved_time = motion->time;
    return FALSE;
  }
  begin_window_move(*shell, motion->time);
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* release, gpointer) {
  if (release->button == 1) g_drag.held = g_drag.armed = false;
  return FALSE;
}

// Closing the window asks the page first, so typed text is never dropped
// without a word: the page answers at once whether it keeps the window
// (it asks the user, then closes it itself on "Discard"). A page that does
// not answer in time (hung, crashed, still loading) never keeps it open.
struct CloseRequest {
  unsigned serial = 0;  // the request an answer belongs to
  bool waiting = false;
  bool confirmed = false;
  guint timer = 0;
};
CloseRequest g_close;
constexpr guint kCloseAnswerMs = 5000;

constexpr char kCloseQuery[] =
    "var e = new CustomEvent('vantrel:window-close-request', { cancelable: true });"
    "window.dispatchEvent(e);"
    "return e.defaultPrevented;";

void close_window_now(Shell& shell) {
  g_close.confirmed = true;
  g_close.waiting = false;
  if (g_close.timer) g_source_remove(g_close.timer);
  g_close.timer = 0;
  if (shell.window) gtk_widget_destroy(shell.window);
}

gboolean on_close_timeout(gpointer data) {
  const auto serial = unsigned(GPOINTER_TO_UINT(data));
  if (serial != g_close.serial || !g_close.waiting) return G_SOURCE_REMOVE;
  g_close.timer = 0;
  log_line("the page did not answer the close request in time; closing");
  if (g_shell) close_window_now(*g_shell);
  return G_SOURCE_REMOVE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (g_close.confirmed || !shell->view) return FALSE;
  if (g_close.waiting) return TRUE;  // the page is being asked already
  g_close.waiting = true;
  const unsigned serial = ++g_close.serial;
  g_close.timer = g_timeout_add(kCloseAnswerMs, on_close_timeout, GUINT_TO_POINTER(serial));
  call_page_function(
      shell->view, kCloseQuery, nullptr, kRoadWorld, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const auto serial = unsigned(GPOINTER_TO_UINT(data));
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool kept = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
        if (serial != g_close.serial || !g_close.waiting || !g_shell) return;
        if (!kept) return close_window_now(*g_shell);
        // The user is being asked; the page closes the window on "Discard".
        g_close.waiting = false;
        if (g_close.timer) g_source_remove(g_close.timer);
        g_close.timer = 0;
      },
      GUINT_TO_POINTER(serial));
  return TRUE;
}

// "plugin:window|close" closes the window without asking again; the other
// window commands mean nothing on this desktop.
void window_service(App&, Invocation& inv, const std::string& command) {
  if (command != "close") {
    inv.responder.reject_text("plugin:window|" + command + " is not available on this platform");
    return;
  }
  if (!g_shell || !g_shell->window) throw CommandError{"no window to close"};
  inv.responder.resolve(nullptr);
  // After the answer has left: the window goes on the next turn of the loop.
  g_idle_add(
      +[](gpointer) -> gboolean {
        if (g_shell && !g_close.confirmed) close_window_now(*g_shell);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The interface comes back, and the editor's unsaved text with it: the
// host holds that text, and the next document is told it follows a crash.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  log_line(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "web process ended over its memory limit; reloading the interface"
                                                              : "web process ended; reloading the interface");
  if (shell->app) recovery::web_process_ended(*shell->app);
  webkit_web_view_reload(view);
  return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vantrel-desktop");
  webkit_application_info_set_version(info, 0, 99, 16);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// The microphone for the own page only; cameras, screens and everything else
// a page may ask for are refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) && is_own_origin(page_uri(view));
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// Website data (the speech model in the Cache API) in a private folder of
// the program's, with room for the model.
WebKitWebsiteDataManager* website_data_manager(const App& app) {
  std::string base;
  try {
    base = paths::ensure_data_dir(app.context().config.identifier) + "/webdata";
    if (g_mkdir_with_parents(base.c_str(), 0700) != 0) base.clear();
    else g_chmod(base.c_str(), 0700);
  } catch (const std::exception& e) {
    log_line(std::string("no folder for website data: ") + e.what());
    base.clear();
  }
  if (base.empty()) return webkit_website_data_manager_new_ephemeral();
  std::string cache = base + "/cache";
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                                                  "base-cache-directory", cache.c_str(), "origin-storage-ratio", 0.5,
                                                  "total-storage-ratio", 0.8, nullptr));
}

bool is_loopback_hub(const std::string& url) {
  static const std::regex re(R"(^http://(127\.0\.0\.1|localhost)(:[0-9]{1,5})?/?$)");
  return std::regex_match(url, re);
}

WebKitUserScript* user_script(const std::string& source, const char* world) {
  static const char* const allow[] = {"vantrel-app://localhost/*", nullptr};
  if (world)
    return webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr);
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

GdkPixbuf* icon_pixbuf(const std::vector<unsigned char>& rgba) {
  if (rgba.size() != 32 * 32 * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return pb;
}

void create_main_window(Shell& shell, const WindowConfig& wc, const ShellOptions& options) {
  const bool automation = options.automation;
  WebKitWebsiteDataManager* data = website_data_manager(*shell.app);
  shell.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(shell.context, kAppScheme, serve_scheme, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  g_signal_connect(shell.context, "download-started", G_CALLBACK(on_download_started), &shell);
  if (automation) {
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  // Only the road's own world, in the top frame of the own page, can post:
  // frames and page code never see the handler or the key.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::vantrel", G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, "vantrel", kRoadWorld);
  std::vector<std::string> scripts = {page_script(), link_opener_script(), dialog_script()};
  if (automation && is_loopback_hub(options.speech_hub))
    scripts.push_back("window.__VANTREL_SPEECH_HUB__ = " + json(options.speech_hub).dump() + ";");
  for (const std::string& src : scripts) {
    WebKitUserScript* s = user_script(src, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  {
    WebKitUserScript* s = user_script(road_script(shell.invoke_key), kRoadWorld);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  // Without this a gesture-less audio context stays suspended: no chime.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                            "user-content-manager", ucm, "website-policies", policies,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);

  GdkRGBA bg = {wc.background_rgba[0] / 255.0, wc.background_rgba[1] / 255.0, wc.background_rgba[2] / 255.0,
                wc.background_rgba[3] / 255.0};
  webkit_web_view_set_background_color(shell.view, &bg);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(shell.view, "motion-notify-event", G_CALLBACK(on_pointer_motion), &shell);
  g_signal_connect(shell.view, "button-release-event", G_CALLBACK(on_button_release), &shell);
  g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  shell.sink.attach(shell.view);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(shell.window);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, wc.resizable);
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_deletable(win, wc.closable);
  gtk_window_set_role(win, wc.label.c_str());
  gtk_widget_set_name(shell.window, wc.label.c_str());
  if (GdkPixbuf* icon = icon_pixbuf(shell.app->context().icon_rgba)) {
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (g_shell) g_shell->window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);

  std::string url = std::string(kAppOrigin) + "/" + wc.url;
  webkit_web_view_load_uri(shell.view, url.c_str());
  if (wc.visible) gtk_widget_show_all(shell.window);
  if (wc.focus) gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

// "plugin:dialog|open": a native folder chooser, answered when it closes.
void dialog_service(App& app, Invocation& inv, const std::string& command) {
  (void)app;
  if (command != "open") {
    inv.responder.reject_text("Command plugin:dialog|" + command + " not allowed by ACL");
    return;
  }
  if (inv.args.is_object()) {
    bool directory = inv.args.value("directory", false);
    bool multiple = inv.args.value("multiple", false);
    if (!directory || multiple) throw CommandError{"only a single folder can be picked"};
  }
  if (!g_shell || !g_shell->window) throw CommandError{"no window to show the dialog in"};
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Open workspace folder", GTK_WINDOW(g_shell->window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* responder = new Responder(inv.responder);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* r = static_cast<Responder*>(data);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       // A folder name that is not UTF-8 goes as the escape the file service reads back.
                       r->resolve(path ? json(fs::name_for_page(path)) : json(nullptr));
                       g_free(path);
                     } else {
                       r->resolve(nullptr);
                     }
                     delete r;
                     g_object_unref(dialog);
                   }),
                   responder);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void register_dialog(App& app) { app.register_service("dialog", dialog_service); }

void register_window(App& app) { app.register_service("window", window_service); }

int run_event_loop(App& app, const std::string& invoke_key, const ShellOptions& options,
                   std::function<void(App&)> setup_hook) {
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("failed to initialise GTK (no display?)");

  static Shell shell;
  g_shell = &shell;
  shell.app = &app;
  shell.invoke_key = invoke_key;
  shell.setup_hook = std::move(setup_hook);
  app.events().set_sink(&shell.sink);
  app.set_window(&shell);
  app.set_ui_runner([](std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<std::function<void()>*>(data);
          try {
            (*t)();
          } catch (const std::exception& e) {
            log_line(std::string("ui task failed: ") + e.what());
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });

  for (const auto& wc : app.context().config.windows)
    if (wc.create) create_main_window(shell, wc, options);
  if (shell.setup_hook) shell.setup_hook(app);
  gtk_main();
  return 0;
}

}  // namespace vantrel::platform::gtk
