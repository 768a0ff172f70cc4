// What the events' reactions share: what they record in the client, the window
// scripts.

#include "cloud/event_handling.h"

#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace cloud {
namespace {

// Runs `script` in the main window when it exists; a failure is not the caller's concern.
void run_in_main(const webshell::App& app, const std::string& script) {
  if (const auto main = app.get_window("main")) {
    main->eval(script);
  }
}

void show_main_then(const webshell::App& app, const std::string& script) {
  if (const auto services = app.state<EventServices>(); services && services->show_main_window) {
    services->show_main_window(app);
  }
  run_in_main(app, script);
}

} // namespace

void Cloud::note_device_linked(const std::string& key, const std::string& name,
                               std::uint64_t at) const {
  edit_account([&](AccountSnapshot& account) {
    auto& list = account.linked_devices;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const LinkedDevice& entry) { return entry.key == key; }),
               list.end());
    list.push_back({key, name, at});
    account.changes += 1;
  });
}

bool Cloud::announce_invite(const std::string& id, bool app_in_front) const {
  bool fresh = false;
  {
    std::lock_guard lock(m_announced_mutex);
    fresh = m_announced.insert(id).second;
  }
  // Seen while the app was in front, the page showed it: no notification follows later.
  return fresh && !app_in_front;
}

std::optional<std::string> terminal_sign_out_reason(const std::optional<std::string>& reason) {
  if (reason && (*reason == "device_removed" || *reason == "recovered" ||
                 *reason == "account_deleted")) {
    return reason;
  }
  return std::nullopt;
}

void squad_broadcast(const webshell::App& app, const nlohmann::json& event, bool to_main) {
  const auto script =
      "window.dispatchEvent(new CustomEvent('squad-event',{detail:" + event.dump() + "}));";
  for (const auto& window : app.windows()) {
    const auto& label = window.label();
    if (label.rfind("squad-", 0) == 0 || (to_main && label == "main")) {
      window.eval(script);
    }
  }
}

void open_friends_tab(const webshell::App& app) {
  show_main_then(app, "window.tallowfen && window.tallowfen.selectTab && "
                      "window.tallowfen.selectTab('friends')");
}

void open_account_page(const webshell::App& app) {
  show_main_then(app, "window.tallowfen && window.tallowfen.showAccount && "
                      "window.tallowfen.showAccount()");
}

} // namespace cloud
