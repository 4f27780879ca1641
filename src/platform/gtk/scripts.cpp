// Page scripts the shell adds at every load of the own page.
#include "platform/core/events.hpp"
#include "shell.hpp"

namespace vantrel::platform::gtk {

// Builds the page-world script that defines window.__VANTREL_IPC__ once per document. Each call
// becomes four lines, sent to the road script as a vantrel:road event: a random 32-hex-digit
// document tag, an id, the command as JSON and the arguments. One counter gives ids to both
// pending promises and handlers. A batch flushes once the queue length holds still for two
// microtasks, after 64 hops, or at 128 calls or 1048576 characters. A record over 65536 characters
// flushes the queue first and then goes alone, so order holds. deliver acts only on items that
// carry this document's tag.
std::string page_script() {
  // The page's end of the road. It holds no secret: calls go to the road
  // script of the private world, which alone can post to the host. What
  // page code may replace later is taken at injection.
  return R"JS((function () {
  if (window.__VANTREL_IPC__) return;
  var stringify = JSON.stringify, parse = JSON.parse, apply = Reflect.apply, Str = String;
  var PromiseC = Promise, CE = CustomEvent, dispatch = EventTarget.prototype.dispatchEvent, doc = document;
  var MapC = Map, mget = Map.prototype.get, mset = Map.prototype.set, mdel = Map.prototype.delete;
  var LIMIT = 67108864;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var gen = "";
  for (var i = 0; i < 16; i++) gen += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
  var next = 1;
  var pending = new MapC();
  var handlers = new MapC();
  function settle(id, ok, value) {
    var p = apply(mget, pending, [id]);
    if (!p) return;
    apply(mdel, pending, [id]);
    if (ok) p.resolve(value); else p.reject(value);
  }
  // Calls made together (a loop that keeps reads in flight, the answers of
  // one hand-over each starting the next call) travel in one message. A
  // call waits only while calls keep coming, microtask by microtask: one
  // made alone leaves in the same task. Its text is JSON, which has no raw
  // line break, so the calls of a batch are lines.
  var resolved = PromiseC.resolve(), then = PromiseC.prototype.then, join = Array.prototype.join;
  var queue = [], queuedChars = 0, seen = 0, idle = 0, hops = 0, chain = 0;
  var BATCH_TEXT = 65536, BATCH_CALLS = 128, BATCH_CHARS = 1048576;
  function post(detail) {
    apply(dispatch, doc, [new CE("vantrel:road", { detail: detail })]);
  }
  function flush() {
    chain++;
    if (queue.length === 0) return;
    var d = queue.length === 1 ? queue[0] : "*\n" + apply(join, queue, ["\n"]);
    queue = [];
    queuedChars = 0;
    post(d);
  }
  function tick(c) {
    if (c !== chain) return;
    if (queue.length !== seen) {
      seen = queue.length;
      idle = 0;
    } else {
      idle++;
    }
    if (idle >= 2 || ++hops > 64) return flush();
    apply(then, resolved, [function () { tick(c); }]);
  }
  function send(record) {
    if (record.length > BATCH_TEXT) {
      flush();
      return post(record);
    }
    queue[queue.length] = record;
    queuedChars += record.length;
    if (queue.length >= BATCH_CALLS || queuedChars >= BATCH_CHARS) return flush();
    if (queue.length === 1) {
      seen = 1;
      idle = 0;
      hops = 0;
      var c = ++chain;
      apply(then, resolved, [function () { tick(c); }]);
    }
  }
  function event(name, ids, payload) {
    for (var i = 0; i < ids.length; i++) {
      var h = apply(mget, handlers, [ids[i]]);
      if (!h) continue;
      try { h({ event: name, id: ids[i], payload: payload }); } catch (e) { console.error(e); }
    }
  }
  var ipc = {
    invoke: function (cmd, args) {
      return new PromiseC(function (resolve, reject) {
        var name = Str(cmd), text;
        try {
          text = args === undefined || args === null ? "{}" : stringify(args);
        } catch (e) {
          reject(Str(e && e.message ? e.message : e));
          return;
        }
        if (typeof text !== "string") text = "{}";
        if (text.length > LIMIT) {
          reject("invalid args `args` for command `" + name + "`: the message is larger than 64 MiB");
          return;
        }
        var id = next++;
        apply(mset, pending, [id, { resolve: resolve, reject: reject }]);
        send(gen + "\n" + id + "\n" + stringify(name) + "\n" + text);
      });
    },
    registerHandler: function (fn) {
      var id = next++;
      apply(mset, handlers, [id, fn]);
      return id;
    },
    unregisterHandler: function (id) { apply(mdel, handlers, [id]); },
    // The host's hand-over: a JSON list of items, and the texts it carries
    // as they are. Items of another document are not ours.
    deliver: function (h, t) {
      var items = parse(h);
      for (var i = 0; i < items.length; i++) {
        var it = items[i];
        if (it[1] !== gen) continue;
        var p = it[5] >= 0 ? t[Str(it[5])] : it[4];
        if (it[0] === "a") settle(it[2], it[3], p); else event(it[2], it[3], p);
      }
    }
  };
  Object.defineProperty(window, "__VANTREL_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
})();)JS";
}

