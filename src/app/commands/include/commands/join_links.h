#pragma once
// Join links: a pasted invite (or the app's deep link around one) read and checked, the
// host's certificate compared with what this computer remembered of it, and the plan that
// waits for the person's answer before anything is sent to the host.

#include "commands/invite_link.h"
#include "core/app_state.h"
#include "shell/join_window.h"
#include "tls/fingerprint.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace commands {

enum class PinState { New, Known, Changed };

// "new", "known", "changed".
const char* pin_state_word(PinState state);

struct JoinPlan {
  InviteLink invite;
  std::optional<tls::Fingerprint> pin; // none: the system trusts the host's certificate
  std::optional<PinState> pin_state;   // none exactly when there is no pin
};

inline constexpr std::size_t join_link_limit = 4096;

// The pasted text trimmed, unwrapped from a deep link and read by the invite reader; or the
// text that tells what is wrong with it.
std::variant<InviteLink, std::string> read_join_link(std::string_view text);

struct CertificateCheck {
  std::optional<tls::Fingerprint> pin;
  std::optional<PinState> pin_state;
};

// Trusted by the system, else captured and compared with the known hosts. Blocks; the known
// hosts are locked only after the probes. Failure: the reason, for the person to read.
std::variant<CertificateCheck, std::string> check_certificate(core::AppState& state,
                                                              const InviteLink& invite);

// The two commands. `join_prepare` answers the plan's JSON; both answer a text on failure.
std::variant<nlohmann::json, std::string> join_prepare(const webshell::App& app,
                                                       std::string_view link);
std::optional<std::string> join_confirm(const webshell::App& app, const std::string& id,
                                        bool replace_identity);

// What a join window needs to show the invite's page, trusting `pin` when there is one.
shell::JoinTarget join_target(const InviteLink& invite, const std::optional<tls::Fingerprint>& pin,
                              bool replace_identity = false);

} // namespace commands

namespace core {

struct PreparedJoin {
  commands::JoinPlan plan;
};

} // namespace core
