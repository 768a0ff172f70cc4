#pragma once
// The engine's one list of guests: people who joined from a browser through an invite or a
// cloud ticket, and the native players paired for them. Admission, rights, requests, media
// facts and expiry; every time comes from the caller as now, in wall-clock microseconds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "guest/guest_permissions.h"

namespace guest_session {

// Microseconds since the epoch; the epoch itself means "never".
using time_point_t = std::chrono::sys_time<std::chrono::microseconds>;

// The stream facts the viewer server records for a guest.
struct stream_info_t {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::string codec;
  bool shared = false;
  std::string tier;
  std::int32_t bitrate_kbps = 0;
  std::string goal;
  // A target_height below 1 means no target.
  std::int32_t target_height = 0;
  std::int32_t target_fps = 0;
  std::int32_t target_kbps = 0;
  std::string limit;
  std::string role;
  std::string route;
  std::optional<std::int32_t> requested_fps;
  std::optional<double> loss_pct;
  std::optional<double> encode_ms;
  std::optional<std::int32_t> sent_kbps;
};

// What a verified cloud guest ticket binds a guest to; empty for invite joins.
struct ticket_binding_t {
  std::string client_cert_sha256;
  bool owner = false;
  bool watch_only = false;
  std::string squad;
  std::string squad_with;
  bool clip_auto = false;
  std::string device_key;
  std::string device_name;
};

struct guest_t {
  std::string id;
  std::string name;
  std::string invite_id;
  std::string invite_label;
  std::string remote;
  role_e role = role_e::watch;
  permissions_t permissions;
  std::string cloud_id;
  std::string client_cert_sha256;
  bool owner = false;
  bool watch_only = false;
  std::string squad;
  std::string squad_with;
  bool clip_auto = false;
  std::string player_name;
  // Lower-case hexadecimal SHA-256 of the player's client certificate.
  std::string player_key;
  // The player's client uuid with the host service, as its pairing gave it.
  std::string player_uuid;
  bool player_refused = false;
  state_e state = state_e::pending;
  time_point_t since{};
  time_point_t last_seen{};
  role_e request_role = role_e::watch;
  time_point_t request_since{};
  bool request_pending = false;
  std::optional<time_point_t> last_request_at;
  request_answer_e request_answer = request_answer_e::none;
  // "pending", "player", or the media transport the viewer server records.
  std::string transport = "pending";
  std::optional<int> rtt_ms;
  std::optional<std::string> connection;
  std::optional<int> bitrate_kbps;
  std::optional<stream_info_t> stream;
  time_point_t pointer_at{};
  std::optional<activity_e> activity;
  time_point_t activity_at{};
  time_point_t media_since{};
  time_point_t admitted_at{};
  bool rewind = true;
  bool clip = true;
  time_point_t point_draw_asked_at{};
  bool point_draw_pending = false;
  request_answer_e point_draw_answer = request_answer_e::none;
  self_off_t self_off;
  std::string device_key;
  std::string device_name;
};

enum class add_error_e : int {
  too_many_guests = 0,
  invite_full = 1,
  // The random source gave no bytes for the guest's id.
  no_random_id = 2,
};

enum class request_result_e : int { applied = 0, pending = 1, rate_limited = 2, not_admitted = 3 };
std::string_view to_string(request_result_e result);

// Rights minus what the guest switched off itself.
permissions_t effective(const guest_t& guest);
// The name of the guest's stored rights' preset, or "custom".
std::string_view role_name(const guest_t& guest);

// Reports guests waiting for the host: (pending joins, pending role requests, the last such
// guest's name, whether that guest only wants to watch).
using pending_listener_t = std::function<void(int, int, const std::string&, bool)>;
using change_listener_t = std::function<void()>;

class registry_t {
public:
  std::variant<guest_t, add_error_e> add(std::string name, std::string invite_id,
                                         std::string invite_label, std::string remote,
                                         const permissions_t& permissions, bool approval,
                                         std::size_t per_invite_limit, std::size_t host_limit,
                                         time_point_t now, std::string cloud_id = {},
                                         ticket_binding_t binding = {});

  bool allow(const std::string& id, const std::optional<permissions_t>& permissions,
             time_point_t now);
  std::vector<guest_t> allow_all(time_point_t now);
  bool remove(const std::string& id, end_reason_e reason);
  std::vector<guest_t> remove_all(state_e state, end_reason_e reason);
  std::size_t clear(end_reason_e reason);

  bool set_role(const std::string& id, role_e role);
  bool set_permissions(const std::string& id, const permissions_t& permissions);
  bool set_rewind_rights(const std::string& id, std::optional<bool> rewind,
                         std::optional<bool> clip);
  bool set_self_off(const std::string& id, std::optional<bool> gamepad_off,
                    std::optional<bool> keyboard_mouse_off);
  // The first admitted guest tied to that native player key; nothing for an empty key.
  std::optional<guest_t> by_player(const std::string& player_key);

  request_result_e request_role(const std::string& id, role_e role, time_point_t now);
  bool ask_point_draw(const std::string& id, time_point_t now);
  bool deny_point_draw(const std::string& id);
  bool grant_request(const std::string& id);
  bool deny_request(const std::string& id);

  std::optional<guest_t> touch(const std::string& id, time_point_t now);
  void set_transport(const std::string& id, std::string transport, std::optional<int> rtt_ms,
                     std::optional<std::string> connection);
  void record_activity(const std::string& id, activity_e activity, time_point_t now);
  bool set_player(const std::string& id, std::string player_name, std::string player_key,
                  std::string player_uuid = {});
  bool refuse_player(const std::string& id);
  void set_stream(const std::string& id, std::optional<stream_info_t> stream);
  void set_bitrate(const std::string& id, int kbps);
  void media_ended(const std::string& id, time_point_t now);

  // Removes guests that waited, vanished, got no media or idled (idle_minutes 0: never),
  // and ages requests; true when anything changed.
  bool expire(time_point_t now, int idle_minutes);

  std::optional<guest_t> get(const std::string& id);
  // The latest reason recorded for that id among the last 256 removals.
  std::optional<end_reason_e> end_reason(const std::string& id);
  std::vector<guest_t> list();
  // Whether a guest, waiting or admitted, joined from this address (an IPv4 address also as
  // a dual-stack socket writes it, "::ffff:a.b.c.d").
  bool holds_address(std::string_view address);
  int pending_joins();
  int pending_requests();

  void set_pending_listener(pending_listener_t listener);
  void set_change_listener(change_listener_t listener);
  // Tells both listeners the current state; runs them without the lock.
  void notify();

private:
  // Under the lock.
  guest_t* find_locked(const std::string& id);
  void remember_end_locked(const std::string& id, end_reason_e reason);
  // Runs edit on the guest (an admitted one only, when asked) under the lock; notifies after
  // when notifying is asked and edit returned true. False for no such guest or a false edit.
  bool change(const std::string& id, bool admitted_only, bool notifies,
              const std::function<bool(guest_t&)>& edit);

  std::mutex mutex_;
  std::vector<guest_t> guests_;
  std::vector<std::pair<std::string, end_reason_e>> ended_;
  pending_listener_t pending_listener_;
  change_listener_t change_listener_;
};

// The process-wide registry.
registry_t& registry();
void set_pending_listener(pending_listener_t listener);
// Pending joins plus pending requests, each counted under its own hold of the lock.
int pending_count();

} // namespace guest_session
