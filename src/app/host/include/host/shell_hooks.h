#pragma once
// What the supervisor hands to the shell state, the presence report and the global shortcuts.
// Those live above this module, so set-up installs them here as a managed state; a hook left
// empty is skipped.

#include "host/enroll_retry.h"
#include "host/guests.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace engine {
class Engine;
}
namespace webshell {
class App;
}

namespace host {

// The engine's link to the cloud, as its link route reports it.
struct LinkInfo {
  std::string state;                          // empty when the reply had none
  std::optional<std::string> engine_cloud_id; // the engine's host id in the cloud
  bool update_required = false;
  bool operator==(const LinkInfo&) const = default;
};

// "rejected" and "not_enrolled": the cloud does not take this engine's link.
bool is_link_refusal(const std::string& state);

// `previous` brought up to date with a link reply (an object): the host id stays when the
// reply names none, unless the state says the engine is not linked.
LinkInfo read_link_reply(const nlohmann::json& reply, const LinkInfo& previous,
                         bool update_feature);

struct ShellHooks {
  // The live-status pill: the recording polls' status, whether its window is open, and its
  // drawing state from the coach poll (none when that failed), asked only while it is open.
  std::function<void(const RecordingStatus&)> set_recording;
  std::function<bool()> indicator_window;
  std::function<void(const std::optional<nlohmann::json>&)> set_drawing;
  // The count of guest decisions the host answered, read before each guest poll.
  std::function<std::uint64_t()> guests_rev;
  // Counts one more answered guest decision.
  std::function<void()> raise_guests_rev;
  // The host's answer to a guest from a notification, through the Shell's own answers (a
  // control request when `is_request`, else a join request): empty, or the error.
  std::function<std::string(const webshell::App&, const std::string& guest_id, bool is_request,
                            bool allow)>
      answer_guest;
  // The shell's hosting flag as last stored.
  std::function<bool()> hosting_enabled;
  // The count of the app's own hosting switches, read before each guest poll.
  std::function<std::uint64_t()> hosting_rev;
  // The guest-poll reply (null when it failed), the decision count read before it, the hosting
  // flag, and the switch count read before it: a switch counted since keeps what it stored.
  std::function<void(const nlohmann::json&, std::uint64_t, bool, std::uint64_t)>
      store_engine_status;
  // The engine's platform word, asked for while this gives none.
  std::function<std::optional<std::string>()> platform;
  std::function<void(const std::string&)> set_platform;
  // The computer's name, taken from the link while this gives none.
  std::function<std::optional<std::string>()> computer_name;
  std::function<void(const std::optional<std::string>&)> set_computer_name;
  // Seconds since the last presence report; none when there was none.
  std::function<std::optional<std::int64_t>()> presence_age_s;
  std::function<LinkInfo()> link_info;
  std::function<void(const LinkInfo&)> set_link_info;
  // Asks the cloud to enrol this computer after the engine's link was refused; a new wait
  // starts the retry (host/enroll_retry.h).
  std::function<EnrollResult()> enroll_this_pc;
  // The claim of this computer for this device: its cloud key while the cloud offers
  // "device_computer" and the cached current device names no computer yet; none otherwise.
  std::function<std::optional<std::string>()> unclaimed_device_key;
  // A fresh nonce of the cloud's challenge; none when it could not be had.
  std::function<std::optional<std::string>()> claim_nonce;
  // Posts what the engine attested to the cloud (a refusal is only logged), then reloads the
  // devices and pushes the state.
  std::function<void(const std::string& computer, const std::string& nonce,
                     const std::string& signature)>
      claim_computer;
  // Reports this computer's presence to the cloud (`force`: even when nothing changed);
  // returns when it is done.
  std::function<void(bool force)> report_presence;
  // Sends the shell state to the page.
  std::function<void()> push_state;
  // The global shortcuts: wanted while guests are connected or waiting.
  std::function<void(bool)> want_shortcuts;
  // The wall clock the enrolment retry sleeps on (tests replace it).
  WallClock retry_clock = system_wall_clock();
};

// The pill's part of a linked tick, after the recording polls.
void indicator_tick(const ShellHooks& hooks, engine::Engine& link,
                    const RecordingStatus& recording);

// The shell's part of a linked tick, after the guest poll: the status, the platform and name,
// the link poll (with the device claim) when presence is due or hosting changed, then the
// report and the push.
void shell_tick(const ShellHooks& hooks, engine::Engine& link, const nlohmann::json& guests,
                std::uint64_t guests_rev, bool hosting, std::uint64_t hosting_rev);

// Calls `hook` with `args` when it is installed.
template <typename Hook, typename... Args> auto call_hook(const Hook& hook, Args&&... args) {
  using result = decltype(hook(std::forward<Args>(args)...));
  if constexpr (std::is_void_v<result>) {
    if (hook) {
      hook(std::forward<Args>(args)...);
    }
  } else {
    return hook ? std::optional<result>{hook(std::forward<Args>(args)...)} : std::nullopt;
  }
}

} // namespace host
