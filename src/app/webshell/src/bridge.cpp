// The invoke bridge. The page world of the top frame gets the bridge object; its calls
// travel as DOM events to a script of the bridge's own content world, which only the top
// frame has and no page script can reach, and on to the message handler with the page's
// address. A call counts only from a page of the app's own origin that the permission table
// lets call the command from this window.

#include "core.h"
#include "json_internal.h"

namespace webshell {

struct InvokeResponder::state_t {
  WKScriptMessageReply reply;
};

void InvokeResponder::resolve(std::string json) const {
  m_state->reply("{\"v\":" + json + "}", std::nullopt);
}

void InvokeResponder::resolve_raw(std::string bytes) const {
  gchar* encoded =
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string envelope = std::string{"{\"raw\":\""} + encoded + "\"}";
  g_free(encoded);
  m_state->reply(std::move(envelope), std::nullopt);
}

void InvokeResponder::reject(std::string message) const {
  m_state->reply(std::nullopt, std::move(message));
}

namespace detail {
namespace {

constexpr const char* bridge_world = "tallowfen-bridge";
constexpr const char* bridge_handler = "tallowfen";

// The page's side: the bridge object. Bytes travel as Base64; answers come back as events.
constexpr const char* page_script = R"JS((function () {
  'use strict';
  if (window.__TALLOWFEN_IPC__) return;
  var pending = new Map();
  var next = 1;
  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function fromBase64(text) {
    var chars = atob(text);
    var bytes = new Uint8Array(chars.length);
    for (var i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
    return bytes.buffer;
  }
  document.addEventListener('tallowfen-ipc-reply', function (event) {
    var answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    var call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (!answer.ok) { call.reject(answer.error); return; }
    var value = answer.value || {};
    call.resolve(value.raw !== undefined ? fromBase64(value.raw) : value.v);
  });
  function invoke(command, args, options) {
    return new Promise(function (resolve, reject) {
      var call = { id: next++, command: String(command) };
      if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
        call.body = toBase64(args instanceof Uint8Array ? args : new Uint8Array(args));
      } else if (args !== undefined) {
        call.args = args;
      }
      if (options && options.headers) call.headers = options.headers;
      var detail;
      try { detail = JSON.stringify(call); } catch (e) { reject(String(e && e.message || e)); return; }
      pending.set(call.id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent('tallowfen-ipc-call', { detail: detail }));
    });
  }
  Object.defineProperty(window, '__TALLOWFEN_IPC__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();)JS";

// The bridge's content world, top frame only: hands each call to the app with the address of
// the page that made it.
constexpr const char* world_script = R"JS((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.tallowfen;
  document.addEventListener('tallowfen-ipc-call', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var id;
    try { id = JSON.parse(detail).id; } catch (e) { return; }
    function answer(message) {
      message.id = id;
      document.dispatchEvent(new CustomEvent('tallowfen-ipc-reply', { detail: JSON.stringify(message) }));
    }
    handler.postMessage({ call: detail, href: String(location.href) }).then(
      function (value) { answer({ ok: true, value: value }); },
      function (error) {
        answer({ ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) });
      });
  });
})();)JS";

class bridge_handler_t final : public WKScriptMessageHandlerWithReply {
public:
  bridge_handler_t(std::weak_ptr<core_t> core, std::string label)
      : m_core(std::move(core)), m_label(std::move(label)) {}

  void didReceiveScriptMessage(const WKScriptMessage& message,
                               WKScriptMessageReply reply) override {
    auto core = m_core.lock();
    if (!core) {
      reply(std::nullopt, std::string{"The app is gone."});
      return;
    }
    Invoke call;
    std::string href;
    if (!read_call(message.bodyJSON, call, href)) {
      reply(std::nullopt, std::string{"The call could not be read."});
      return;
    }
    call.label = m_label;
    const bool local = is_app_url(href);
    if (!core->context.allow_command || !core->context.allow_command(m_label, local, call.command)) {
      reply(std::nullopt, acl_refusal(call.command));
      return;
    }
    auto state = std::make_shared<InvokeResponder::state_t>();
    state->reply = std::move(reply);
    InvokeResponder responder{std::move(state)};
    const App app = core->app();

    constexpr std::string_view plugin_prefix = "plugin:";
    if (call.command.compare(0, plugin_prefix.size(), plugin_prefix) == 0) {
      const auto bar = call.command.find('|');
      const std::string name = call.command.substr(
          plugin_prefix.size(), bar == std::string::npos ? 0 : bar - plugin_prefix.size());
      for (const auto& plugin : core->plugins) {
        if (bar != std::string::npos && plugin->name() == name) {
          plugin->invoke(app, call.command.substr(bar + 1), call, responder);
          return;
        }
      }
      responder.reject(unknown_command(call.command));
      return;
    }
    if (!core->command_handler) {
      responder.reject(unknown_command(call.command));
      return;
    }
    core->command_handler(app, std::move(call), responder);
  }

private:
  std::weak_ptr<core_t> m_core;
  std::string m_label;
};

} // namespace

void add_bridge(WKWebViewConfiguration& configuration, const std::shared_ptr<core_t>& core,
                const std::string& label) {
  auto& content = configuration.userContentController;
  content.addUserScript({page_script, WKUserScriptInjectionTime::AtDocumentStart, true,
                         WKContentWorld::pageWorld()});
  content.addUserScript({world_script, WKUserScriptInjectionTime::AtDocumentStart, true,
                         WKContentWorld::worldWithName(bridge_world)});
  content.addScriptMessageHandlerWithReply(std::make_shared<bridge_handler_t>(core, label),
                                           WKContentWorld::worldWithName(bridge_world),
                                           bridge_handler);
}

} // namespace detail
} // namespace webshell
