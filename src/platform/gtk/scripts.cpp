// Page scripts the shell adds at every load of the own page.
#include "platform/core/events.hpp"
#include "shell.hpp"

namespace vantrel::platform::gtk {

std::string start_script(const std::string& invoke_key) {
  // The key lives only in this closure; the page talks through __VANTREL_IPC__.
  return R"JS((function () {
  if (window.__VANTREL_IPC__) return;
  var key = )JS" + script_json(invoke_key) + R"JS(;
  var next = 1;
  var pending = new Map();
  var handlers = new Map();
  function post(message) {
    window.webkit.messageHandlers.vantrel.postMessage(JSON.stringify(message));
  }
  var ipc = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = next++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          post({ key: key, cmd: String(cmd), args: args === undefined ? {} : args, id: id });
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message ? e.message : e));
        }
      });
    },
    settle: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    registerHandler: function (fn) {
      var id = next++;
      handlers.set(id, fn);
      return id;
    },
    unregisterHandler: function (id) { handlers.delete(id); },
    event: function (name, ids, payload) {
      for (var i = 0; i < ids.length; i++) {
        var h = handlers.get(ids[i]);
        if (!h) continue;
        try { h({ event: name, id: ids[i], payload: payload }); } catch (e) { console.error(e); }
      }
    }
  };
  Object.defineProperty(window, "__VANTREL_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
})();)JS";
}

std::string link_opener_script() {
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
