#pragma once
// What the supervisor reads from the engine's guest list: the names it shows, the notices
// (join and control requests) that may become notifications, the notices already announced,
// and the tray's tick summary.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {

// `name` when it holds a non-blank character, else "A guest"; at most 40 characters.
std::string plain_name(const nlohmann::json& object);
// One of the host's own devices shows its device name; everyone else their plain name.
std::string guest_name(const nlohmann::json& guest);
// "use your keyboard and mouse", "play with a controller" or "watch".
std::string wanted_access(const nlohmann::json& object);

struct Notice {
  std::string key;
  std::string guest_id;
  std::string title;
  std::string body;
  bool is_request = false; // a control request, not a join request
  bool operator==(const Notice&) const = default;
};

// The notices of a guest-poll reply, in list order.
std::vector<Notice> build_notices(const nlohmann::json& reply);

// The keys already announced. A key stays only while the engine still lists its notice, so a
// guest who asks again later is announced again.
class SeenNotices {
public:
  // The notices of this tick that must be shown: those not seen before, and none at all while
  // a main window is on screen (they count as seen all the same).
  std::vector<Notice> take_new(const std::vector<Notice>& notices, bool window_shown);

private:
  std::set<std::string> m_seen;
};

// The tray's picture of one tick.
struct TickSummary {
  bool ready = false;
  bool sharing = false;
  bool lease_held = false;
  bool recording = false;
  bool has_history = false;
  std::uint32_t connected = 0;
  std::uint32_t waiting = 0;
  std::vector<std::string> connected_names;
  std::optional<std::string> in_control;
  bool operator==(const TickSummary&) const = default;
};

// Connected guests, their names, the guest in control and the waiting count of a reply (null
// counts as an empty list); the flags are left for the caller.
TickSummary summarise_guests(const nlohmann::json& reply, std::size_t notices);

// Ids of join requests pending for 30 s or more at `now_unix` (seconds).
std::vector<std::string> timed_out_requests(const nlohmann::json& reply, std::int64_t now_unix);

// The engine's recording as the rewind and own-recording polls report it (null: no answer).
struct RecordingStatus {
  bool rewind_on = false;
  bool own_on = false;
  std::vector<std::string> clip_requesters;
  std::uint64_t buffered_ms = 0;
  bool has_history = false; // the rewind buffer holds something
  bool operator==(const RecordingStatus&) const = default;
};
RecordingStatus read_recording(const nlohmann::json& rewind, const nlohmann::json& recording);

} // namespace host
