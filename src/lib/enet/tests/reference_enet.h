#pragma once
// A second, independent implementation of the wire protocol to test against: Debian's ENet
// library, loaded at run time into a private symbol scope so that its functions and ours (same
// unmangled names) never bind to each other. IPv4 only, like that library.
//
// Nothing here includes either library's headers, so test code can use this beside our own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace enet_reference {

enum class event_kind_e { none = 0, connect = 1, disconnect = 2, receive = 3 };

struct event_t {
  event_kind_e kind = event_kind_e::none;
  int peer = -1; // slot index on the reference host
  uint8_t channel = 0;
  uint32_t data = 0;
  uint32_t packet_flags = 0;
  std::vector<uint8_t> payload;
};

// Packet flags; the same values on both implementations.
inline constexpr uint32_t flag_reliable = 1;
inline constexpr uint32_t flag_unsequenced = 2;
inline constexpr uint32_t flag_unreliable_fragment = 8;

// Loads the library once per process. False (with the reason) when it cannot be used.
bool available(std::string* why);

class host_t {
public:
  // A host bound to 127.0.0.1 on a free port (server), or unbound (client) when bind is false.
  static std::unique_ptr<host_t> create(bool bind, size_t peer_count, size_t channel_limit);
  ~host_t();
  host_t(const host_t&) = delete;
  host_t& operator=(const host_t&) = delete;

  uint16_t port() const;
  // MTU offered to peers connected or accepted from now on.
  void set_mtu(uint32_t mtu);
  // Connects to 127.0.0.1:port; returns the peer slot or -1.
  int connect(uint16_t port, size_t channel_count, uint32_t data);
  // 1 event, 0 none, -1 failure; packets are copied into the event and destroyed.
  int service(event_t& event, uint32_t timeout_ms);
  int send(int peer, uint8_t channel, const void* data, size_t length, uint32_t flags);
  void flush();
  void disconnect(int peer, uint32_t data);
  void disconnect_now(int peer, uint32_t data);
  void disconnect_later(int peer, uint32_t data);
  int peer_state(int peer) const;
  uint32_t peer_round_trip_time(int peer) const;
  void peer_timeout(int peer, uint32_t limit, uint32_t minimum, uint32_t maximum);

private:
  struct impl_t;
  explicit host_t(std::unique_ptr<impl_t> impl);
  std::unique_ptr<impl_t> impl_;
};

} // namespace enet_reference