// Builds the isolated-world script that checks each vantrel:road event and posts it to the host
// with the key. A single call needs three header lines of at most 4096 characters each. A text
// that starts with "*" and a line break is a batch: each group of four lines is checked on its
// own, bad groups are dropped, and the rest go under one keyed header only if any remain.
// Arguments over 64 MiB travel as an "over" flag with no text.
std::string road_script(const std::string& invoke_key) {
  // Runs in the road's own script world, top frame only: no page object
  // ever sees the key. The key is Z85, which has no quote or backslash.
  std::string key;
  // Drops quotes, backslashes and control characters, so the key cannot end or break the string
  // literal it is spliced into.
  for (char c : invoke_key)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) key += c;
  // record parses the command and serialises it again, so the host reads a header built here and
  // never a copy of page text.
  return R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel;
  if (!handler) return;
  var key = ")JS" + key + R"JS(";
  var LIMIT = 67108864;
  var genPattern = /^[0-9a-f]{32}$/, idPattern = /^[1-9][0-9]{0,15}$/;
  // One call, checked: its header line (with the key when it travels
  // alone) and its arguments, or null when it is not one of ours.
  function record(gen, id, cmdText, text, keyed) {
    if (cmdText.length > 4096 || !genPattern.test(gen) || !idPattern.test(id)) return null;
    var cmd;
    try { cmd = JSON.parse(cmdText); } catch (x) { return null; }
    if (typeof cmd !== "string") return null;
    var over = text.length > LIMIT;
    return "{" + (keyed ? "\"key\":\"" + key + "\"," : "") + "\"gen\":\"" + gen + "\",\"id\":" + id +
           ",\"cmd\":" + JSON.stringify(cmd) + (over ? ",\"over\":true}" : "}") + "\n" + (over ? "" : text);
  }
  // "*" and then gen, id, command and arguments, one line each, per call.
  function batch(d) {
    var parts = d.split("\n"), out = "", n = 0;
    for (var i = 1; i + 3 < parts.length; i += 4) {
      var r = record(parts[i], parts[i + 1], parts[i + 2], parts[i + 3], false);
      if (r === null) continue;
      out += "\n" + r;
      n++;
    }
    if (n > 0) handler.postMessage("{\"key\":\"" + key + "\",\"batch\":" + n + "}" + out);
  }
  document.addEventListener("vantrel:road", function (e) {
    var d = e.detail;
    if (typeof d !== "string") return;
    if (d.charCodeAt(0) === 42 && d.charCodeAt(1) === 10) return batch(d);
    var a = d.indexOf("\n");
    var b = a < 0 ? -1 : d.indexOf("\n", a + 1);
    var c = b < 0 || b - a > 4096 ? -1 : d.indexOf("\n", b + 1);
    if (c < 0 || c - b > 4096) return;
    var r = record(d.slice(0, a), d.slice(a + 1, b), d.slice(b + 1, c), d.slice(c + 1), true);
    if (r !== null) handler.postMessage(r);
  }, true);
})();)JS";
}

// Sends clicks on links that have target _blank and an http, https, mailto or tel address to the
// shell's open command, in place of the web view's default. The walk up from the clicked element
// stops at the first anchor, so other anchors keep their default. Errors from the command are
// ignored.
std::string link_opener_script() {
  // The listener is attached at once when readyState is interactive or complete; otherwise it
  // waits for DOMContentLoaded, since it needs document.body.
  return R"JS((function () {
  function attach() {
    document.body.addEventListener("click", function (e) {
      var el = e.target;
      while (el && el !== document.body) {
        if (el.tagName === "A") {
          var href = el.getAttribute("href") || "";
          var ok = /^(https?:\/\/|mailto:|tel:)/.test(href);
          if (href && ok && el.target === "_blank") {
            e.preventDefault();
            window.__VANTREL_IPC__.invoke("plugin:shell|open", { path: href }).catch(function () {});
          }
          return;
        }
        el = el.parentElement;
      }
    });
  }
  if (document.readyState === "interactive" || document.readyState === "complete") attach();
  else document.addEventListener("DOMContentLoaded", attach);
})();)JS";
}

// Replaces alert with a message command that is not awaited. confirm becomes an async function, so
// it yields a Promise of the host's answer, not a boolean, and callers must await it.
std::string dialog_script() {
  return R"JS((function () {
  window.alert = function (message) {
    window.__VANTREL_IPC__.invoke("plugin:dialog|message", { message: String(message) }).catch(function () {});
  };
  window.confirm = async function (message) {
    return window.__VANTREL_IPC__.invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();)JS";
}

}  // namespace vantrel::platform::gtk
