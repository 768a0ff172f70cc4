#pragma once
// What the app does with each frame of the cloud's events socket: refresh the part of the
// account the event names, tell the user through a notification, a toast or the page, hand
// squad and clip events to their windows, record sign-outs, and push the shell state.
//
// The notifications, toasts, enrolment, presence and the shell's push live in modules above
// the cloud client; the shell installs them as `EventServices` in the application's managed
// state at set-up.

#include "cloud/cloud.h"
#include "cloud/events.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {
class App;
}

namespace cloud {

struct EventServices {
  // The user's answer to a notification.
  enum class Answer { reject, accept, click };
  using Reply = std::function<void(const webshell::App&, Answer)>;

  // Posts a notification (with "Accept" and "Reject" when `ask`); returns at once.
  std::function<void(const webshell::App&, const std::string& title, const std::string& body,
                     bool ask, Reply reply)>
      notify;
  // Whether the main window or the panel is in front.
  std::function<bool(const webshell::App&)> app_window_shown;
  std::function<void(const webshell::App&)> show_main_window;
  // A toast on the page's next push.
  std::function<void(const webshell::App&, const std::string& text, const std::string& kind)>
      add_toast;
  // Enrols this computer when it should be, and starts the later retry the cloud asks for
  // without waiting for it.
  std::function<void(const webshell::App&)> enroll_this_pc;
  std::function<void(const webshell::App&)> report_presence;
  // Sends the shell state to the page when it changed.
  std::function<void(const webshell::App&)> push_state;
  // Unix seconds.
  std::function<std::int64_t()> unix_now;
};

// Handles one decoded frame (`text` as it came, for the log of an unknown one) and waits for
// its requests. None lets the connection read on; an error ends the connection: a failed
// refresh of the devices, "signed_out" (sign in again) or "setup" (this device left its
// account).
std::optional<CloudError> handle_event_frame(const webshell::App& app, Cloud& cloud,
                                             const EventFrame& frame, std::string_view text);

// The reason when it means this device no longer belongs to its account.
std::optional<std::string> terminal_sign_out_reason(const std::optional<std::string>& reason);

// Hands `event` as a "squad-event" to every window labelled "squad-..." and, with `to_main`,
// to the main window; a window that cannot run it is skipped.
void squad_broadcast(const webshell::App& app, const nlohmann::json& event, bool to_main);
// The host's answer to a room guest at `path` ("/rooms/<room>/guests/<guest>/"): POST
// "<path>admit" or "<path>reject" as a task of its own; a failure is only logged.
void answer_room_guest(const webshell::App& app, const std::string& path, bool admit);

// Shows the main window on its friends tab, or on the account page.
void open_friends_tab(const webshell::App& app);
void open_account_page(const webshell::App& app);

} // namespace cloud
