#pragma once
// One packet of the reliable-UDP transport, owned by the player until it is queued on a peer
// (the transport then releases it once it is sent, or acknowledged when reliable), and the
// free flag through which a sender learns that the transport has released it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct _ENetPacket;

namespace gs_enet::packet {

// Packet flags, as the transport reads them.
inline constexpr std::uint32_t flag_reliable = 1u << 0;
inline constexpr std::uint32_t flag_unsequenced = 1u << 1;
inline constexpr std::uint32_t flag_unreliable_fragment = 1u << 3;
// Set by the transport when it releases a packet it has finished sending.
inline constexpr std::uint32_t flag_sent = 1u << 8;

using FreeFlag = std::shared_ptr<std::atomic<bool>>;

// Names a packet the transport holds, for the in-transit test and the free flag. Valid while
// its free flag is not raised, under the lock that serialises its host.
using PacketRef = _ENetPacket*;

class Packet {
public:
  Packet() = default;
  // Copies the bytes.
  static Packet create(std::span<const std::uint8_t> data, std::uint32_t flags);
  // Takes the bytes as the packet's data without copying them.
  static Packet create_owned(std::vector<std::uint8_t> data, std::uint32_t flags);
  // Takes a packet the transport handed out (a received one).
  static Packet adopt(_ENetPacket* packet);

  ~Packet();
  Packet(Packet&& other) noexcept : packet_{other.release()} {}
  Packet& operator=(Packet&& other) noexcept;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  explicit operator bool() const { return packet_ != nullptr; }
  std::span<const std::uint8_t> data() const;
  std::uint32_t flags() const;
  PacketRef ref() const { return packet_; }
  _ENetPacket* release();

private:
  explicit Packet(_ENetPacket* packet) : packet_{packet} {}
  _ENetPacket* packet_ = nullptr;
};

// Registers the flag the transport raises when it releases the packet, replacing (and
// dropping) any flag registered before; no flag only removes the registration. The packet
// must still be alive.
void set_free_flag(PacketRef packet, FreeFlag flag);

} // namespace gs_enet::packet
