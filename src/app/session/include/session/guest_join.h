#pragma once
// The guest side of joining a host's viewer server: the join request, the wait for the
// owner's approval, the guest status read and the leave request, and what the card and the
// session take from the host's answer.

#include "session/record.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace session {

// The clock of the approval wait, replaceable so that the wait can be shown without waiting.
struct JoinClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Pauses for `duration`; true when the session ended meanwhile.
  std::function<bool(const Session&, std::chrono::steady_clock::duration)> pause;
  static JoinClock real();
};

inline constexpr std::chrono::seconds approval_limit{45};
inline constexpr std::chrono::seconds approval_poll{1};

enum class JoinEnd { admitted, refused, timed_out, failed, cancelled };

struct JoinResult {
  JoinEnd end = JoinEnd::failed;
  // The card's message for refused, timed out and failed.
  std::string message;
  // The host's name: its announced one, else "The host".
  std::string host_name;
  // The latest answer (admitted: the host's guest status for this guest).
  nlohmann::json answer;
};

// `GET <viewer base>guest/<id>` with the slot's session token: the body as JSON whatever
// the status, else the failure's text.
std::variant<nlohmann::json, std::string> guest_status(const tls::HttpClient& client,
                                                       const GuestSlot& slot);
// `DELETE <viewer base>guest/<id>` with the slot's session token; the answer is awaited and
// ignored.
void leave_request(const tls::HttpClient& client, const GuestSlot& slot);

// Joins the host as `shown_name` and waits for its approval, every wait given up when the
// session ends. Stores the guest slot in the session; sends the leave request when it gives
// up after the join was answered (refused, timed out, cancelled). `on_asking` runs with the
// host's name when the host asks its owner first.
JoinResult join_host(Session& session, std::string_view shown_name, const JoinClock& clock,
                     const std::function<void(const std::string& host_name)>& on_asking);

// Readers of the host's answer.
PictureLimits picture_limits(const nlohmann::json& answer);
player::HostEncoderCaps encoder_caps(const nlohmann::json& answer);
bool view_only(const nlohmann::json& answer);
bool offers_mic(const nlohmann::json& answer);

// The card while the host asks its owner, and once admitted.
void apply_asking(ConnectStatus& card, const std::string& host_name);
void apply_admitted(ConnectStatus& card, const std::string& host_name, const nlohmann::json& answer);
// The same, reported; admitted_status also stores the answer's facts in the session.
void asking_status(const webshell::App& app, Session& session, const std::string& host_name);
void admitted_status(const webshell::App& app, Session& session, const std::string& host_name,
                     const nlohmann::json& answer);

// The join and its wait with the card following it: asking, then admitted (true), or a
// terminal card (denied, timeout, failed) and false; false without a card when cancelled.
bool join(const webshell::App& app, Session& session, std::string_view shown_name,
          const JoinClock& clock = JoinClock::real());

} // namespace session
