// The registry's admission, removal, lookups and notification.
#include "guest/guest_session.h"

#include <algorithm>

#include "core/crypto.h"

namespace guest_session {

namespace {

constexpr std::size_t ended_limit = 256;

std::optional<std::string> new_guest_id() {
  const auto bytes = crypto::rand(16);
  if (!bytes) {
    return std::nullopt;
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (const char c : *bytes) {
    const auto byte = static_cast<unsigned char>(c);
    id.push_back(digits[byte >> 4]);
    id.push_back(digits[byte & 0xF]);
  }
  return id;
}

} // namespace

std::string_view to_string(request_result_e result) {
  switch (result) {
  case request_result_e::pending:
    return "pending";
  case request_result_e::rate_limited:
    return "rate_limited";
  case request_result_e::not_admitted:
    return "not_admitted";
  case request_result_e::applied:
    break;
  }
  return "applied";
}

permissions_t effective(const guest_t& guest) {
  return without(guest.permissions, guest.self_off);
}

std::string_view role_name(const guest_t& guest) {
  return preset_name(guest.permissions);
}

guest_t* registry_t::find_locked(const std::string& id) {
  const auto it =
      std::find_if(guests_.begin(), guests_.end(), [&](const guest_t& g) { return g.id == id; });
  return it == guests_.end() ? nullptr : &*it;
}

void registry_t::remember_end_locked(const std::string& id, end_reason_e reason) {
  ended_.emplace_back(id, reason);
  if (ended_.size() > ended_limit) {
    ended_.erase(ended_.begin());
  }
}

bool registry_t::change(const std::string& id, bool admitted_only, bool notifies,
                        const std::function<bool(guest_t&)>& edit) {
  bool changed = false;
  {
    std::lock_guard lg{mutex_};
    auto* guest = find_locked(id);
    if (!guest || (admitted_only && guest->state != state_e::admitted)) {
      return false;
    }
    changed = edit(*guest);
  }
  if (changed && notifies) {
    notify();
  }
  return changed;
}

std::variant<guest_t, add_error_e> registry_t::add(std::string name, std::string invite_id,
                                                   std::string invite_label, std::string remote,
                                                   const permissions_t& permissions, bool approval,
                                                   std::size_t per_invite_limit,
                                                   std::size_t host_limit, time_point_t now,
                                                   std::string cloud_id, ticket_binding_t binding) {
  auto id = new_guest_id();
  if (!id) {
    return add_error_e::no_random_id;
  }
  guest_t guest;
  guest.id = std::move(*id);
  guest.name = std::move(name);
  guest.invite_id = std::move(invite_id);
  guest.invite_label = std::move(invite_label);
  guest.remote = std::move(remote);
  guest.role = level_of(permissions);
  guest.permissions = permissions;
  guest.cloud_id = std::move(cloud_id);
  guest.client_cert_sha256 = std::move(binding.client_cert_sha256);
  guest.owner = binding.owner;
  guest.watch_only = binding.watch_only;
  guest.squad = std::move(binding.squad);
  guest.squad_with = std::move(binding.squad_with);
  guest.clip_auto = binding.clip_auto;
  guest.device_key = std::move(binding.device_key);
  guest.device_name = std::move(binding.device_name);
  guest.state = approval ? state_e::pending : state_e::admitted;
  guest.since = guest.last_seen = guest.media_since = now;
  if (!approval) {
    guest.admitted_at = now;
  }
  {
    std::lock_guard lg{mutex_};
    if (guests_.size() >= host_limit) {
      return add_error_e::too_many_guests;
    }
    const auto same_invite = std::count_if(guests_.begin(), guests_.end(), [&](const guest_t& g) {
      return g.invite_id == guest.invite_id;
    });
    if (static_cast<std::size_t>(same_invite) >= per_invite_limit) {
      return add_error_e::invite_full;
    }
    guests_.push_back(guest);
  }
  notify();
  return guest;
}

bool registry_t::allow(const std::string& id, const std::optional<permissions_t>& permissions,
                       time_point_t now) {
  return change(id, false, true, [&](guest_t& g) {
    if (g.state != state_e::pending) {
      return false;
    }
    g.state = state_e::admitted;
    g.media_since = g.admitted_at = now;
    if (permissions) {
      g.permissions = *permissions;
      g.role = level_of(*permissions);
    }
    return true;
  });
}

std::vector<guest_t> registry_t::allow_all(time_point_t now) {
  std::vector<guest_t> admitted;
  {
    std::lock_guard lg{mutex_};
    for (auto& g : guests_) {
      if (g.state == state_e::pending) {
        g.state = state_e::admitted;
        g.media_since = g.admitted_at = now;
        admitted.push_back(g);
      }
    }
  }
  if (!admitted.empty()) {
    notify();
  }
  return admitted;
}

bool registry_t::remove(const std::string& id, end_reason_e reason) {
  {
    std::lock_guard lg{mutex_};
    const auto it =
        std::find_if(guests_.begin(), guests_.end(), [&](const guest_t& g) { return g.id == id; });
    if (it == guests_.end()) {
      return false;
    }
    remember_end_locked(id, reason);
    guests_.erase(it);
  }
  notify();
  return true;
}

std::vector<guest_t> registry_t::remove_all(state_e state, end_reason_e reason) {
  std::vector<guest_t> removed;
  {
    std::lock_guard lg{mutex_};
    for (auto it = guests_.begin(); it != guests_.end();) {
      if (it->state != state) {
        ++it;
        continue;
      }
      remember_end_locked(it->id, reason);
      removed.push_back(std::move(*it));
      it = guests_.erase(it);
    }
  }
  if (!removed.empty()) {
    notify();
  }
  return removed;
}

std::size_t registry_t::clear(end_reason_e reason) {
  std::size_t count = 0;
  {
    std::lock_guard lg{mutex_};
    for (const auto& g : guests_) {
      remember_end_locked(g.id, reason);
    }
    count = guests_.size();
    guests_.clear();
  }
  if (count) {
    notify();
  }
  return count;
}

std::optional<guest_t> registry_t::by_player(const std::string& player_key) {
  if (player_key.empty()) {
    return std::nullopt;
  }
  std::lock_guard lg{mutex_};
  for (const auto& g : guests_) {
    if (g.state == state_e::admitted && g.player_key == player_key) {
      return g;
    }
  }
  return std::nullopt;
}

std::optional<guest_t> registry_t::get(const std::string& id) {
  std::lock_guard lg{mutex_};
  const auto* guest = find_locked(id);
  return guest ? std::optional{*guest} : std::nullopt;
}

std::optional<end_reason_e> registry_t::end_reason(const std::string& id) {
  std::lock_guard lg{mutex_};
  for (auto it = ended_.rbegin(); it != ended_.rend(); ++it) {
    if (it->first == id) {
      return it->second;
    }
  }
  return std::nullopt;
}

std::vector<guest_t> registry_t::list() {
  std::lock_guard lg{mutex_};
  return guests_;
}

bool registry_t::holds_address(std::string_view address) {
  constexpr std::string_view mapped = "::ffff:";
  if (address.starts_with(mapped) && address.find('.') != std::string_view::npos) {
    address.remove_prefix(mapped.size());
  }
  if (address.empty()) {
    return false;
  }
  std::lock_guard lg{mutex_};
  return std::any_of(guests_.begin(), guests_.end(),
                     [&](const guest_t& g) { return g.remote == address; });
}

int registry_t::pending_joins() {
  std::lock_guard lg{mutex_};
  return static_cast<int>(std::count_if(guests_.begin(), guests_.end(), [](const guest_t& g) {
    return g.state == state_e::pending;
  }));
}

int registry_t::pending_requests() {
  std::lock_guard lg{mutex_};
  return static_cast<int>(std::count_if(guests_.begin(), guests_.end(),
                                        [](const guest_t& g) { return g.request_pending; }));
}

void registry_t::set_pending_listener(pending_listener_t listener) {
  std::lock_guard lg{mutex_};
  pending_listener_ = std::move(listener);
}

void registry_t::set_change_listener(change_listener_t listener) {
  std::lock_guard lg{mutex_};
  change_listener_ = std::move(listener);
}

void registry_t::notify() {
  pending_listener_t pending;
  change_listener_t changed;
  int joins = 0, requests = 0;
  std::string name;
  bool flag = false;
  {
    std::lock_guard lg{mutex_};
    pending = pending_listener_;
    changed = change_listener_;
    for (const auto& g : guests_) {
      if (g.state == state_e::pending) {
        ++joins;
        name = g.name;
        flag = g.watch_only;
      } else if (g.request_pending) {
        ++requests;
        name = g.name;
        flag = false;
      }
    }
  }
  // Listeners may call back into the registry, so they run without its lock.
  if (pending) {
    pending(joins, requests, name, flag);
  }
  if (changed) {
    changed();
  }
}

registry_t& registry() {
  static registry_t instance;
  return instance;
}

void set_pending_listener(pending_listener_t listener) {
  registry().set_pending_listener(std::move(listener));
}

int pending_count() {
  auto& r = registry();
  return r.pending_joins() + r.pending_requests();
}

} // namespace guest_session
