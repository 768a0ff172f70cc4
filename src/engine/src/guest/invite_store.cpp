// The invite list's operations: making, listing, changing and revoking invites, the personal
// link, and the token checks that admit and release viewers.
#include "guest/invite_store.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "core/crypto.h"
#include "core/logging.h"

namespace webrtc_invites {

namespace {

constexpr std::size_t id_bytes = 8;

std::optional<std::string> random_id() {
  auto bytes = crypto::rand(id_bytes);
  if (!bytes || bytes->size() != id_bytes) {
    return std::nullopt;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  for (const char c : *bytes) {
    const auto byte = static_cast<unsigned char>(c);
    id += digits[byte >> 4];
    id += digits[byte & 0xF];
  }
  return id;
}

// A new invite with its token and id; nothing when the random source fails.
std::optional<std::pair<invite_t, std::string>> new_invite(std::string_view label,
                                                           time_point_t now) {
  auto token = generate_token();
  auto id = random_id();
  if (!token || !id) {
    TF_LOG(error) << "WebRTC invites: no random bytes for a new invite";
    return std::nullopt;
  }
  invite_t invite;
  invite.id = std::move(*id);
  invite.label = sanitize_label(label);
  invite.token_sha256 = hash_token(*token);
  invite.created = now;
  return std::pair{std::move(invite), std::move(*token)};
}

bool lifetime_ok(int minutes) {
  return minutes >= min_lifetime_minutes && minutes <= max_lifetime_minutes;
}

bool viewers_ok(int viewers) {
  return viewers >= min_invite_viewers && viewers <= max_invite_viewers;
}

// The copy handed out: everything but the secrets.
invite_info_t info_of(const invite_t& invite) {
  return {invite.id,          invite.label,        invite.created,     invite.expires,
          invite.max_viewers, invite.active,       invite.permissions, invite.require_approval,
          invite.personal,    invite.session_only, invite.downgraded};
}

} // namespace

void invite_store_t::purge_locked(time_point_t now) {
  std::erase_if(invites_, [&](const invite_t& invite) { return !(now < invite.expires); });
}

void invite_store_t::purge_expired(time_point_t now) {
  std::lock_guard lock{mutex_};
  purge_locked(now);
}

std::optional<created_invite_t>
invite_store_t::create(std::string_view label, int lifetime_minutes, int max_viewers,
                       time_point_t now, const guest_session::permissions_t& permissions,
                       bool require_approval) {
  if (!lifetime_ok(lifetime_minutes) || !viewers_ok(max_viewers)) {
    return std::nullopt;
  }
  auto made = new_invite(label, now);
  if (!made) {
    return std::nullopt;
  }
  auto& [invite, token] = *made;
  invite.expires = now + std::chrono::minutes{lifetime_minutes};
  invite.max_viewers = max_viewers;
  invite.permissions = permissions;
  invite.require_approval = require_approval;
  created_invite_t created{info_of(invite), std::move(token)};
  std::lock_guard lock{mutex_};
  purge_locked(now);
  invites_.push_back(std::move(invite));
  return created;
}

std::optional<created_invite_t>
invite_store_t::create_session(std::string_view label,
                               const guest_session::permissions_t& permissions,
                               bool require_approval, time_point_t now) {
  auto made = new_invite(label, now);
  if (!made) {
    return std::nullopt;
  }
  auto& [invite, token] = *made;
  invite.expires = now + session_lifetime;
  invite.max_viewers = 1;
  invite.permissions = permissions;
  invite.require_approval = require_approval;
  invite.session_only = true;
  created_invite_t created{info_of(invite), std::move(token)};
  std::lock_guard lock{mutex_};
  purge_locked(now);
  invites_.push_back(std::move(invite));
  return created;
}

std::optional<created_invite_t> invite_store_t::add_personal(time_point_t now) {
  auto made = new_invite(personal_label, now);
  if (!made) {
    return std::nullopt;
  }
  auto& [invite, token] = *made;
  invite.expires = now + personal_lifetime;
  invite.max_viewers = max_invite_viewers;
  invite.require_approval = true;
  invite.personal = true;
  invite.personal_token = token;
  created_invite_t created{info_of(invite), std::move(token)};
  invites_.push_back(std::move(invite));
  return created;
}

std::optional<created_invite_t> invite_store_t::personal(time_point_t now) {
  std::lock_guard lock{mutex_};
  purge_locked(now);
  for (const auto& invite : invites_) {
    if (invite.personal) {
      return created_invite_t{info_of(invite), invite.personal_token};
    }
  }
  return add_personal(now);
}

std::optional<std::pair<created_invite_t, std::string>>
invite_store_t::rotate_personal(time_point_t now) {
  std::lock_guard lock{mutex_};
  purge_locked(now);
  const auto old = std::find_if(invites_.begin(), invites_.end(),
                                [](const invite_t& invite) { return invite.personal; });
  // An index: the append below may move the list.
  const auto old_index = static_cast<std::size_t>(old - invites_.begin());
  const bool had_old = old != invites_.end();
  std::string old_id;
  guest_session::permissions_t permissions;
  if (had_old) {
    old_id = old->id;
    permissions = old->permissions;
  }
  // Made before the old one goes, so a failed draw leaves the old link working.
  auto created = add_personal(now);
  if (!created) {
    return std::nullopt;
  }
  invites_.back().permissions = permissions;
  created->info.permissions = permissions;
  if (had_old) {
    invites_.erase(invites_.begin() + static_cast<std::ptrdiff_t>(old_index));
  }
  return std::pair{std::move(*created), std::move(old_id)};
}

std::vector<invite_info_t> invite_store_t::list(time_point_t now) {
  std::lock_guard lock{mutex_};
  purge_locked(now);
  std::vector<invite_info_t> out;
  for (const auto& invite : invites_) {
    if (!invite.session_only) {
      out.push_back(info_of(invite));
    }
  }
  return out;
}

bool invite_store_t::revoke(std::string_view id) {
  std::lock_guard lock{mutex_};
  return std::erase_if(invites_, [&](const invite_t& invite) { return invite.id == id; }) > 0;
}

bool invite_store_t::require_approval(std::string_view id) {
  std::lock_guard lock{mutex_};
  auto it = std::find_if(invites_.begin(), invites_.end(),
                         [&](const invite_t& invite) { return invite.id == id; });
  if (it == invites_.end() || it->require_approval) {
    return false;
  }
  it->require_approval = true;
  return true;
}

invite_store_t::update_result_t
invite_store_t::update(std::string_view id,
                       const std::optional<guest_session::permissions_t>& permissions,
                       std::optional<bool> require_approval, time_point_t now) {
  std::lock_guard lock{mutex_};
  purge_locked(now);
  auto it = std::find_if(invites_.begin(), invites_.end(), [&](const invite_t& invite) {
    return invite.id == id && !invite.session_only;
  });
  if (it == invites_.end()) {
    return update_error_e::not_found;
  }
  if (it->personal && require_approval == false) {
    return update_error_e::personal_needs_approval;
  }
  if (permissions) {
    it->permissions = *permissions;
  }
  if (require_approval) {
    it->require_approval = *require_approval;
  }
  it->downgraded = false;
  return info_of(*it);
}

std::variant<std::size_t, admit_status_e>
invite_store_t::match_locked(std::string_view token, std::string_view client_address,
                             time_point_t now, bool count_failure) {
  const auto key = rate_limit_key(client_address);
  if (limiter_.is_blocked(key, now)) {
    return admit_status_e::rate_limited;
  }
  purge_locked(now);
  const auto digest = hash_token(token);
  // Every invite is compared, whatever matched before, so the time says nothing of where.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < invites_.size(); ++i) {
    if (CRYPTO_memcmp(invites_[i].token_sha256.data(), digest.data(), digest.size()) == 0) {
      found = i;
    }
  }
  if (!found) {
    if (count_failure) {
      limiter_.record_failure(key, now);
    }
    return admit_status_e::bad_token;
  }
  return *found;
}

admit_status_e invite_store_t::verify_locked(std::string_view token,
                                             std::string_view client_address, time_point_t now,
                                             invite_info_t& out, bool count_failure) {
  auto match = match_locked(token, client_address, now, count_failure);
  if (auto* status = std::get_if<admit_status_e>(&match)) {
    return *status;
  }
  out = info_of(invites_[std::get<std::size_t>(match)]);
  return admit_status_e::admitted;
}

admit_status_e invite_store_t::verify(std::string_view token, std::string_view client_address,
                                      time_point_t now, invite_info_t& out) {
  std::lock_guard lock{mutex_};
  return verify_locked(token, client_address, now, out, true);
}

admit_status_e invite_store_t::check(std::string_view token, std::string_view client_address,
                                     time_point_t now, invite_info_t& out) {
  std::lock_guard lock{mutex_};
  return verify_locked(token, client_address, now, out, false);
}

void invite_store_t::record_failure(std::string_view client_address, time_point_t now) {
  std::lock_guard lock{mutex_};
  limiter_.record_failure(rate_limit_key(client_address), now);
}

std::pair<admit_status_e, std::string> invite_store_t::admit(std::string_view token,
                                                             std::string_view client_address,
                                                             int host_viewers, int host_allowed,
                                                             time_point_t now) {
  std::lock_guard lock{mutex_};
  auto match = match_locked(token, client_address, now);
  if (auto* status = std::get_if<admit_status_e>(&match)) {
    return {*status, {}};
  }
  auto& invite = invites_[std::get<std::size_t>(match)];
  if (invite.active >= invite.max_viewers) {
    return {admit_status_e::invite_full, {}};
  }
  if (host_viewers >= host_allowed) {
    return {admit_status_e::host_full, {}};
  }
  ++invite.active;
  return {admit_status_e::admitted, invite.id};
}

void invite_store_t::release(std::string_view id) {
  std::lock_guard lock{mutex_};
  auto it = std::find_if(invites_.begin(), invites_.end(), [&](const invite_t& invite) {
    return invite.id == id && invite.active > 0;
  });
  if (it != invites_.end()) {
    --it->active;
  }
}

bool invite_store_t::is_active(std::string_view id, time_point_t now) {
  std::lock_guard lock{mutex_};
  return std::any_of(invites_.begin(), invites_.end(), [&](const invite_t& invite) {
    return invite.id == id && now < invite.expires;
  });
}

} // namespace webrtc_invites
