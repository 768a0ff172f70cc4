// What the host sends on the control stream: the receive thread that services the
// reliable-UDP host and sorts the messages, the disconnect intercept, the host's requests and
// the thread that delivers them to the listener.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <arpa/inet.h>
#include <poll.h>

#include "control_internal.h"
#include "gs_session/control_envelope.h"
#include "kp_types/clock.h"

namespace gs_session::control {

namespace {

using gs_enet::host::Event;
using gs_enet::host::EventType;
using namespace std::chrono_literals;

constexpr std::uint32_t quiet_with_intercept_ms = 100;
constexpr std::uint32_t quiet_without_intercept_ms = 1000;

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// How long to wait for the socket before servicing again: until the peer's next time-out or
// ping is due. Under the host's lock.
std::uint32_t next_wait_ms(const gs_enet::host::Host& host, std::size_t peer) {
  using gs_enet::host::time_difference;
  using gs_enet::host::time_less;
  const std::uint32_t now = host.service_time();
  const auto t = host.peer_timing(peer);
  const std::uint32_t to_timeout =
      time_less(now, t.next_timeout) ? t.next_timeout - now + 1 : 10;
  if (t.last_send_time != 0 && t.last_receive_time != 0) {
    const std::uint32_t e = std::min(time_difference(t.last_send_time, now),
                                     time_difference(t.last_receive_time, now));
    return e < t.ping_interval ? std::min(t.ping_interval - e, to_timeout) : 0;
  }
  return std::min(t.ping_interval, to_timeout);
}

enum class Step { Continue, End };

// One received message, plain or in its envelope.
Step process_packet(Shared& s, std::span<const std::uint8_t> data) {
  if (data.size() < 2) {
    s.log("Discarding runt control packet: " + std::to_string(data.size()) + " < 2");
    return Step::Continue;
  }
  std::vector<std::uint8_t> opened;
  std::span<const std::uint8_t> message = data;
  if (s.table().encrypted) {
    const std::uint16_t outer = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    if (outer != envelope_type) {
      s.log("Discarding unencrypted packet on encrypted control stream: " + hex(outer, 4));
      return Step::Continue;
    }
    if (data.size() < 8) {
      s.log("Discarding runt encrypted control packet: " + std::to_string(data.size()) + " < 8");
      return Step::Continue;
    }
    auto plain = decrypt_control_message_to_v1(data, s.settings().key,
                                               s.settings().encryption_features);
    if (!plain) {
      s.log("Failed to decrypt control packet of size " + std::to_string(data.size()));
      return Step::Continue;
    }
    opened = std::move(*plain);
    message = opened;
  }
  const auto received =
      receive_v1(s.table(), message, s.extended(), s.frame_stats().last_seen_frame);
  switch (received.kind) {
  case Received::Kind::Hdr:
    if (received.hdr.metadata) {
      std::lock_guard lock{s.hdr_mutex};
      s.hdr_metadata_ = *received.hdr.metadata;
    }
    s.hdr_mode_.store(received.hdr.enabled);
    [[fallthrough]];
  case Received::Kind::Request:
    if (const int rc = s.callback_queue.push(*received.request); rc != 0) {
      s.log("Failed to queue async callback: " + std::to_string(rc));
    }
    return Step::Continue;
  case Received::Kind::Termination: {
    const auto& end = received.end;
    s.log("Server notified termination reason: 0x" +
          hex(end.raw_reason, end.short_form ? 4 : 8));
    {
      std::lock_guard lock{s.enet_mutex};
      if (s.enet && s.enet->host) {
        s.enet->host->peer_disconnect_now(s.enet->peer, 0);
      }
    }
    s.report_termination(end.code);
    return Step::End;
  }
  case Received::Kind::Extension: {
    listener::ListenerSink sink{s.callbacks().listener()};
    s.session().handle_control_message(received.type, received.payload,
                                       kp_types::clock::now_us(), &sink);
    return Step::Continue;
  }
  default:
    return Step::Continue;
  }
}

} // namespace

gs_enet::host::Intercept make_disconnect_intercept(Shared& shared, gs_enet::host::Host& host,
                                                   std::size_t peer,
                                                   const gs_enet::socket::Endpoint& remote) {
  return [&shared, &host, peer, remote](std::span<const std::uint8_t> datagram,
                                        const gs_enet::socket::Endpoint& source) -> int {
    // Only the host's own lone DISCONNECT to this peer: a forged one from elsewhere, or one
    // naming another peer or session, goes to normal processing, which drops it.
    if (datagram.size() != 12 || (datagram[4] & 0x0F) != 4 || !(source == remote)) {
      return 0;
    }
    const std::uint16_t field = static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
    const std::size_t peer_id = field & 0x0FFF;
    const std::uint8_t session = (field >> 12) & 0x3;
    if (peer_id != peer || session != host.peer_incoming_session_id(peer)) {
      return 0;
    }
    shared.log("ENet disconnect event pending");
    shared.disconnect_pending.store(true);
    return 1;
  };
}

int CallbackQueue::push(AsyncCallback request) {
  bool was_empty = false;
  {
    std::lock_guard lock{mutex_};
    if (shut_down_ || draining_) {
      return 1;
    }
    if (queue_.size() >= capacity) {
      return 2;
    }
    was_empty = queue_.empty();
    queue_.push_back(std::move(request));
  }
  if (was_empty) {
    cv_.notify_one();
  }
  return 0;
}

std::optional<AsyncCallback> CallbackQueue::take() {
  std::unique_lock lock{mutex_};
  cv_.wait(lock, [this] { return shut_down_ || draining_ || !queue_.empty(); });
  if (shut_down_ || queue_.empty()) {
    return std::nullopt;
  }
  AsyncCallback request = std::move(queue_.front());
  queue_.pop_front();
  // A later request for the same target makes this one obsolete.
  while (!queue_.empty() && request.superseded_by(queue_.front())) {
    request = std::move(queue_.front());
    queue_.pop_front();
  }
  return request;
}

void CallbackQueue::shut_down() {
  {
    std::lock_guard lock{mutex_};
    shut_down_ = true;
  }
  cv_.notify_all();
}

void CallbackQueue::drain() {
  {
    std::lock_guard lock{mutex_};
    draining_ = true;
  }
  cv_.notify_all();
}

void async_callback_thread(std::shared_ptr<Shared> shared) {
  name_thread("CtrlAsyncCb");
  Shared& s = *shared;
  while (auto request = s.callback_queue.take()) {
    auto& l = s.callbacks().listener();
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, Rumble>) {
            l.rumble(r.controller, r.low_frequency, r.high_frequency);
          } else if constexpr (std::is_same_v<T, TriggerRumble>) {
            l.rumble_triggers(r.controller, r.left, r.right);
          } else if constexpr (std::is_same_v<T, MotionEventState>) {
            l.set_motion_event_state(r.controller, r.motion_type, r.report_rate_hz);
          } else if constexpr (std::is_same_v<T, ControllerLed>) {
            l.set_controller_led(r.controller, r.red, r.green, r.blue);
          } else if constexpr (std::is_same_v<T, HdrModeChange>) {
            l.set_hdr_mode(s.hdr_mode());
          } else {
            l.set_adaptive_triggers(r.controller, r.event_flags, r.left_type, r.right_type,
                                    r.left_effect, r.right_effect);
          }
        },
        request->request);
  }
}

