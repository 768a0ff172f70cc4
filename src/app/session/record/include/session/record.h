#pragma once
// One play session as the player's run, its status handlers and the page's commands see it:
// its connection card, its ended signal, its control slot and the per-session facts that the
// run keeps under their own locks; and the registry holding the current session. The body
// that joins a host and starts players builds on this record.

#include "core/app_state.h"
#include "player/capabilities.h"
#include "player/control_slot.h"
#include "shell/player_prefs.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace webshell {
class App;
}
namespace tls {
class HttpClient;
}

namespace session {

enum class EntryKind : std::uint8_t { own = 0, by_friend = 1, id = 2, invite = 3, room = 4, link = 5 };

// "own", "friend", "id", "invite", "room", "link".
std::string_view entry_word(EntryKind entry);

// The connection card.
struct ConnectStatus {
  std::string computer_id;
  std::string name;
  EntryKind entry = EntryKind::own;
  std::string phase; // "connecting", "asking", "playing", "denied", "timeout", "failed"
  std::optional<std::string> message;
  std::optional<std::string> mode; // "player", "browser"
  std::optional<bool> player;      // the player kind: true for the classic player
  std::optional<std::string> reason;
  std::optional<std::string> reason_code;
  std::optional<std::string> detail;
  bool retry = false;
  bool retrying = false;
  bool again = false;
  std::optional<std::string> view;
  std::optional<std::string> view_choice;
  bool view_only = false;
  bool stats_on = false;
  nlohmann::json stats = nullptr;
  nlohmann::json marks = nullptr;
  nlohmann::json inputs = nullptr;
  nlohmann::json picture = nullptr;
  bool quality_pending = false;
  bool quality_error = false;
  std::optional<std::string> switched;

  static ConnectStatus make(std::string computer_id, std::string name, EntryKind entry,
                            std::string phase, std::optional<std::string> message);
  // The shell state's `connect`: members in ascending key order, the player kind as its word
  // ("kestrove" or "classic").
  nlohmann::json to_json() const;
};

// The host the players are started against, from the cloud or a prepared link.
struct HostDescription {
  std::string address;
  std::uint16_t https_port = 0;
  std::uint16_t http_port = 0;
  // The certificate fingerprint the host is expected to show, as text.
  std::optional<std::string> sha256;
  std::optional<std::string> name;
  std::vector<player::Endpoint> endpoints;
};

// The guest this app is on a host, from the host's join answer on.
struct GuestSlot {
  std::string viewer_base; // ends in '/'
  std::string guest_id;
  std::string session_token;
};

// Where the browser view finds the host's viewer page.
struct ViewLocation {
  enum class Kind : std::uint8_t { host, cloud_page, room };
  Kind kind = Kind::host;
  // host: the viewer page to open (a link's own address), empty for the viewer base;
  // cloud_page: the cloud's page for the computer; room: the room's address and query.
  std::string address;
};

// What every entry point hands to the registry (the joining parts grow it).
struct StartRequest {
  std::string computer_id;
  std::string name;
  EntryKind entry = EntryKind::own;
  // A share link's host (its picture key is "link-<host>").
  std::optional<std::string> link_host;
  // The host's viewer server root ("https://host:port/"), for the guest requests.
  std::string viewer_base;
  // The bearer credential for joining: an invite code, a cloud guest ticket or the owner's.
  std::string credential;
  // The client for that host: pinned to its certificate when its SHA-256 is known.
  std::shared_ptr<tls::HttpClient> client;
  // The SHA-256 of the host's certificate, when known.
  std::optional<std::array<std::uint8_t, 32>> pin;
  // What the players are started against.
  HostDescription host;
  // Where the browser view opens.
  ViewLocation view;
};

// What a prepared join link gives a session: the link as read (its fragment carries the invite
// code), its host and port, and the host certificate it was checked against, if pinned.
struct LinkTarget {
  std::string link;
  std::string host;
  std::uint16_t port = 443;
  std::optional<std::array<std::uint8_t, 32>> pin;
  bool replace_identity = false; // the person accepted that the host's certificate changed
};

// What the card's Ask again button repeats: a computer connection or a prepared link.
struct AgainComputer {
  std::string computer_id;
  EntryKind entry = EntryKind::own;
};
using AgainTarget = std::variant<AgainComputer, LinkTarget>;

// The host's picture limits, 0 for none or unknown.
struct PictureLimits {
  std::uint32_t max_height = 0;
  std::uint32_t max_fps = 0;
  std::uint32_t native_width = 0;
  std::uint32_t native_height = 0;
  std::uint32_t native_fps = 0;
};

// A quality change made while a player runs; answered exactly once.
struct QualityChange {
  shell::Picture picture;   // the picture asked for
  shell::Picture base;      // the picture it was asked over (what "applied" lines change)
  std::uint64_t request_id = 0;
  std::uint64_t generation = 0; // the player run that must answer
  bool live = false;            // answered by a "prefs" line, else by the next run's "connected"
  // Called once with none (success) or the failure text.
  std::function<void(std::optional<std::string>)> waiter;
};

class Session;

// Tries the player again for a session in the browser view: asks the player identity anew and
// plays for the same guest. None when the stream ran (its end already handled), else why it
// still cannot play: a browser view reason index and its detail.
using RetryInPlayer = std::function<std::optional<std::pair<std::uint8_t, std::string>>(
    const webshell::App&, Session&)>;

class Session {
public:
  Session(std::uint64_t id, StartRequest request) : id(id), request(std::move(request)) {}

