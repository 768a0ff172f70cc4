#include "shell/hooks.h"

#include "cloud/cloud.h"
#include "host/shell_hooks.h"
#include "indicator/indicator.h"
#include "lease/lease.h"
#include "shell/device_claim.h"
#include "shell/enrol.h"
#include "shell/event_services.h"
#include "shell/presence.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

namespace shell {

void install_shell_hooks(const webshell::App& app) {
  const auto shell = app.state<Shell>();
  if (!shell) {
    return;
  }
  // The hooks live in the application: they hold it weakly.
  std::weak_ptr<webshell::detail::core_t> weak = app.core();
  auto hooks = std::make_shared<host::ShellHooks>();
  hooks->guests_rev = [shell] { return shell->guests_rev.load(); };
  hooks->raise_guests_rev = [shell] { shell->guests_rev += 1; };
  hooks->answer_guest = [shell](const webshell::App& app, const std::string& guest_id,
                                bool is_request, bool allow) -> std::string {
    auto outcome = is_request ? shell->answer_control(app, guest_id, allow)
                              : shell->answer_guest(app, guest_id, allow, std::nullopt);
    const auto* error = std::get_if<std::string>(&outcome);
    return error ? *error : std::string{};
  };
  hooks->hosting_enabled = [shell] { return shell->hosting_enabled.load(); };
  hooks->hosting_rev = [shell] { return shell->hosting_rev(); };
  hooks->store_engine_status = [shell](const nlohmann::json& status, std::uint64_t rev,
                                       bool hosting, std::uint64_t hosting_rev) {
    shell->set_engine_status(status, rev);
    // Sharing stopped: the next period starts with its activity shown again.
    if (shell->store_polled_hosting(hosting, hosting_rev).value_or(false) && !hosting) {
      shell->show_playing = true;
    }
  };
  hooks->platform = [shell] { return shell->platform(); };
  hooks->set_platform = [shell](const std::string& platform) { shell->set_platform(platform); };
  hooks->computer_name = [shell] { return shell->computer_name(); };
  hooks->set_computer_name = [shell](const std::optional<std::string>& name) {
    shell->set_computer_name(name);
  };
  hooks->link_info = [shell] {
    const auto info = shell->link_info();
    return host::LinkInfo{info.state, info.engine_cloud_id, info.update_required};
  };
  hooks->set_link_info = [shell](const host::LinkInfo& info) {
    shell->set_link_info({info.state, info.engine_cloud_id, info.update_required});
  };
  // The pill's part of the tick: the recording status, and whether its window is open.
  hooks->set_recording = [weak](const host::RecordingStatus& status) {
    const auto alive = weak.lock();
    const auto pill = alive ? webshell::App{alive}.state<indicator::Indicator>() : nullptr;
    if (pill) {
      pill->set_recording(
          {status.rewind_on, status.own_on, status.buffered_ms, status.clip_requesters});
    }
  };
  // The pill's Draw follows the engine's coach status, read on the tick while its window is
  // open.
  hooks->set_drawing = [weak](const std::optional<nlohmann::json>& status) {
    const auto alive = weak.lock();
    const auto pill = alive ? webshell::App{alive}.state<indicator::Indicator>() : nullptr;
    if (pill) {
      pill->set_drawing(status);
    }
  };
  hooks->indicator_window = [weak] {
    const auto alive = weak.lock();
    return alive && webshell::App{alive}.get_window("indicator").has_value();
  };
  hooks->enroll_this_pc = [weak] {
    const auto alive = weak.lock();
    return alive ? enroll_this_pc(webshell::App{alive}) : host::EnrollResult{};
  };
  hooks->report_presence = [weak](bool force) {
    if (auto alive = weak.lock()) {
      report_presence(webshell::App{alive}, force);
    }
  };
  hooks->presence_age_s = [weak]() -> std::optional<std::int64_t> {
    const auto alive = weak.lock();
    return alive ? presence_age_s(webshell::App{alive}) : std::nullopt;
  };
  hooks->unclaimed_device_key = [weak]() -> std::optional<std::string> {
    const auto alive = weak.lock();
    const auto cloud = alive ? webshell::App{alive}.state<cloud::Cloud>() : nullptr;
    return cloud ? unclaimed_device_key(*cloud) : std::nullopt;
  };
  hooks->claim_nonce = [weak]() -> std::optional<std::string> {
    const auto alive = weak.lock();
    const auto cloud = alive ? webshell::App{alive}.state<cloud::Cloud>() : nullptr;
    return cloud ? claim_nonce(*cloud) : std::nullopt;
  };
  hooks->claim_computer = [weak](const std::string& computer, const std::string& nonce,
                                 const std::string& signature) {
    if (auto alive = weak.lock()) {
      claim_computer(webshell::App{alive}, computer, nonce, signature);
    }
  };
  hooks->push_state = [weak] {
    if (auto alive = weak.lock()) {
      push_state(webshell::App{alive});
    }
  };
  app.manage(std::move(hooks));
  install_event_services(app);
  // The cloud hears of a lease won or lost without waiting for the next engine poll.
  if (const auto lease = app.state<lease::Lease>()) {
    lease->on_change([](const webshell::App& app) { report_presence(app, false); });
  }
}

} // namespace shell
