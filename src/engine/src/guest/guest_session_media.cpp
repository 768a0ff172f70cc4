// The registry's liveness and media facts, and expiry: guests who wait, vanish, get no
// media or idle are let go, and requests the host left unanswered age out.
#include "guest/guest_session.h"

#include <algorithm>

namespace guest_session {

namespace {

using std::chrono::microseconds;

// Limits are exceeded at one microsecond past these.
constexpr microseconds admission_wait{119'999'999};
constexpr microseconds media_wait{29'999'999};
constexpr microseconds request_age{59'999'999};
// Reached at exactly this long without a touch.
constexpr microseconds touch_wait{15'000'000};

bool waits_for_media(const guest_t& g) {
  return g.transport == "pending" || g.transport == "player";
}

// The reason this guest goes now, if it does.
std::optional<end_reason_e> expiry_of(const guest_t& g, time_point_t now, int idle_minutes) {
  const bool admitted = g.state == state_e::admitted;
  if (!admitted && now - g.since > admission_wait) {
    return end_reason_e::expired;
  }
  if (now - g.last_seen >= touch_wait && waits_for_media(g)) {
    return end_reason_e::expired;
  }
  if (admitted && g.transport == "pending" && now - g.media_since > media_wait) {
    return end_reason_e::disconnected;
  }
  if (admitted && idle_minutes > 0 && permissions_mask(g.permissions) != 0) {
    const auto last = std::max(g.admitted_at, g.activity_at);
    if (now - last >= std::chrono::minutes{idle_minutes}) {
      return end_reason_e::idle;
    }
  }
  return std::nullopt;
}

// Ages the guest's unanswered requests; true when one aged.
bool age_requests(guest_t& g, time_point_t now) {
  bool aged = false;
  if (g.request_pending && now - g.request_since > request_age) {
    g.request_pending = false;
    g.request_answer = request_answer_e::expired;
    aged = true;
  }
  if (g.point_draw_pending && now - g.point_draw_asked_at > request_age) {
    g.point_draw_pending = false;
    g.point_draw_answer = request_answer_e::expired;
    aged = true;
  }
  return aged;
}

} // namespace

std::optional<guest_t> registry_t::touch(const std::string& id, time_point_t now) {
  std::lock_guard lg{mutex_};
  auto* guest = find_locked(id);
  if (!guest) {
    return std::nullopt;
  }
  guest->last_seen = now;
  return *guest;
}

void registry_t::set_transport(const std::string& id, std::string transport,
                               std::optional<int> rtt_ms, std::optional<std::string> connection) {
  change(id, false, false, [&](guest_t& g) {
    g.transport = std::move(transport);
    g.rtt_ms = rtt_ms;
    g.connection = std::move(connection);
    return true;
  });
}

void registry_t::record_activity(const std::string& id, activity_e activity, time_point_t now) {
  change(id, false, false, [&](guest_t& g) {
    g.activity = activity;
    g.activity_at = now;
    if (activity == activity_e::mouse) {
      g.pointer_at = now;
    }
    return true;
  });
}

bool registry_t::set_player(const std::string& id, std::string player_name, std::string player_key,
                            std::string player_uuid) {
  return change(id, true, true, [&](guest_t& g) {
    g.player_name = std::move(player_name);
    g.player_key = std::move(player_key);
    g.player_uuid = std::move(player_uuid);
    g.transport = "player";
    g.connection.reset();
    g.rtt_ms.reset();
    return true;
  });
}

bool registry_t::refuse_player(const std::string& id) {
  return change(id, false, true, [](guest_t& g) {
    g.player_refused = true;
    return true;
  });
}

void registry_t::set_stream(const std::string& id, std::optional<stream_info_t> stream) {
  change(id, false, false, [&](guest_t& g) {
    g.stream = std::move(stream);
    return true;
  });
}

void registry_t::set_bitrate(const std::string& id, int kbps) {
  change(id, false, false, [&](guest_t& g) {
    g.bitrate_kbps = kbps;
    return true;
  });
}

void registry_t::media_ended(const std::string& id, time_point_t now) {
  change(id, false, false, [&](guest_t& g) {
    g.transport = "pending";
    g.rtt_ms.reset();
    g.connection.reset();
    g.bitrate_kbps.reset();
    g.stream.reset();
    g.media_since = now;
    return true;
  });
}

bool registry_t::expire(time_point_t now, int idle_minutes) {
  bool changed = false;
  {
    std::lock_guard lg{mutex_};
    for (auto it = guests_.begin(); it != guests_.end();) {
      if (const auto reason = expiry_of(*it, now, idle_minutes)) {
        remember_end_locked(it->id, *reason);
        it = guests_.erase(it);
        changed = true;
        continue;
      }
      changed = age_requests(*it, now) || changed;
      ++it;
    }
  }
  if (changed) {
    notify();
  }
  return changed;
}

} // namespace guest_session
