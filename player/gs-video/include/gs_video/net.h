#pragma once
// The media sockets: a UDP socket bound towards the host with the service class, receive
// buffer and 100 ms receive time-out of the media streams, the receive call that takes
// datagrams only from the host, and the ping loop that keeps the host's port open.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

#include "gs_video/log.h"
#include "kp_types/clock.h"

namespace gs_video::net {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static std::optional<Address> from(const sockaddr* address, socklen_t length);
  int family() const { return storage.ss_family; }
  // The same IP address, whatever the port.
  bool same_host(const Address& other) const;
};

enum class ServiceClass : std::uint8_t { None = 0, Voice = 1, Video = 2 };

// The socket-option call, replaceable so tests can make the system refuse a size.
using SetOption = int (*)(int fd, int level, int name, const void* value, socklen_t length);

struct BindOptions {
  std::optional<Address> local;          // none: the unspecified address of the family
  std::uint64_t receive_buffer_bytes = 0; // 0: leave the system's size
  ServiceClass service_class = ServiceClass::None;
  log::Logger logger;
  SetOption set_option = nullptr; // null: setsockopt
};

// Owns one descriptor.
class UdpSocket {
public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_{fd} {}
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }

private:
  int fd_ = -1;
};

// A socket or the OS error number.
struct BindResult {
  std::optional<UdpSocket> socket;
  int error = 0;
};

BindResult bind_udp_socket(const Address& remote, const BindOptions& options);

// How long one receive call waits for the host: the socket's receive time-out.
inline constexpr std::chrono::milliseconds kReceiveWait{100};

// The clock a receive call's deadline is read on; empty: the raw clock.
using WaitClock = std::function<kp_types::clock::Instant()>;

// Bytes received (0: nothing within the time-out), or -errno. Datagrams from any other
// address than the host's are discarded: the stream is unauthenticated when unencrypted.
// The wait ends kReceiveWait after the call, whatever else arrives in between.
int recv_udp(const UdpSocket& socket, std::span<std::uint8_t> buffer, const Address& host,
             const WaitClock& now = {});

// The ping datagram: the 16 payload bytes and a big-endian sequence number, or "PING" when
// no payload was given or it starts with 0.
struct Ping {
  explicit Ping(const std::optional<std::array<std::uint8_t, 16>>& payload);
  // The next datagram to send; the sequence number grows by one per call, from 1.
  std::span<const std::uint8_t> next();

private:
  std::uint8_t bytes_[20]{};
  std::size_t length_ = 4;
  std::uint32_t sequence_ = 0;
};

// Sends a ping at once and then every 500 ms until stop is set.
void ping_loop(const UdpSocket& socket, const Address& target,
               const std::optional<std::array<std::uint8_t, 16>>& payload,
               const std::atomic<bool>& stop);

} // namespace gs_video::net
