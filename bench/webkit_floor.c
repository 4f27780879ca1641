/* The floor for start-up and memory: the least a WebKitGTK program does to
 * show a page. One window of the program's size, one web view with a tiny
 * inline page. When the page has been drawn it prints "drawn <epoch ms> <ms since navigation start>" (the
 * page's own clock, as the program's page reports it) and then stays idle
 * until it is ended. With --scheme the same page is served from a secure
 * scheme of its own ("floor-app://localhost/"), as the program serves its
 * interface, instead of being loaded inline. With --automation it lets
 * WebKitWebDriver drive its view, as the benchmarks drive the program, so
 * both start under the same automation session; the page then also keeps its
 * drawn time in window.__FLOOR_DRAWN__ for the driver to read. With --pulse
 * the page also holds one small dot whose opacity animates without end, so
 * the window draws every frame (bench/idle.mjs's reference for drawing).
 * With --dir DIR (and --scheme) the scheme serves the files of DIR instead,
 * "/" being DIR/index.html, and the window is titled "webkit floor"
 * (bench/typing.mjs's minimal page holding one component). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<style>html,body{margin:0;height:100%;background:#0A0A0A;color:#FAFAFA;font-family:system-ui,sans-serif}"
    "main{display:grid;place-items:center;height:100%}</style></head>"
    "<body><main><h1>Sign in</h1></main><script>"
    "requestAnimationFrame(() => setTimeout(() =>"
    " { window.__FLOOR_DRAWN__ = performance.now();"
    " webkit.messageHandlers.floor.postMessage((performance.timeOrigin + performance.now()) + ' ' + performance.now()); }, 0));"
    "</script></body></html>";

static const char* kPulse =
    "<style>@keyframes p{50%{opacity:.4}}"
    "i{position:fixed;left:20px;top:20px;width:7px;height:7px;border-radius:50%;background:#10b981;"
    "animation:p 2s ease-in-out infinite}</style><i></i>";
static char* page = NULL;
static const char* dir = NULL;

static const char* type_of(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html";
  if (strcmp(dot, ".js") == 0 || strcmp(dot, ".mjs") == 0) return "text/javascript";
  if (strcmp(dot, ".css") == 0) return "text/css";
  return "application/octet-stream";
}

static void serve_dir(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || strcmp(path, "/") == 0 || path[0] == '\0') path = "/index.html";
  gchar* file = NULL;
  gchar* contents = NULL;
  gsize length = 0;
  // Only names inside DIR: no "..".
  if (!strstr(path, "..")) file = g_build_filename(dir, path, NULL);
  if (!file || !g_file_get_contents(file, &contents, &length, NULL)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* body = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, body, (gint64)length, type_of(path));
  g_object_unref(body);
  g_free(file);
}

static void on_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  printf("drawn %s\n", text);
  fflush(stdout);
  g_free(text);
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  if (dir) {
    serve_dir(request);
    return;
  }
  GInputStream* body = g_memory_input_stream_new_from_data(page, (gssize)strlen(page), NULL);
  webkit_uri_scheme_request_finish(request, body, (gint64)strlen(page), "text/html");
  g_object_unref(body);
}

static WebKitWebView* on_create_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "webkit-floor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), view);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean scheme = FALSE, automation = FALSE, pulse = FALSE;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--scheme") == 0) scheme = TRUE;
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    if (strcmp(argv[i], "--pulse") == 0) pulse = TRUE;
    if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
  }
  page = g_strconcat(kPage, pulse ? kPulse : "", NULL);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (scheme) {
    webkit_web_context_register_uri_scheme(context, "floor-app", serve, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor-app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor-app");
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "floor");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                              "is-controlled-by-automation", automation, NULL));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  if (dir) gtk_window_set_title(GTK_WINDOW(window), "webkit floor");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (scheme)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor-app://localhost/");
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
