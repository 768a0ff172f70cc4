#pragma once
// This computer's presence in the cloud: whether it hosts, whether it is sharing right now,
// and the game when the user lets friends see it. Reported when it changes, when a caller
// forces it, and at least every 240 seconds while callers keep asking; the Share sheet's
// switch that shows the game.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace shell {

// The monotonic clock the report measures its interval on (tests replace it).
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// Reports when due, or always with `force`; nothing without this computer's cloud id or a
// signed-in cloud client. Never fails to the caller: a failed report is logged at debug level
// and leaves the record as it was, so the next call sends again.
void report_presence(const webshell::App& app, bool force,
                     const MonotonicNow& now = &std::chrono::steady_clock::now);

// Seconds since the last accepted report; none before the first.
std::optional<std::int64_t> presence_age_s(const webshell::App& app);

// The Share sheet's switch: the current share shows its game or not; reported at once, then
// the state pushed. Null, or the main-window guard's complaint.
std::variant<nlohmann::json, std::string>
share_show_playing(const webshell::App& app, std::string_view label, bool enabled,
                   const MonotonicNow& now = &std::chrono::steady_clock::now);

} // namespace shell
