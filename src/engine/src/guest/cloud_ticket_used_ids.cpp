// The guard that lets each guest ticket in once.
#include "guest/cloud_ticket.h"

namespace cloud_ticket {

bool used_ids_t::consume(const std::string& id, time_point_t expires_at,
                         std::chrono::system_clock::time_point now) {
  std::lock_guard lock{mutex_};
  std::erase_if(expiry_, [&](const auto& entry) { return entry.second <= now; });
  if (expiry_.contains(id) || expiry_.size() >= max_entries) {
    return false;
  }
  expiry_.emplace(id, expires_at);
  return true;
}

used_ids_t& used_ids() {
  static used_ids_t guard;
  return guard;
}

} // namespace cloud_ticket
