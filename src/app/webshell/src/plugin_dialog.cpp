// Dialogs: native message boxes and pickers, run on the event loop.

#include "core.h"
#include "webshell/json.h"
#include "webshell/plugins.h"
#include "webshell/runtime.h"

#include <Cocoa/NSAlert.h>
#include <Cocoa/NSOpenPanel.h>

namespace webshell {
namespace {

constexpr const char* dialog_page_script = R"JS((function () {
  'use strict';
  function bridge() { return window.__TALLOWFEN_IPC__; }
  window.alert = function (message) {
    var b = bridge();
    if (b) b.invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    var b = bridge();
    return b ? b.invoke('plugin:dialog|confirm', { message: String(message) })
             : Promise.resolve(false);
  };
})();)JS";

class dialog_t final : public Dialog {
public:
  std::string name() const override { return "dialog"; }
  std::string init(const App& app) override {
    m_core = app.core();
    m_title = app.context().product_name;
    return {};
  }
  std::vector<std::string> page_scripts() const override { return {dialog_page_script}; }

  void message(const std::string& text, const std::string& title) const override {
    on_main([&] {
      NSAlert alert;
      alert.messageText = title.empty() ? m_title : title;
      alert.informativeText = text;
      alert.addButtonWithTitle("OK");
      alert.runModal();
    });
  }

  bool confirm(const std::string& text, const std::string& title) const override {
    bool ok = false;
    on_main([&] {
      NSAlert alert;
      alert.messageText = title.empty() ? m_title : title;
      alert.informativeText = text;
      alert.addButtonWithTitle("OK");
      alert.addButtonWithTitle("Cancel");
      ok = alert.runModal() == NSAlertFirstButtonReturn;
    });
    return ok;
  }

  std::optional<std::string> pick_folder(const std::string& start) const override {
    return choose_folder(FolderPicker{start, {}, {}});
  }

  std::optional<std::string> choose_folder(const FolderPicker& picker) const override {
    std::optional<std::string> chosen;
    on_main([&] {
      NSOpenPanel panel = NSOpenPanel::openPanel();
      panel.canChooseDirectories = true;
      panel.canChooseFiles = false;
      panel.directoryURL = picker.start;
      panel.message = picker.title;
      panel.prompt = "Choose";
      panel.parentWindow = window_widget(picker.parent);
      if (panel.runModal() == NSModalResponseOK) {
        chosen = panel.URL();
      }
    });
    return chosen;
  }

  void invoke(const App&, const std::string& command, const Invoke& call,
              InvokeResponder responder) override {
    const bool known = command == "message" || command == "confirm";
    const auto message_text = json::string_member(call.args_json, "message");
    if (!known || !message_text) {
      responder.reject(known ? command + " needs a message"
                             : unknown_command("plugin:dialog|" + command));
      return;
    }
    const auto text = *message_text;
    const auto title = json::string_member(call.args_json, "title").value_or("");
    // The box waits for the person: never inside the page's call.
    runtime::spawn_blocking([this, command, text, title, responder] {
      if (command == "message") {
        message(text, title);
        responder.resolve("null");
      } else {
        responder.resolve(confirm(text, title) ? "true" : "false");
      }
    });
  }

private:
  // The toplevel of the window `label` (on the event loop), or nullptr.
  void* window_widget(const std::string& label) const {
    const auto core = m_core.lock();
    if (!core || label.empty()) {
      return nullptr;
    }
    std::lock_guard lock(core->windows_mutex);
    const auto found = core->windows.find(label);
    return found != core->windows.end() && !found->second->destroyed ? found->second->window
                                                                     : nullptr;
  }

  void on_main(const std::function<void()>& work) const {
    if (auto core = m_core.lock()) {
      App{core}.run_on_main_sync(work);
    }
  }

  std::weak_ptr<detail::core_t> m_core;
  std::string m_title;
};

} // namespace

std::shared_ptr<Plugin> dialog() {
  return std::make_shared<dialog_t>();
}

} // namespace webshell
