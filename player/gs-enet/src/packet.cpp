#include "gs_enet/packet.h"

#include <new>

#include "enet/enet.h"

namespace gs_enet::packet {

namespace {

// What a packet carries besides the transport's fields: the bytes it owns without a copy and
// the flag to raise when the transport frees it.
struct extra_t {
  std::vector<std::uint8_t> owned;
  FreeFlag free_flag;
};

void on_free(ENetPacket* packet) {
  auto* extra = static_cast<extra_t*>(packet->user_data);
  packet->user_data = nullptr;
  if (extra != nullptr && extra->free_flag) {
    extra->free_flag->store(true);
  }
  delete extra;
}

extra_t* extra_of(ENetPacket* packet) {
  if (packet->free_callback != on_free) {
    // A packet the transport made (received data) gets its record on first use.
    packet->user_data = new extra_t{};
    packet->free_callback = on_free;
  }
  return static_cast<extra_t*>(packet->user_data);
}

} // namespace

Packet Packet::create(std::span<const std::uint8_t> data, std::uint32_t flags) {
  ENetPacket* packet = enet_packet_create(data.data(), data.size(), flags);
  if (packet == nullptr) {
    throw std::bad_alloc{};
  }
  packet->user_data = new extra_t{};
  packet->free_callback = on_free;
  return Packet{packet};
}

Packet Packet::create_owned(std::vector<std::uint8_t> data, std::uint32_t flags) {
  auto extra = std::make_unique<extra_t>();
  extra->owned = std::move(data);
  // The transport neither copies nor frees caller-owned bytes; the record frees them with
  // the packet.
  ENetPacket* packet = enet_packet_create(extra->owned.data(), extra->owned.size(),
                                          flags | ENET_PACKET_FLAG_NO_ALLOCATE);
  if (packet == nullptr) {
    throw std::bad_alloc{};
  }
  packet->user_data = extra.release();
  packet->free_callback = on_free;
  return Packet{packet};
}

Packet Packet::adopt(ENetPacket* packet) {
  return Packet{packet};
}

Packet::~Packet() {
  if (packet_ != nullptr && packet_->reference_count == 0) {
    enet_packet_destroy(packet_);
  }
}

Packet& Packet::operator=(Packet&& other) noexcept {
  if (this != &other) {
    Packet old{packet_};
    packet_ = other.release();
  }
  return *this;
}

std::span<const std::uint8_t> Packet::data() const {
  if (packet_ == nullptr || packet_->data == nullptr) {
    return {};
  }
  return {packet_->data, packet_->data_length};
}

std::uint32_t Packet::flags() const {
  return packet_ ? packet_->flags : 0;
}

ENetPacket* Packet::release() {
  ENetPacket* p = packet_;
  packet_ = nullptr;
  return p;
}

void set_free_flag(PacketRef packet, FreeFlag flag) {
  if (packet == nullptr) {
    return;
  }
  extra_of(packet)->free_flag = std::move(flag);
}

} // namespace gs_enet::packet
