#pragma once
// Tickets the cloud service signs and the engine accepts without asking it again: owner API
// tickets (the owner's devices on the local API), clip pull tickets (one part of a rewind
// clip) and guest tickets (a person the owner let in through the cloud), with the guard that
// spends each guest ticket once.
//
// A ticket is a five-character prefix, the payload as unpadded base64url, ".", and the
// Ed25519 signature over everything before that dot, unpadded base64url. Every verifier takes
// the cloud's public key and this computer's identifier as the link client last reported
// them, and the current time; it never throws and answers the record or an error text.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "guest/guest_permissions.h"

namespace cloud_ticket {

inline constexpr std::string_view owner_prefix = "tfo1.";
inline constexpr std::string_view clip_prefix = "tfc1.";
inline constexpr std::string_view guest_prefix = "tft1.";
// The longest ticket text.
inline constexpr std::size_t max_ticket_size = 4096;

// Seconds of the tickets' "iat" and "exp", as microseconds since the epoch.
using time_point_t = std::chrono::sys_time<std::chrono::microseconds>;

struct owner_ticket_t {
  std::string computer;
  std::string owner_id;
  std::string owner_name;
  time_point_t expires_at;
};

struct clip_ticket_t {
  std::string computer;
  std::string clip;
  int part = 0;
  time_point_t expires_at;
};

struct ticket_t {
  std::string computer;
  std::string guest_id;
  std::string guest_name;
  bool owner = false;
  guest_session::permissions_t permissions;
  bool skip_approval = false;
  time_point_t issued_at;
  time_point_t expires_at;
  std::string jti;
  std::string client_cert_sha256;
  bool watch_only = false;
  std::string squad;
  std::string squad_with;
  bool clip_auto = false;
  std::string device_key;
  std::string device_name;
};

template <class T> using result_t = std::variant<T, std::string>;

result_t<owner_ticket_t> verify_owner(std::string_view ticket, std::string_view cloud_key,
                                      std::string_view computer,
                                      std::chrono::system_clock::time_point now);
result_t<clip_ticket_t> verify_clip(std::string_view ticket, std::string_view cloud_key,
                                    std::string_view computer,
                                    std::chrono::system_clock::time_point now);
// A guest ticket; the caller spends its jti with used_ids().consume before it lets the
// guest in.
result_t<ticket_t> verify(std::string_view ticket, std::string_view cloud_key,
                          std::string_view computer, std::chrono::system_clock::time_point now);

// Whether the text is a guest ticket rather than an invite token: it begins with "tft1.".
bool is_ticket(std::string_view text);
// Exactly 12 characters of a-z and 2-7.
bool valid_clip_id(std::string_view id);
// Unpadded base64url; nothing for any other character ("=" included), a length that leaves
// a remainder of 1 by 4, or left-over bits that are not all zero.
std::optional<std::string> base64url_decode(std::string_view text);

// The file the engine keeps spent ticket ids in, beside its state file.
inline constexpr const char* spent_ids_file_name = "brindlow_spent_tickets.json";

// Ticket ids spent, each kept until its ticket's own expiry. Kept in a file once keep_in has
// named one: a ticket travels in a link that stays in the guest's browser history, and a
// restart must not let it in again.
class used_ids_t {
public:
  static constexpr std::size_t max_entries = 4096;
  // More than the guard ever writes (4096 ids of a ticket's at most 4096 characters): a larger
  // file is no file of ours, and is not read into memory.
  static constexpr std::size_t max_file_bytes = 16 << 20;

  // Reads the ids still unexpired from the file (a missing one holds none) and writes every
  // later spend to it, whole, before consume returns. A file that cannot be read is set aside
  // under another name, said once, and a new one started.
  void keep_in(std::filesystem::path file, std::chrono::system_clock::time_point now);

  // False when the id was spent already, or when the guard is full of unexpired ids (it then
  // refuses new ones until some expire); true once the id is recorded.
  bool consume(const std::string& id, time_point_t expires_at,
               std::chrono::system_clock::time_point now);

private:
  void save_locked();
  void set_aside_locked(const std::string& why, std::chrono::system_clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, time_point_t, std::less<>> expiry_;
  std::filesystem::path file_;
  bool full_logged_ = false; // since the guard last had room
};

// The process-wide guard that every server thread spends guest tickets in.
used_ids_t& used_ids();

} // namespace cloud_ticket
