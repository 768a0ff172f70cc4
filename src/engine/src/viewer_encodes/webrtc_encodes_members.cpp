#include "viewer_encodes/webrtc_encodes_members.h"

#include <algorithm>
#include <utility>

#include "viewer_encodes/webrtc_encodes_packet.h"

namespace webrtc_encodes {

members_t::members_t(safe::mail_raw_t::event_t<bool> idr,
                     safe::mail_raw_t::event_t<input::touch_port_t> touch_port)
    : idr_{std::move(idr)}, touch_port_{std::move(touch_port)} {}

void members_t::share_port(const member_t& member) const {
  if (!member.mail) {
    return;
  }
  member.mail->event<input::touch_port_t>(mail::touch_port)->raise(port_);
  member.mail->event<input::touch_port_t>(mail::coach_view)->raise(port_);
}

void members_t::add(member_t member, steady_time_t now) {
  std::lock_guard lg{mutex_};
  if (port_known_) {
    share_port(member);
  }
  entry_t entry{std::move(member), nullptr};
  if (entry.member.mail) {
    entry.asks_keyframe = entry.member.mail->event<bool>(mail::idr);
  }
  members_.push_back(std::move(entry));
  // A newcomer can only start decoding at a key frame.
  keyframe_wanted_ = true;
  pass_keyframe_request(now);
}

std::size_t members_t::remove(std::string_view id) {
  std::lock_guard lg{mutex_};
  std::erase_if(members_, [id](const entry_t& entry) { return entry.member.id == id; });
  return members_.size();
}

std::size_t members_t::size() const {
  std::lock_guard lg{mutex_};
  return members_.size();
}

layer_stats_t members_t::layer_stats() const {
  std::lock_guard lg{mutex_};
  return stats_;
}

void members_t::pass_keyframe_request(steady_time_t now) {
  if (!keyframe_wanted_) {
    return;
  }
  // One member is served at once; with more, their requests wait for one another.
  const auto hold = members_.size() >= 2 ? std::chrono::nanoseconds{keyframe_hold}
                                         : std::chrono::nanoseconds::zero();
  if (last_keyframe_ && now - *last_keyframe_ < hold) {
    return;
  }
  keyframe_wanted_ = false;
  last_keyframe_ = now;
  idr_->raise(true);
}

void members_t::idle(steady_time_t now) {
  std::lock_guard lg{mutex_};
  pass_keyframe_request(now);
}

std::vector<delivery_t> members_t::route(const video::packet_raw_t& packet, steady_time_t now) {
  std::vector<delivery_t> out;
  std::lock_guard lg{mutex_};
  if (packet.is_idr()) {
    // Every member just got one: requests in the hold after it wait.
    last_keyframe_ = now;
  }
  stats_.add(packet.layer_id, packet.layer_count, packet.data_size(), packet.is_idr());
  if (touch_port_->peek()) {
    if (auto port = touch_port_->pop(std::chrono::milliseconds::zero())) {
      port_ = *port;
      port_known_ = true;
      for (const auto& entry : members_) {
        share_port(entry.member);
      }
    }
  }
  out.reserve(members_.size());
  for (auto& entry : members_) {
    auto& member = entry.member;
    if (entry.asks_keyframe && entry.asks_keyframe->peek()) {
      entry.asks_keyframe->pop(std::chrono::milliseconds::zero());
      keyframe_wanted_ = true;
    }
    const int wanted = member.wanted_layer ? member.wanted_layer->load() : all_layers;
    const bool paused = member.controls && (member.controls->paused.load() & 1) != 0;
    if (const auto previous = webrtc_encodes::route(member.route, wanted, paused, packet)) {
      out.push_back({member.packets, *previous});
    }
  }
  pass_keyframe_request(now);
  return out;
}

std::vector<std::shared_ptr<safe::mail_raw_t>> members_t::mailboxes() const {
  std::lock_guard lg{mutex_};
  std::vector<std::shared_ptr<safe::mail_raw_t>> out;
  out.reserve(members_.size());
  for (const auto& entry : members_) {
    if (entry.member.mail) {
      out.push_back(entry.member.mail);
    }
  }
  return out;
}

void deliver(std::vector<delivery_t>& deliveries, video::packet_t packet) {
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    auto& delivery = deliveries[i];
    // The encoder's own packet goes last, so only the others cost a copy.
    auto out = i + 1 < deliveries.size() ? copy_packet(*packet) : std::move(packet);
    out->fanout_tag = delivery.previous;
    if (delivery.packets) {
      delivery.packets->raise(std::move(out));
    }
  }
}

} // namespace webrtc_encodes
