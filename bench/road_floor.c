/* The floor for a call from the page to the host and back: the least a
 * WebKitGTK program does for it. The page posts a text to a script message
 * handler; the handler answers by calling a page function with the answer as
 * its argument (webkit_web_view_call_async_javascript_function, as the
 * program hands answers over), or, for comparison, through the message reply
 * API. bench/road.mjs drives it over stdin with lines
 *   run <mode> <calls> <group> <in flight>
 * (mode "call" or "reply", or "batch" and "batchReply": the calls made
 * together in one message, answered together) and reads one line "result <json>" per run. It
 * prints "ready" once the page can be driven. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>road floor</title></head><body><script>"
    "var pending = new Map(), next = 1;"
    "window.__answer = function (id, v) { var r = pending.get(id); pending.delete(id); if (r) r(v); };"
    "function viaCall() { return new Promise(function (r) { var id = next++; pending.set(id, r);"
    "  webkit.messageHandlers.floor.postMessage(id + '\\n{}'); }); }"
    "function viaReply() { return webkit.messageHandlers.floorReply.postMessage('{}'); }"
    /* Calls made together leave in one message and are answered together,
     * by one page function call or by one reply, as the program batches. */
    "var queued = [];"
    "window.__answerAll = function (ids, v) { var list = ids.split(','); for (var i = 0; i < list.length; i++) window.__answer(+list[i], v); };"
    "function flushCall() { var ids = queued; queued = []; webkit.messageHandlers.floor.postMessage('*' + ids.join(',')); }"
    "function flushReply() { var ids = queued; queued = [];"
    "  webkit.messageHandlers.floorReply.postMessage('*' + ids.join(',')).then(function (v) {"
    "    for (var i = 0; i < ids.length; i++) window.__answer(ids[i], v); }); }"
    "function viaBatch(flush) { return function () { return new Promise(function (r) { var id = next++; pending.set(id, r);"
    "  queued.push(id); if (queued.length === 1) queueMicrotask(flush); }); }; }"
    "var modes = { call: viaCall, reply: viaReply, batch: viaBatch(flushCall), batchReply: viaBatch(flushReply) };"
    /* Shared with bench/road.mjs: the same loop measures the program. */
    "%s"
    "window.__runFloor = function (mode, calls, group, flight) {"
    "  measure(modes[mode], calls, group, flight).then(function (r) {"
    "    webkit.messageHandlers.result.postMessage(JSON.stringify(r)); });"
    "};"
    "webkit.messageHandlers.result.postMessage('ready');"
    "</script></body></html>";

static WebKitWebView* g_view;

static void on_call(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer data) {
  (void)ucm;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (text[0] == '*') {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&all, "{sv}", "ids", g_variant_new_string(text + 1));
    g_variant_builder_add(&all, "{sv}", "v", g_variant_new_double(4318));
    g_free(text);
    webkit_web_view_call_async_javascript_function(g_view, "window.__answerAll(ids, v);", -1, g_variant_builder_end(&all),
                                                   NULL, NULL, NULL, NULL, NULL);
    return;
  }
  guint64 id = g_ascii_strtoull(text, NULL, 10);
  g_free(text);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double((double)id));
  g_variant_builder_add(&args, "{sv}", "v", g_variant_new_double(4318));
  webkit_web_view_call_async_javascript_function(g_view, "window.__answer(id, v);", -1, g_variant_builder_end(&args),
                                                 NULL, NULL, NULL, NULL, NULL);
}

static gboolean on_reply(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), 4318);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void on_result(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer data) {
  (void)ucm;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (strcmp(text, "ready") == 0)
    printf("ready\n");
  else
    printf("result %s\n", text);
  fflush(stdout);
  g_free(text);
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition cond, gpointer data) {
  (void)data;
  if (cond & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  char mode[16] = "";
  int calls = 0, group = 0, flight = 0;
  if (sscanf(line, "run %15s %d %d %d", mode, &calls, &group, &flight) == 4) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "mode", g_variant_new_string(mode));
    g_variant_builder_add(&args, "{sv}", "calls", g_variant_new_double(calls));
    g_variant_builder_add(&args, "{sv}", "group", g_variant_new_double(group));
    g_variant_builder_add(&args, "{sv}", "flight", g_variant_new_double(flight));
    webkit_web_view_call_async_javascript_function(g_view, "window.__runFloor(mode, calls, group, flight);", -1,
                                                   g_variant_builder_end(&args), NULL, NULL, NULL, NULL, NULL);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    fprintf(stderr, "usage: road_floor <file holding the page's measuring loop>\n");
    return 2;
  }
  gchar* loop = NULL;
  if (!g_file_get_contents(argv[1], &loop, NULL, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(on_call), NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::floorReply", G_CALLBACK(on_reply), NULL);
  g_signal_connect(ucm, "script-message-received::result", G_CALLBACK(on_result), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "floor");
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floorReply", NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "result");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  g_view = WEBKIT_WEB_VIEW(view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gchar* page = g_strdup_printf(kPage, loop);
  webkit_web_view_load_html(g_view, page, "about:blank");
  g_free(page);
  g_free(loop);
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  gtk_main();
  return 0;
}
