#pragma once
// The page's commands for a stream under way: the marks tool, the user's own inputs, the stats
// gauge and the stream quality. The first two and the quality write lines to the player's
// standard input; the player's answers come back as its status lines, never as the answer.

#include "shell/player_prefs.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace player {

// `connect_marks`: none, or the error text.
std::optional<std::string> connect_marks(const webshell::App& app, std::string_view action);
// `connect_inputs`: none, or the error text.
std::optional<std::string> connect_inputs(const webshell::App& app, std::string_view input,
                                          bool on);

// The page's picture object: keys it leaves out keep their defaults; an ill-typed one is the
// error text.
std::variant<shell::Picture, std::string> read_picture(const nlohmann::json& value);

// The line that changes resolution, rate and bandwidth of a running player, without its
// "\n": "native" travels as "source" and a bandwidth of 0 as "auto".
std::string quality_line(std::uint64_t request_id, const shell::Picture& picture);

// The clock a quality change waits on: the monotonic clock, or a test's.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
inline constexpr std::chrono::seconds quality_limit{45};

// `connect_set_picture`: none once the player applied the picture (or nothing had to change),
// or the error text. Blocks until then: call it from a task.
std::optional<std::string> connect_set_picture(const webshell::App& app,
                                               const shell::Picture& picture,
                                               const Clock& clock = std::chrono::steady_clock::now);

} // namespace player
