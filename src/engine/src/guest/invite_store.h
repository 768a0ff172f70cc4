#pragma once
// The engine's one list of browser invites: the owner's invites with their limits and rights,
// the personal link, and one-off invites for a single guest session. It checks the tokens
// browsers present (rate-limited per address), counts the viewers of each invite, and gives
// and takes its content as the invites file's JSON (invite_file.h reads and writes the file).
// Times are wall-clock microseconds passed in by the caller.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "guest/guest_permissions.h"
#include "guest/invite_links.h"
#include "guest/invite_rate_limiter.h"

namespace webrtc_invites {

inline constexpr int min_lifetime_minutes = 1;
inline constexpr int max_lifetime_minutes = 10080; // 7 days
inline constexpr int min_invite_viewers = 1;
inline constexpr int max_invite_viewers = 16;
inline constexpr std::size_t max_label_bytes = 64;
inline constexpr std::string_view personal_label = "Personal link";
inline constexpr std::chrono::seconds personal_lifetime{3'155'695'200}; // 100 years
inline constexpr std::chrono::seconds session_lifetime{43'200};         // 12 hours
inline constexpr int file_version = 1;

struct invite_t {
  std::string id;
  std::string label;
  token_digest_t token_sha256{};
  time_point_t created{};
  time_point_t expires{};
  int max_viewers = 1;
  int active = 0;
  guest_session::permissions_t permissions;
  bool require_approval = false;
  bool personal = false;
  std::string personal_token; // only the personal link keeps its plain token
  bool session_only = false;
  bool downgraded = false;
};

// What the store hands out of an invite: everything but its secrets.
struct invite_info_t {
  std::string id;
  std::string label;
  time_point_t created{};
  time_point_t expires{};
  int max_viewers = 1;
  int active = 0;
  guest_session::permissions_t permissions;
  bool require_approval = false;
  bool personal = false;
  bool session_only = false;
  bool downgraded = false;

  bool operator==(const invite_info_t&) const = default;
};

// A new invite with its plain token, given once (and each time the personal link is asked).
struct created_invite_t {
  invite_info_t info;
  std::string token;
};

enum class admit_status_e : int {
  admitted = 0,
  rate_limited = 1,
  bad_token = 2,
  invite_full = 3,
  host_full = 4,
};

// Control bytes dropped, invalid UTF-8 replaced, spaces trimmed, cut to 64 bytes at a
// character boundary.
std::string sanitize_label(std::string_view label);

class invite_store_t {
public:
  enum class update_error_e : int {
    not_found = 0,
    personal_needs_approval = 1,
  };
  using update_result_t = std::variant<invite_info_t, update_error_e>;

  // Nothing when the lifetime or the viewer count is out of range, or no random bytes came.
  std::optional<created_invite_t> create(std::string_view label, int lifetime_minutes,
                                         int max_viewers, time_point_t now,
                                         const guest_session::permissions_t& permissions,
                                         bool require_approval);
  // The personal link, made first when there is none.
  std::optional<created_invite_t> personal(time_point_t now);
  // A new personal link in place of the old one (keeping its rights), and the old one's id
  // (empty when there was none).
  std::optional<std::pair<created_invite_t, std::string>> rotate_personal(time_point_t now);
  std::optional<created_invite_t> create_session(std::string_view label,
                                                 const guest_session::permissions_t& permissions,
                                                 bool require_approval, time_point_t now);

  std::vector<invite_info_t> list(time_point_t now);
  bool revoke(std::string_view id);
  // True when the invite existed and did not yet require approval.
  bool require_approval(std::string_view id);
  update_result_t update(std::string_view id,
                         const std::optional<guest_session::permissions_t>& permissions,
                         std::optional<bool> require_approval, time_point_t now);

  // Whether the token names a live invite; takes no viewer slot.
  admit_status_e verify(std::string_view token, std::string_view client_address, time_point_t now,
                        invite_info_t& out);
  // The same without counting a bad token against the address: for a look ahead of admit,
  // which counts it, so one attempt is one failure.
  admit_status_e check(std::string_view token, std::string_view client_address, time_point_t now,
                       invite_info_t& out);
  void record_failure(std::string_view client_address, time_point_t now);
  // Takes one viewer slot of the token's invite; the id is empty unless admitted.
  std::pair<admit_status_e, std::string> admit(std::string_view token,
                                               std::string_view client_address, int host_viewers,
                                               int host_allowed, time_point_t now);
  void release(std::string_view id);
  bool is_active(std::string_view id, time_point_t now);
  void purge_expired(time_point_t now);

  // The invites file's document: version 1 and every invite but one-off ones.
  nlohmann::json to_json();
  // Replaces the invites with those read from the document; a document that is not an
  // invites file of this version leaves the store empty.
  void load_json(const nlohmann::json& document, time_point_t now);

private:
  // Under the mutex.
  void purge_locked(time_point_t now);
  std::optional<created_invite_t> add_personal(time_point_t now);
  // Rate-limit test and scan for the token: the index of the last matching invite.
  std::variant<std::size_t, admit_status_e>
  match_locked(std::string_view token, std::string_view client_address, time_point_t now,
               bool count_failure = true);
  admit_status_e verify_locked(std::string_view token, std::string_view client_address,
                               time_point_t now, invite_info_t& out, bool count_failure);

  std::mutex mutex_;
  std::vector<invite_t> invites_;
  rate_limiter_t limiter_;
};

} // namespace webrtc_invites
