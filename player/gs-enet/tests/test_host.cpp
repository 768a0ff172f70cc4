// The player's host on the wire, seen by raw datagrams: its clock, limits, the settings its
// connect carries, the packet free flag and the in-transit test, and the source check that
// keeps a forged datagram from taking the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "endpoint.h"
#include "gs_enet/host.h"
#include "test_support.h"

using namespace gs_enet;
using enet_test::bytes_t;
using enet_test::wire_t;
using gs_enet_test::loopback;

namespace {

// A remote end made of raw datagrams: it answers our connect with a verify-connect of its own
// making, so the test knows the peer and session ids our host uses.
struct raw_remote_t {
  enet_test::raw_socket_t socket;
  std::uint16_t client_port = 0;
  enet_test::wire_datagram_t connect_datagram;
  enet_test::wire_command_t connect;

  // Reads the connect, answers it (our peer then takes session 1 inbound, 2 outbound) and
  // returns the client's peer id.
  bool accept(host::Host& host) {
    std::optional<bytes_t> datagram;
    for (int i = 0; i < 50 && !datagram; ++i) {
      host.service(nullptr, 10);
      datagram = socket.receive(10, &client_port);
    }
    if (!datagram) {
      return false;
    }
    auto decoded = enet_test::decode(*datagram);
    if (!decoded || decoded->commands.empty() || decoded->commands[0].number() != 2) {
      return false;
    }
    connect_datagram = *decoded;
    connect = decoded->commands[0];
    wire_t verify;
    verify.u16(static_cast<std::uint16_t>(connect.field16(4) | 0x8000))
        .u16(1) // to its peer id
        .u8(0x83)
        .u8(0xFF)
        .u16(1) // verify, ack
        .u16(0) // our peer id
        .u8(1)
        .u8(2) // sessions
        .u32(900)
        .u32(65536)
        .u32(connect.field32(16)) // mtu, window, channels
        .u32(0)
        .u32(0) // bandwidths
        .u32(5000)
        .u32(2)
        .u32(2); // throttle
    verify.bytes.insert(verify.bytes.end(), connect.fixed.begin() + 36, connect.fixed.begin() + 40);
    socket.send_to(client_port, verify.bytes);
    return true;
  }

  // A command sent to the client's peer 0, session 1, with a sent time.
  static bytes_t to_client(std::uint8_t command, std::uint8_t channel, std::uint16_t sequence,
                           const bytes_t& body) {
    wire_t w;
    w.u16(0x8000 | (1 << 12)).u16(0x1234).u8(command).u8(channel).u16(sequence).raw(body);
    return w.bytes;
  }
};

host::EventType service_until_event(host::Host& host, host::Event& event, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds{milliseconds};
  while (std::chrono::steady_clock::now() < end) {
    if (host.service(&event, 10) > 0) {
      return event.type;
    }
  }
  return host::EventType::None;
}

} // namespace

TEST(GsEnetHost, ClockStartsAtOneMillion) {
  const auto first = host::time_now();
  EXPECT_GE(first, 1000000u);
  EXPECT_LT(first, 1000000u + 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds{20});
  EXPECT_GE(host::time_now() - first, 20u);
}

TEST(GsEnetHost, PeerLimitAndChannelLimit) {
  EXPECT_TRUE(host::Host::create(false, std::nullopt, 4095, 1, 0, 0));
  EXPECT_FALSE(host::Host::create(false, std::nullopt, 4096, 1, 0, 0));
  // A bind that cannot succeed (an address not on this machine) fails creation.
  EXPECT_FALSE(host::Host::create(false, loopback(0, "192.0.2.1"), 1, 1, 0, 0));
}

// The connect carries the player's settings: MTU 900, window 65536, no bandwidth limits,
// throttle 5000/2/2, the channel count and the connect data, in a datagram with a sent time.
TEST(GsEnetHost, ConnectCarriesThePlayersSettings) {
  for (const std::size_t channels : {std::size_t{48}, std::size_t{1}}) {
    raw_remote_t remote;
    auto host = host::Host::create(false, std::nullopt, 1, 0, 0, 0);
    ASSERT_TRUE(host);
    const auto peer = host->connect(loopback(remote.socket.port()), channels, 0xA1B2C3D4u);
    ASSERT_EQ(peer, 0u);
    EXPECT_EQ(host->peer_state(0), peer::PeerState::Connecting);
    EXPECT_FALSE(host->connect(loopback(remote.socket.port()), channels, 0)) << "no free peer";
    ASSERT_TRUE(remote.accept(*host));
    EXPECT_EQ(remote.connect_datagram.peer_id, 0xFFF);
    EXPECT_TRUE(remote.connect_datagram.has_sent_time);
    const auto& c = remote.connect;
    EXPECT_EQ(c.command, 0x82);
    EXPECT_EQ(c.channel, 0xFF);
    EXPECT_EQ(c.field16(4), 0u);      // our peer id
    EXPECT_EQ(c.field32(8), 900u);    // MTU
    EXPECT_EQ(c.field32(12), 65536u); // window
    EXPECT_EQ(c.field32(16), channels);
    EXPECT_EQ(c.field32(20), 0u);    // incoming bandwidth
    EXPECT_EQ(c.field32(24), 0u);    // outgoing bandwidth
    EXPECT_EQ(c.field32(28), 5000u); // throttle interval
    EXPECT_EQ(c.field32(32), 2u);    // acceleration
    EXPECT_EQ(c.field32(36), 2u);    // deceleration
    EXPECT_EQ(c.field32(44), 0xA1B2C3D4u);

    host::Event event;
    ASSERT_EQ(service_until_event(*host, event, 2000), host::EventType::Connect);
    EXPECT_EQ(event.peer, 0u);
    EXPECT_EQ(event.data, 0u); // a connect this host started
    EXPECT_EQ(host->peer_state(0), peer::PeerState::Connected);
    EXPECT_EQ(host->peer_channel_count(0), channels);
  }
}

