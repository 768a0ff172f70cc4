#pragma once
// The coach, the shared pointing and drawing overlay: what the engine's entry, the stream
// sessions, the browser viewers and the local API need of it. The coach service above
// installs itself behind these functions; until then members do not join and nothing is
// relayed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coach/coach_types.h"
#include "core/thread_safe.h"
#include "platform/input_types.h"

namespace coach {

struct status_t {
  bool host_screen_supported = false; // an overlay kept out of capture exists
  bool drawing = false;               // the host draws on its own screen
  bool marking = false;
};

inline std::string browser_key(std::string_view guest_id) {
  return "browser:" + std::string{guest_id};
}
inline std::string player_key(std::string_view player_id) {
  return "player:" + std::string{player_id};
}

void start();
void stop();
// Running, someone with a send function takes part, and the mode is not off.
bool active();

// The rewind service's answers: the current recording epoch (nothing while nothing is
// recorded) and whether a participant key may be shown a recorded moment (host microseconds).
using epoch_fn_t = std::function<std::optional<std::uint32_t>()>;
using may_view_fn_t = std::function<bool(const std::string& key, std::uint64_t moment_us)>;
struct rewind_hooks_t {
  epoch_fn_t epoch;
  may_view_fn_t may_view;
};
// Replaces any pair set before.
void set_rewind_hooks(epoch_fn_t epoch, may_view_fn_t may_view);
// A copy of the pair last set; empty functions before any.
rewind_hooks_t rewind_hooks();

settings_t settings();
void set_settings(const settings_t& settings);
// Whether the host draws on its own screen afterwards.
bool set_host_draw(bool on);
void clear_all();
status_t status();
std::optional<person_t> person(const std::string& key);
// By the player key when player_id is not empty and that participant is present, else by
// the browser key.
std::optional<person_t> guest_person(std::string_view guest_id, std::string_view player_id);
// 0 accepted, 1 already allowed, 2 too soon, 3 coach off, 4 unknown or not capable.
std::uint8_t request_draw(const std::string& key);
void clear_guest_request(std::string_view guest_id, std::string_view player_id);

using send_fn_t =
    std::function<void(std::uint16_t type, bool reliable, const std::vector<std::uint8_t>& bytes)>;
using backlog_fn_t = std::function<std::size_t()>;
// The session's "coach_view" mailbox event: the touch port of the picture it receives.
using view_event_t = safe::mail_raw_t::event_t<input::touch_port_t>;

// What the service keeps per member: the member's own functions, which stop reaching the
// session once the member has ended.
struct member_shared_t;
// A joined member as the service knows it; the service acts on it only while the
// participant still holds this member's functions and the hub is the one it joined.
struct member_ticket_t {
  std::uint8_t id = 0;
  std::uint64_t hub_generation = 0;
  std::shared_ptr<member_shared_t> shared;
};

// One participant's membership, owned by a streaming session or a browser viewer; its
// destruction ends it.
class member_t {
public:
  member_t() = default;
  ~member_t();
  member_t(const member_t&) = delete;
  member_t& operator=(const member_t&) = delete;

  // True when joined (also when already joined); false when the coach refuses (full).
  bool begin(const identity_t& identity, view_event_t view_event, send_fn_t send,
             backlog_fn_t backlog);
  void update(const identity_t& identity);
  std::optional<identity_t> identity() const;
  void receive(std::uint16_t type, std::span<const std::uint8_t> bytes);
  void set_hidden(bool hidden);
  // Afterwards the session's send function is never called again.
  void end();

private:
  std::optional<member_ticket_t> ticket() const;

  mutable std::mutex mutex_;
  std::optional<member_ticket_t> ticket_;
  identity_t identity_;
};

// What the coach service installs at start of the engine; until then members do not join.
struct service_t {
  void (*start)() = nullptr;
  void (*stop)() = nullptr;
  bool (*active)() = nullptr;
  void (*set_rewind_hooks)(epoch_fn_t epoch, may_view_fn_t may_view) = nullptr;
  settings_t (*settings)() = nullptr;
  void (*set_settings)(const settings_t& settings) = nullptr;
  bool (*set_host_draw)(bool on) = nullptr;
  void (*clear_all)() = nullptr;
  status_t (*status)() = nullptr;
  std::optional<person_t> (*person)(const std::string& key) = nullptr;
  std::optional<person_t> (*guest_person)(std::string_view guest_id,
                                          std::string_view player_id) = nullptr;
  std::uint8_t (*request_draw)(const std::string& key) = nullptr;
  void (*clear_guest_request)(std::string_view guest_id, std::string_view player_id) = nullptr;
  std::optional<member_ticket_t> (*member_join)(const identity_t& identity,
                                                view_event_t view_event, send_fn_t send,
                                                backlog_fn_t backlog) = nullptr;
  void (*member_update)(const member_ticket_t& ticket, const identity_t& identity) = nullptr;
  void (*member_receive)(const member_ticket_t& ticket, std::uint16_t type,
                         std::span<const std::uint8_t> bytes) = nullptr;
  void (*member_set_hidden)(const member_ticket_t& ticket, bool hidden) = nullptr;
  void (*member_end)(const member_ticket_t& ticket) = nullptr;
};
// The table must live as long as the process.
void set_service(const service_t* service);
} // namespace coach
