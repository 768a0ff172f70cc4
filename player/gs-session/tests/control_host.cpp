#include "control_host.h"

#include "gs_session/control_envelope.h"
#include "reference_enet.h"

namespace test {

struct control_host_t::impl_t {
  std::unique_ptr<enet_reference::host_t> host;
  int peer = -1;
};

control_host_t::control_host_t(std::optional<gs_session::crypto::Key> key, std::uint32_t features)
    : key_{key}, features_{features}, impl_{std::make_unique<impl_t>()} {
  std::string why;
  if (!enet_reference::available(&why)) {
    return;
  }
  impl_->host = enet_reference::host_t::create(true, 1, 48);
  if (!impl_->host) {
    return;
  }
  port_ = impl_->host->port();
  thread_ = std::thread{[this] { run(); }};
}

control_host_t::~control_host_t() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::vector<control_packet_t> control_host_t::packets() const {
  std::lock_guard lock{mutex_};
  return packets_;
}

std::vector<control_packet_t> control_host_t::of_type(std::uint16_t type) const {
  std::vector<control_packet_t> out;
  for (auto& p : packets()) {
    if (p.type == type) {
      out.push_back(std::move(p));
    }
  }
  return out;
}

bool control_host_t::wait_for(
    const std::function<bool(const std::vector<control_packet_t>&)>& pred,
    std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred(packets())) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  return true;
}

void control_host_t::post(std::function<void()> action) {
  std::lock_guard lock{mutex_};
  actions_.push_back(std::move(action));
}

void control_host_t::send(std::vector<std::uint8_t> bytes, std::uint8_t channel,
                          std::uint32_t flags) {
  post([this, bytes = std::move(bytes), channel, flags] {
    if (impl_->peer >= 0) {
      impl_->host->send(impl_->peer, channel, bytes.data(), bytes.size(), flags);
      impl_->host->flush();
    }
  });
}

void control_host_t::send_message(std::uint16_t type, std::span<const std::uint8_t> payload,
                                  std::uint8_t channel) {
  std::vector<std::uint8_t> bytes;
  if (key_) {
    auto sealed = gs_session::control::encrypt_control_message(
        sequence_.fetch_add(1), type, payload, *key_, features_, gs_session::control::Direction::Host);
    bytes = std::move(sealed).value_or(std::vector<std::uint8_t>{});
  } else {
    bytes = {static_cast<std::uint8_t>(type & 0xFF), static_cast<std::uint8_t>(type >> 8)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  send(std::move(bytes), channel);
}

void control_host_t::disconnect_now() {
  post([this] {
    if (impl_->peer >= 0) {
      impl_->host->disconnect_now(impl_->peer, 0);
    }
  });
}

void control_host_t::disconnect() {
  post([this] {
    if (impl_->peer >= 0) {
      impl_->host->disconnect(impl_->peer, 0);
    }
  });
}

void control_host_t::disconnect_and_vanish() {
  post([this] {
    if (impl_->peer >= 0) {
      impl_->host->disconnect(impl_->peer, 0);
      impl_->host->flush();
    }
    impl_->host.reset();
  });
}

std::uint64_t control_host_t::steady_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// On the service thread: the pong goes out before the next service.
void control_host_t::answer_clock(const std::vector<std::uint8_t>& ping,
                                  std::uint64_t received_us) {
  std::vector<std::uint8_t> pong{1, 0, ping[2], ping[3], 0, 0, 0, 0};
  pong.insert(pong.end(), ping.begin() + 8, ping.begin() + 16);
  for (const std::uint64_t t : {received_us, steady_us()}) {
    for (int i = 0; i < 8; ++i) {
      pong.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
    }
  }
  std::vector<std::uint8_t> bytes;
  if (key_) {
    bytes = gs_session::control::encrypt_control_message(sequence_.fetch_add(1), 0x5631, pong, *key_,
                                                         features_,
                                                         gs_session::control::Direction::Host)
                .value_or(std::vector<std::uint8_t>{});
  }
  if (!bytes.empty() && impl_->peer >= 0) {
    impl_->host->send(impl_->peer, 0, bytes.data(), bytes.size(), 2);
    impl_->host->flush();
  }
}

void control_host_t::run() {
  while (!stop_) {
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard lock{mutex_};
      actions.swap(actions_);
    }
    for (auto& action : actions) {
      action();
    }
    if (!impl_->host) {
      return;
    }
    auto& host = *impl_->host;
    enet_reference::event_t event;
    if (host.service(event, 1) <= 0) {
      continue;
    }
    const auto received_us = steady_us();
    switch (event.kind) {
    case enet_reference::event_kind_e::connect:
      impl_->peer = event.peer;
      connect_data_ = event.data;
      connected_ = true;
      break;
    case enet_reference::event_kind_e::disconnect:
      disconnected_ = true;
      connected_ = false;
      break;
    case enet_reference::event_kind_e::receive: {
      control_packet_t p;
      p.channel = event.channel;
      p.flags = event.packet_flags;
      p.bytes = event.payload;
      std::optional<std::vector<std::uint8_t>> plain;
      if (key_) {
        plain = gs_session::control::decrypt_control_message_to_v1(
            p.bytes, *key_, features_, gs_session::control::Direction::Player);
      } else {
        plain = p.bytes;
      }
      if (plain && plain->size() >= 2) {
        p.type = static_cast<std::uint16_t>((*plain)[0] | ((*plain)[1] << 8));
        p.payload.assign(plain->begin() + 2, plain->end());
      }
      if (answer_clock_ && p.type == 0x5630 && p.payload.size() >= 16) {
        answer_clock(p.payload, received_us);
      }
      std::lock_guard lock{mutex_};
      packets_.push_back(std::move(p));
      ++packet_count_;
      break;
    }
    default:
      break;
    }
  }
}

} // namespace test