void control_receive_thread(std::shared_ptr<Shared> shared, platform::Socket wake) {
  name_thread("ControlRecv");
  Shared& s = *shared;
  auto& stop = s.stop_flag(ThreadKind::ControlRecv);
  auto failed = [&](int error) {
    s.log("Control stream connection failed: " + std::to_string(error));
    s.report_termination(error);
  };
  while (!stop.load()) {
    Event event;
    int rc = 0;
    std::uint32_t wait = 0;
    // How long the host had been silent when the transport reported the peer gone; taken
    // before servicing, as the transport forgets the peer's times once it drops it.
    std::uint32_t silent_ms = 0;
    {
      std::lock_guard lock{s.enet_mutex};
      if (!s.enet || !s.enet->host) {
        return;
      }
      if (s.callbacks().interrupted()) {
        rc = -1;
        errno = 0;
      } else {
        errno = 0;
        const std::uint32_t heard = s.enet->host->peer_timing(s.enet->peer).last_receive_time;
        rc = s.enet->host->service(&event, 0);
        if (rc == 0 || event.type == EventType::None) {
          wait = next_wait_ms(*s.enet->host, s.enet->peer);
        } else if (event.type == EventType::Disconnect && heard != 0) {
          silent_ms = gs_enet::host::time_difference(heard, s.enet->host->service_time());
        }
      }
    }
    if (rc < 0) {
      failed(os_error());
      return;
    }
    if (rc == 0 || event.type == EventType::None) {
      if (!s.disconnect_pending.load()) {
        pollfd p{wake.fd(), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(wait));
        continue;
      }
      // The host has said it is leaving: give what it sent before a moment, then let its
      // repeated DISCONNECT through, then give up on it.
      const bool intercepting = s.intercept_installed.load();
      const std::uint32_t budget =
          intercepting ? quiet_with_intercept_ms : quiet_without_intercept_ms;
      const auto end = disconnect_clock(s) + std::chrono::milliseconds{budget};
      bool got = false;
      while (!got) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - disconnect_clock(s));
        if (left.count() <= 0) {
          break;
        }
        std::lock_guard lock{s.enet_mutex};
        if (!s.enet || !s.enet->host) {
          return;
        }
        if (s.callbacks().interrupted()) {
          rc = -1;
          errno = 0;
          break;
        }
        errno = 0;
        rc = s.enet->host->service(
            &event, std::min<std::uint32_t>(service_step_ms, static_cast<std::uint32_t>(left.count())));
        if (rc < 0) {
          break;
        }
        got = rc > 0 && event.type != EventType::None;
      }
      if (rc < 0) {
        failed(os_error());
        return;
      }
      if (!got) {
        if (intercepting) {
          std::lock_guard lock{s.enet_mutex};
          if (s.enet && s.enet->host) {
            s.enet->host->set_intercept({});
          }
          s.intercept_installed.store(false);
          continue;
        }
        s.log("Disconnect event timeout expired");
        s.report_termination(termination::unexpected);
        return;
      }
    }
    switch (event.type) {
    case EventType::Disconnect:
      if (silent_ms >= host_silent_ms) {
        s.log("Control stream timed out: nothing from the host for " + std::to_string(silent_ms) + " ms");
        s.report_termination(termination::host_stopped_answering);
        return;
      }
      s.log("Control stream received unexpected disconnect event");
      s.report_termination(termination::unexpected);
      return;
    case EventType::Receive:
      if (process_packet(s, event.packet.data()) == Step::End) {
        return;
      }
      break;
    default:
      break;
    }
  }
}

} // namespace gs_session::control