  const std::uint64_t id;
  const StartRequest request;

  // The ended signal: raised once by finish; every wait of the session's tasks races it.
  void raise_ended();
  bool is_cancelled() const;
  // True when the signal was raised before `deadline`.
  bool wait_ended_until(std::chrono::steady_clock::time_point deadline) const;

  core::Locked<ConnectStatus> status;
  core::Locked<std::optional<std::string>> browser_window;
  core::Locked<PictureLimits> picture_limits;
  core::Locked<player::HostEncoderCaps> encoder_caps;
  // Set once the host answered the join.
  core::Locked<std::shared_ptr<const GuestSlot>> guest;
  std::atomic<bool> host_offers_mic{false};
  std::atomic<bool> stats_on{false};
  std::atomic<bool> starting{false};
  std::atomic<bool> picture_changed{false};
  std::atomic<bool> retry_wait{false};

  // The running player's standard input.
  const std::shared_ptr<player::ControlSlot> control = std::make_shared<player::ControlSlot>();
  // Each player run of the session takes the next number.
  std::atomic<std::uint64_t> generation{0};
  // Session flags of the run: what the player started can do.
  std::atomic<bool> marks_flag{false};
  std::atomic<bool> own_inputs_flag{false};
  std::atomic<bool> clip_editor_flag{false};
  std::atomic<bool> live_quality{false};

  core::Locked<std::optional<QualityChange>> quality_change;
  core::Locked<shell::Picture> committed_picture;
  core::Locked<std::optional<player::Capabilities>> player_caps;
  core::Locked<std::optional<std::string>> route; // "lan" or "internet"
  core::Locked<std::optional<std::string>> codec; // of the last "connected" line
  core::Locked<std::optional<std::string>> pending_view;
  // (source aspect, screen aspect) of the last "stats" line carrying both.
  core::Locked<std::optional<std::pair<std::string, std::string>>> aspects;
  // Raised when the page applies a picture again while the session waits to retry.
  core::WakeSignal picture_retry;
  // Sends the guest's leave request to the host; set once the host answered the join.
  core::Locked<std::function<void()>> release_guest;
  // Cuts the guest status watch's pause short (the stats gauge was turned on).
  core::WakeSignal read_now;
  // Installed by the session body; the browser view's retry runs it.
  core::Locked<RetryInPlayer> retry_in_player;

private:
  mutable std::mutex m_ended_mutex;
  mutable std::condition_variable m_ended_wake;
  bool m_ended = false;
};

// The registry: at most one current session.
class Sessions {
public:
  // Another handle to the current session, or none.
  std::shared_ptr<Session> current() const;
  bool is_playing() const { return current() != nullptr; }
  bool has_session() const { return is_playing(); }
  // Makes a session of `request` current with the card "Joining…"; none when one is current
  // already (the caller answers "You're already playing. Disconnect first.").
  std::shared_ptr<Session> begin(StartRequest request, bool again);
  // Clears `session` when it is current; true when it was. `publish` runs before the session is
  // seen gone, under the same lock as publish_if_current's, so the end's card is the last one.
  bool clear_if_current(const Session& session, const std::function<void()>& publish = {});
  bool is_current(const Session& session) const;
  // Runs `publish` only while `session` is current, holding off its end meanwhile: a card
  // handed over as the session ends can never land after the end's card.
  bool publish_if_current(const Session& session, const std::function<void()>& publish);

  // What the card's Ask again button repeats.
  core::Locked<std::optional<AgainTarget>> again_target;

private:
  mutable std::mutex m_mutex;
  std::shared_ptr<Session> m_current;
  std::atomic<std::uint64_t> m_next_id{1};
};

// Hands the card to the shell when `session` is still the current one, else drops it.
void report_if_current(const webshell::App& app, const Session& session,
                       const ConnectStatus& status);
// Raises the ended signal and, when the session is current, clears it and hands the final
// card (none: the card goes) to the shell.
void finish(const webshell::App& app, Session& session, std::optional<ConnectStatus> final_status);
// The card's mode, read under its lock.
std::optional<std::string> connect_mode(const Session& session);
// Locks the card, changes it with `change`, and reports a copy after unlocking.
void update_card(const webshell::App& app, Session& session,
                 const std::function<void(ConnectStatus&)>& change);

// The texts of a new player's break, by reason index 0 to 3.
std::string_view switched_text(std::uint8_t reason);
// Stores the break's text as the card's `switched` and answers a copy of the card.
ConnectStatus set_switched(Session& session, std::uint8_t reason);
// The card's `view_choice` becomes `choice`; the card is reported.
void set_view_choice(const webshell::App& app, Session& session, std::string choice);
// Leaves the host: closes the session's browser view window when it has one and sends the
// guest's leave request (once) on a worker.
void leave(const webshell::App& app, Session& session);

} // namespace session
