// The shared record of the control stream and its send paths: the envelope over reliable
// UDP with the wait until a reliable packet has left, the TCP form of the oldest hosts with
// the reply read in the same exchange, and the extension's own send.
#include <cerrno>
#include <chrono>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>

#include "control_internal.h"
#include "gs_session/control_envelope.h"
#include "kp_types/clock.h"

namespace gs_session::control {

namespace {

using namespace std::chrono_literals;
namespace packet = gs_enet::packet;

thread_local int last_error_value = -1;

constexpr int send_wait_attempts = 10;

// Writes everything: partial writes continue, interrupted ones are retried, a write that
// accepts nothing is an error.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      set_last_error(n < 0 ? errno : -1);
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, std::uint8_t* out, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::recv(fd, out, length, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      set_last_error(n < 0 ? errno : -1);
      return false;
    }
    out += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

void name_thread(const char* name) {
  ::pthread_setname_np(::pthread_self(), name);
}

int os_error() {
  return errno != 0 ? errno : -1;
}

void set_last_error(int error) {
  last_error_value = error != 0 ? error : -1;
}

int Shared::last_error() {
  return last_error_value;
}

Shared::Shared(const ControlSettings& settings, std::shared_ptr<listener::Callbacks> callbacks,
               std::shared_ptr<tallowfen::TallowfenSession> session)
    : now_ms{[] { return kp_types::clock::now_us() / 1000; }}, settings_{settings},
      table_{MessageTable::choose(settings.version)}, callbacks_{std::move(callbacks)},
      session_{std::move(session)} {}

Shared::~Shared() = default;

void Shared::log(std::string_view line) const {
  std::string text{line};
  text += '\n';
  callbacks_->log_message(text);
}

void Shared::report_termination(std::int32_t code) const {
  callbacks_->connection_terminated(code);
}

std::shared_ptr<TcpConnection> Shared::tcp() {
  std::lock_guard lock{tcp_mutex};
  return tcp_connection;
}

bool Shared::send_override_or(OutgoingMessage message, bool& handled) {
  handled = static_cast<bool>(send_override);
  if (!handled) {
    return false;
  }
  const bool ok = send_override(message);
  if (!ok) {
    set_last_error(-1);
  }
  return ok;
}

bool Shared::send_message_tcp(std::uint16_t type, std::span<const std::uint8_t> payload) {
  bool handled = false;
  const bool overridden = send_override_or(
      {OutgoingMessage::Path::Tcp, type, {payload.begin(), payload.end()}}, handled);
  if (handled) {
    return overridden;
  }
  const auto connection = tcp();
  if (!connection) {
    set_last_error(-1);
    return false;
  }
  const auto message = tcp_message(type, payload);
  std::lock_guard exchange{connection->exchange};
  return write_all(connection->socket.fd(), message);
}

bool Shared::send_message_and_discard_reply(std::uint16_t type,
                                            std::span<const std::uint8_t> payload,
                                            std::uint8_t channel) {
  if (major() >= 5) {
    return send_message_enet(type, payload, channel, packet::flag_reliable, false);
  }
  bool handled = false;
  const bool overridden = send_override_or(
      {OutgoingMessage::Path::TcpWithReply, type, {payload.begin(), payload.end()}, channel},
      handled);
  if (handled) {
    return overridden;
  }
  const auto connection = tcp();
  if (!connection) {
    set_last_error(-1);
    return false;
  }
  const auto message = tcp_message(type, payload);
  // The reply is read in the same exchange: another sender's reply is never taken for ours.
  std::lock_guard exchange{connection->exchange};
  const int fd = connection->socket.fd();
  if (!write_all(fd, message)) {
    return false;
  }
  std::uint8_t header[4];
  if (!read_exact(fd, header, sizeof header)) {
    return false;
  }
  std::vector<std::uint8_t> reply(static_cast<std::size_t>(header[2] | (header[3] << 8)));
  return read_exact(fd, reply.data(), reply.size());
}

bool Shared::send_message_enet(std::uint16_t type, std::span<const std::uint8_t> payload,
                               std::uint8_t channel, std::uint32_t flags, bool more_data) {
  bool handled = false;
  const bool overridden = send_override_or({OutgoingMessage::Path::Enet,
                                            type,
                                            {payload.begin(), payload.end()},
                                            channel,
                                            extended() ? flags : packet::flag_reliable,
                                            more_data},
                                           handled);
  if (handled) {
    return overridden;
  }
  std::unique_lock lock{enet_mutex};
  if (!enet || !enet->host) {
    set_last_error(-1);
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (table_.encrypted) {
    auto sealed = encrypt_control_message(sequence++, type, payload, settings_.key,
                                          settings_.encryption_features);
    if (!sealed) {
      log("Failed to encrypt control stream message");
      set_last_error(-1);
      return false;
    }
    bytes = std::move(*sealed);
  } else {
    bytes = plain_message(type, payload);
  }
  auto& host = *enet->host;
  const std::size_t peer = enet->peer;
  const std::uint32_t packet_flags = extended() ? flags : packet::flag_reliable;
  auto p = packet::Packet::create_owned(std::move(bytes), packet_flags);
  auto freed = std::make_shared<std::atomic<bool>>(false);
  packet::set_free_flag(p.ref(), freed);
  const packet::PacketRef ref = p.ref();
  if (extended()) {
    if (channel >= host.peer_channel_count(peer)) {
      channel = 0;
    }
  } else {
    channel = 0;
  }
  auto fail = [&] {
    log("Failed to send ENet control packet");
    set_last_error(-1);
    return false;
  };
  if (host.peer_send(peer, channel, p) != 0) {
    // Never queued: the packet is still ours and goes with `p`.
    return fail();
  }
  if (!more_data) {
    if (host.service(nullptr, 0) < 0) {
      return fail();
    }
    if (packet_flags & packet::flag_reliable) {
      bool left = false;
      for (int attempt = 0; attempt < send_wait_attempts; ++attempt) {
        if (enet == nullptr || !enet->host) {
          return fail();
        }
        auto& h = *enet->host;
        if (h.peer_state(peer) != gs_enet::peer::PeerState::Connected || freed->load() ||
            h.is_packet_sent_waiting_for_ack(peer, ref)) {
          left = true;
          break;
        }
        lock.unlock();
        std::this_thread::sleep_for(1ms);
        lock.lock();
        if (!enet || !enet->host) {
          return fail();
        }
        if (enet->host->service(nullptr, 0) < 0) {
          return fail();
        }
      }
      if (!left) {
        const auto stats = enet->host->peer_stats(peer);
        log("Control message took over 10 ms to send (net latency: " +
            std::to_string(stats.round_trip_time) +
            " ms | packet loss: " + std::to_string(stats.packet_loss / 65536) + "%)");
      }
    }
  }
  if (!freed->load() && enet && enet->host) {
    packet::set_free_flag(ref, nullptr);
  }
  return true;
}

int Shared::tf_send_control_message(std::uint16_t type, std::span<const std::uint8_t> payload,
                                    bool reliable) {
  if (!extended() || session_->mode() == 0 || major() <= 4 || payload.size() > 32767 ||
      stopping()) {
    return -1;
  }
  if (!send_override) {
    std::lock_guard lock{enet_mutex};
    if (!enet || !enet->host) {
      return -1;
    }
  }
  const std::uint32_t flags = reliable ? packet::flag_reliable : packet::flag_unsequenced;
  return send_message_enet(type, payload, 0, flags, false) ? 0 : -2;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Shared::estimated_rtt_info() {
  std::lock_guard lock{enet_mutex};
  if (!enet || !enet->host ||
      enet->host->peer_state(enet->peer) != gs_enet::peer::PeerState::Connected) {
    return std::nullopt;
  }
  const auto stats = enet->host->peer_stats(enet->peer);
  return std::pair{stats.round_trip_time, stats.round_trip_time_variance};
}

bool Shared::is_control_data_in_transit() {
  std::lock_guard lock{enet_mutex};
  return enet && enet->host &&
         enet->host->peer_state(enet->peer) == gs_enet::peer::PeerState::Connected &&
         enet->host->peer_has_data_in_transit(enet->peer);
}

void Shared::flush_input_on_control_stream() {
  if (major() < 5) {
    return;
  }
  std::lock_guard lock{enet_mutex};
  if (enet && enet->host) {
    enet->host->flush();
  }
}

std::optional<kp_types::color::HdrMetadata> Shared::hdr_metadata() {
  if (!extended() || !hdr_mode_.load()) {
    return std::nullopt;
  }
  std::lock_guard lock{hdr_mutex};
  return hdr_metadata_;
}

} // namespace gs_session::control
