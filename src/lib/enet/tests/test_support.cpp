#include "test_support.h"

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace enet_test {

ENetAddress make_address(const char* ip, uint16_t port) {
  ENetAddress address{};
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, ip, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    enet_address_set_address(&address, reinterpret_cast<sockaddr*>(&v4), sizeof(v4));
  } else if (inet_pton(AF_INET6, ip, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    enet_address_set_address(&address, reinterpret_cast<sockaddr*>(&v6), sizeof(v6));
  } else {
    throw std::invalid_argument(std::string("not an address: ") + ip);
  }
  return address;
}

uint16_t port_of(const ENetAddress& address) {
  if (address.address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address.address)->sin_port);
}

host_ptr make_server(const char* ip, int family, size_t peers, size_t channel_limit) {
  ENetAddress address = make_address(ip, 0);
  return host_ptr(enet_host_create(family, &address, peers, channel_limit, 0, 0));
}

host_ptr make_client(int family, size_t peers) {
  return host_ptr(enet_host_create(family, nullptr, peers, 0, 0, 0));
}

event_t service(ENetHost* host, uint32_t timeout_ms) {
  ENetEvent raw{};
  event_t event;
  if (enet_host_service(host, &raw, timeout_ms) <= 0) {
    return event;
  }
  event.type = raw.type;
  event.peer = raw.peer;
  event.channel = raw.channel_id;
  event.data = raw.data;
  if (raw.packet != nullptr) {
    event.packet_flags = raw.packet->flags;
    event.payload.assign(raw.packet->data, raw.packet->data + raw.packet->data_length);
    enet_packet_destroy(raw.packet);
  }
  return event;
}

int send_bytes(ENetPeer* peer, uint8_t channel, const bytes_t& payload, uint32_t flags) {
  ENetPacket* packet = enet_packet_create(payload.data(), payload.size(), flags);
  int result = enet_peer_send(peer, channel, packet);
  if (result != 0) {
    enet_packet_destroy(packet);
  }
  return result;
}

bytes_t pattern(size_t size, uint32_t seed) {
  bytes_t data(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return data;
}

raw_socket_t::raw_socket_t(const char* ip) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &address.sin_addr);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot bind a loopback UDP socket");
  }
  socklen_t length = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

raw_socket_t::~raw_socket_t() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

void raw_socket_t::send_to(uint16_t port, const bytes_t& datagram, const char* ip) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
         sizeof(address));
}

std::optional<bytes_t> raw_socket_t::receive(int timeout_ms, uint16_t* from_port) {
  pollfd waiting{fd_, POLLIN, 0};
  if (poll(&waiting, 1, timeout_ms) <= 0) {
    return std::nullopt;
  }
  bytes_t buffer(65536);
  sockaddr_in from{};
  socklen_t length = sizeof(from);
  ssize_t received =
      recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (received < 0) {
    return std::nullopt;
  }
  buffer.resize(static_cast<size_t>(received));
  if (from_port != nullptr) {
    *from_port = ntohs(from.sin_port);
  }
  return buffer;
}

wire_t& wire_t::u8(uint8_t value) {
  bytes.push_back(value);
  return *this;
}

wire_t& wire_t::u16(uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
  return *this;
}

wire_t& wire_t::u32(uint32_t value) {
  u16(static_cast<uint16_t>(value >> 16));
  return u16(static_cast<uint16_t>(value));
}

wire_t& wire_t::raw(const bytes_t& data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  return *this;
}

uint16_t wire_command_t::field16(size_t offset) const {
  return static_cast<uint16_t>(fixed.at(offset - 4) << 8 | fixed.at(offset - 3));
}

uint32_t wire_command_t::field32(size_t offset) const {
  return static_cast<uint32_t>(field16(offset)) << 16 | field16(offset + 2);
}

std::optional<wire_datagram_t> decode(const bytes_t& datagram) {
  // Sizes including the 4-byte header, by command number.
  static constexpr size_t sizes[13] = {0, 8, 48, 44, 8, 4, 6, 8, 24, 8, 12, 16, 24};
  if (datagram.size() < 2) {
    return std::nullopt;
  }
  wire_datagram_t result;
  uint16_t field = static_cast<uint16_t>(datagram[0] << 8 | datagram[1]);
  result.peer_id = field & 0x0FFF;
  result.session = (field >> 12) & 3;
  result.has_sent_time = (field & 0x8000) != 0;
  size_t at = 2;
  if (result.has_sent_time) {
    if (datagram.size() < 4) {
      return std::nullopt;
    }
    result.sent_time = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
    at = 4;
  }
  while (at < datagram.size()) {
    if (datagram.size() - at < 4) {
      return std::nullopt;
    }
    wire_command_t command;
    command.command = datagram[at];
    command.channel = datagram[at + 1];
    command.sequence = static_cast<uint16_t>(datagram[at + 2] << 8 | datagram[at + 3]);
    uint8_t number = command.number();
    if (number == 0 || number > 12 || datagram.size() - at < sizes[number]) {
      return std::nullopt;
    }
    command.fixed.assign(datagram.begin() + static_cast<long>(at) + 4,
                         datagram.begin() + static_cast<long>(at + sizes[number]));
    at += sizes[number];
    size_t payload = 0;
    switch (number) {
    case 6:
      payload = command.field16(4);
      break;
    case 7:
    case 9:
    case 8:
    case 12:
      payload = command.field16(6);
      break;
    default:
      break;
    }
    if (datagram.size() - at < payload) {
      return std::nullopt;
    }
    command.payload.assign(datagram.begin() + static_cast<long>(at),
                           datagram.begin() + static_cast<long>(at + payload));
    at += payload;
    result.commands.push_back(std::move(command));
  }
  return result;
}

loss_relay_t::loss_relay_t(uint16_t server_port, uint32_t seed, unsigned drop_percent)
    : server_port_(server_port), state_(seed ? seed : 1), drop_percent_(drop_percent) {}

bool loss_relay_t::drop_next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_ % 100 < drop_percent_;
}

int loss_relay_t::pump() {
  int handled = 0;
  for (;;) {
    uint16_t from = 0;
    auto datagram = socket_.receive(0, &from);
    if (!datagram) {
      return handled;
    }
    ++handled;
    uint16_t to;
    if (from == server_port_) {
      to = client_port_;
    } else if (client_port_ == 0 || from == client_port_) {
      // The first other sender is the client; strays from other tests are not forwarded.
      client_port_ = from;
      to = server_port_;
    } else {
      continue;
    }
    if (to == 0 || drop_next()) {
      ++dropped_;
      continue;
    }
    ++forwarded_;
    socket_.send_to(to, *datagram);
  }
}

} // namespace enet_test
