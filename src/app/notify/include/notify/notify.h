#pragma once
// Native notifications. Both calls return at once; the notification waits for its answer
// without holding a thread, and the answer runs the action on the user-interface thread.

#include "webshell/app.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace notify {

// The user's answer.
inline constexpr std::uint8_t rejected = 0; // the "Reject" button (only when asking)
inline constexpr std::uint8_t accepted = 1; // the "Accept" button
inline constexpr std::uint8_t clicked = 2;  // the notification itself

using Action = std::shared_ptr<const std::function<void(const webshell::App&, std::uint8_t)>>;

// `ask`: the notification carries "Accept" and "Reject". A notification that goes away
// unanswered runs nothing; a failed delivery is logged ("notification failed: ...").
void show(const webshell::App& app, const std::string& title, const std::string& body, bool ask,
          Action action);

// No buttons; `on_click` runs when the user clicks the notification.
void show_with_action(const webshell::App& app, const std::string& title, const std::string& body,
                      std::function<void(const webshell::App&)> on_click);

} // namespace notify
