// Opener: URLs and files go to the system's default applications.

#include "webshell/app.h"
#include "webshell/json.h"
#include "webshell/plugins.h"
#include "webshell/runtime.h"

#include <Cocoa/NSWorkspaceOpening.h>

namespace webshell {
namespace {

constexpr const char* opener_page_script = R"JS((function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link || typeof link.href !== 'string' || !link.href) return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    event.preventDefault();
    var bridge = window.__TALLOWFEN_IPC__;
    if (bridge) bridge.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();)JS";

class opener_t final : public Opener {
public:
  std::string name() const override { return "opener"; }
  std::string init(const App&) override { return {}; }
  std::vector<std::string> page_scripts() const override { return {opener_page_script}; }

  std::string open_url(const std::string& url) const override {
    return macsim::cocoa::open_url(url);
  }
  std::string reveal_item_in_dir(const std::string& path) const override {
    return macsim::cocoa::reveal_in_file_viewer({path});
  }

  void invoke(const App&, const std::string& command, const Invoke& call,
              InvokeResponder responder) override {
    const auto url = json::string_member(call.args_json, "url");
    if (command != "open_url" || !url) {
      responder.reject(command == "open_url" ? "open_url needs a url"
                                              : unknown_command("plugin:opener|" + command));
      return;
    }
    runtime::spawn_blocking([this, url = *url, responder] {
      const auto error = open_url(url);
      if (error.empty()) {
        responder.resolve("null");
      } else {
        responder.reject(error);
      }
    });
  }
};

} // namespace

std::shared_ptr<Plugin> opener() {
  return std::make_shared<opener_t>();
}

} // namespace webshell