// A datagram naming our peer and its session from another address is not the host's: a
// forged disconnect from another IP address, or from a new port of the host's own one, leaves
// the connection up (a disconnect is taken only from the peer's settled address and port).
TEST(GsEnetHost, AForgedDatagramFromAnotherAddressCannotEndTheConnection) {
  raw_remote_t remote;
  auto host = host::Host::create(false, std::nullopt, 1, 0, 0, 0);
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->connect(loopback(remote.socket.port()), 48, 0));
  ASSERT_TRUE(remote.accept(*host));
  host::Event event;
  ASSERT_EQ(service_until_event(*host, event, 2000), host::EventType::Connect);

  const auto disconnect = raw_remote_t::to_client(0x84, 0xFF, 2, wire_t{}.u32(77).bytes);
  enet_test::raw_socket_t forger{"127.0.0.2"};
  forger.send_to(remote.client_port, disconnect);
  EXPECT_EQ(service_until_event(*host, event, 300), host::EventType::None);
  EXPECT_EQ(host->peer_state(0), peer::PeerState::Connected);
  EXPECT_EQ(host->peer_address(0), loopback(remote.socket.port()));

  enet_test::raw_socket_t rebound;
  rebound.send_to(remote.client_port, disconnect);
  EXPECT_EQ(service_until_event(*host, event, 300), host::EventType::None);
  EXPECT_EQ(host->peer_state(0), peer::PeerState::Connected);
}

// A reliable packet with a free flag: transmitted and awaiting its acknowledgement after a
// flush, released (flag raised, sent bit set) once acknowledged.
TEST(GsEnetHost, FreeFlagRisesWhenTheAcknowledgedPacketIsReleased) {
  raw_remote_t remote;
  auto host = host::Host::create(false, std::nullopt, 1, 0, 0, 0);
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->connect(loopback(remote.socket.port()), 2, 0));
  ASSERT_TRUE(remote.accept(*host));
  host::Event event;
  ASSERT_EQ(service_until_event(*host, event, 2000), host::EventType::Connect);
  // Drain the acknowledgement of the verify-connect.
  while (remote.socket.receive(50)) {
  }

  const std::vector<std::uint8_t> bytes(100, 0x42);
  auto packet = packet::Packet::create_owned(bytes, packet::flag_reliable);
  const auto ref = packet.ref();
  auto freed = std::make_shared<std::atomic<bool>>(false);
  packet::set_free_flag(ref, freed);
  ASSERT_EQ(host->peer_send(0, 5, packet), -1) << "channel 5 of 2";
  ASSERT_TRUE(packet) << "a refused packet stays with the caller";
  ASSERT_EQ(host->peer_send(0, 1, packet), 0);
  EXPECT_FALSE(packet);
  EXPECT_FALSE(host->is_packet_sent_waiting_for_ack(0, ref)) << "queued, not yet sent";
  EXPECT_TRUE(host->peer_has_outgoing_commands(0));
  host->flush();
  EXPECT_TRUE(host->is_packet_sent_waiting_for_ack(0, ref));
  EXPECT_TRUE(host->peer_has_data_in_transit(0));
  EXPECT_FALSE(freed->load());

  std::optional<enet_test::wire_command_t> sent;
  std::uint16_t sent_time = 0;
  for (int i = 0; i < 20 && !sent; ++i) {
    const auto datagram = remote.socket.receive(100);
    const auto decoded = datagram ? enet_test::decode(*datagram) : std::nullopt;
    for (const auto& command :
         decoded ? decoded->commands : std::vector<enet_test::wire_command_t>{}) {
      if (command.number() == 6) {
        sent = command;
        sent_time = decoded->sent_time;
      }
    }
  }
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->channel, 1);
  EXPECT_EQ(sent->payload, bytes);
  // Acknowledge it: sequence and the datagram's sent time.
  remote.socket.send_to(remote.client_port,
                        raw_remote_t::to_client(0x01, sent->channel, sent->sequence,
                                                wire_t{}.u16(sent->sequence).u16(sent_time).bytes));
  for (int i = 0; i < 50 && !freed->load(); ++i) {
    host->service(nullptr, 10);
  }
  EXPECT_TRUE(freed->load());
  EXPECT_FALSE(host->peer_has_data_in_transit(0));
}

TEST(GsEnetHost, RegisteringAFreeFlagAgainDropsTheEarlierOne) {
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  {
    auto packet = packet::Packet::create(std::vector<std::uint8_t>(3, 1), 0);
    packet::set_free_flag(packet.ref(), first);
    packet::set_free_flag(packet.ref(), second);
    EXPECT_EQ(first.use_count(), 1) << "the packet no longer holds the first flag";
  }
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());

  auto removed = std::make_shared<std::atomic<bool>>(false);
  {
    auto packet = packet::Packet::create(std::vector<std::uint8_t>(3, 1), 0);
    packet::set_free_flag(packet.ref(), removed);
    packet::set_free_flag(packet.ref(), nullptr);
  }
  EXPECT_FALSE(removed->load());
}
