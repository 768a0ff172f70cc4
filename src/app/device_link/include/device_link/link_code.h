#pragma once
// The trusted device's half of linking: a one-use link code for the new device, and the answer
// to a new device that waits for approval.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace device_link {

// How long a link code lives when the cloud does not say.
inline constexpr std::uint64_t default_code_life_s = 300;

// {"code", "expires_at"} from the cloud's reply at Unix time `now`: a six-byte code shown as
// "123 456", any other code as it came; the expiry from a non-negative integer "expires_in",
// else five minutes.
nlohmann::json read_link_code(std::string_view reply_json, std::uint64_t now);

// Asks the cloud for a link code (with a step-up proof): {"code", "expires_at"}, or the text
// to show. Blocks on the cloud.
std::variant<nlohmann::json, std::string> link_device_code(const webshell::App& app);

// Approves (with the `words` the person picked, when given) or refuses the link request `id`:
// the cloud's reply as it came, or the text to show. Blocks on the cloud.
std::variant<nlohmann::json, std::string>
device_link_answer(const webshell::App& app, const std::string& id, bool approve,
                   const std::optional<nlohmann::json>& words);

} // namespace device_link
