// The wire protocol byte by byte against a hand-driven peer: connection set-up, data commands,
// ordering, reassembly, malformed datagrams, acknowledgements, retransmission and time-outs.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace {

using namespace enet_test;

constexpr uint8_t ack_flag = 0x80;

// A hand-driven client of our server, speaking raw datagrams from a loopback socket.
class raw_client_t {
public:
  explicit raw_client_t(ENetHost* host, const char* ip = "127.0.0.1")
      : socket(ip), host_(host), host_port_(port_of(host->address)) {}

  // A datagram header naming the server's slot (or 0xFFF before the handshake).
  wire_t header(bool with_sent_time = true) {
    wire_t wire;
    uint16_t field = connected_ ? static_cast<uint16_t>(server_peer_id | session << 12) : 0xFFF;
    if (with_sent_time) {
      field |= 0x8000;
    }
    wire.u16(field);
    if (with_sent_time) {
      wire.u16(++sent_time);
    }
    return wire;
  }

  static wire_t connect_command(uint32_t channels, uint32_t mtu, uint32_t connect_id,
                                uint32_t data = 0, uint32_t interval = 5000) {
    wire_t wire;
    wire.u8(0x82).u8(0xFF).u16(1);
    wire.u16(0).u8(0xFF).u8(0xFF).u32(mtu).u32(65536).u32(channels).u32(0).u32(0);
    wire.u32(interval).u32(2).u32(2).u32(connect_id).u32(data);
    return wire;
  }

  void send(const wire_t& wire) { socket.send_to(host_port_, wire.bytes); }

  // Services the host until the raw socket has a datagram (or the time is up).
  std::vector<wire_datagram_t> exchange(int budget_ms = 200) {
    std::vector<wire_datagram_t> datagrams;
    for (int i = 0; i < budget_ms / 5; ++i) {
      pump_events(5);
      uint16_t from = 0;
      while (auto bytes = socket.receive(0, &from)) {
        if (from != host_port_) {
          continue; // a stray datagram from another test's host on a reused port
        }
        auto decoded = decode(*bytes);
        EXPECT_TRUE(decoded) << "our host sent a malformed datagram";
        if (decoded) {
          datagrams.push_back(*decoded);
        }
      }
      if (!datagrams.empty()) {
        break;
      }
    }
    return datagrams;
  }

  void pump_events(uint32_t timeout_ms) {
    for (;;) {
      event_t event = service(host_, timeout_ms);
      if (event.type == ENET_EVENT_TYPE_NONE) {
        return;
      }
      events.push_back(std::move(event));
      timeout_ms = 0;
    }
  }

  // Runs the handshake; returns our host's peer.
  ENetPeer* handshake(uint32_t channels = 4) {
    send(header().raw(connect_command(channels, 900, 0x01020304).bytes));
    auto datagrams = exchange();
    if (datagrams.empty() || datagrams[0].commands.empty() ||
        datagrams[0].commands[0].command != 0x83) {
      ADD_FAILURE() << "no verify connect";
      return nullptr;
    }
    const auto& verify = datagrams[0].commands[0];
    server_peer_id = verify.field16(4);
    session = verify.fixed[3]; // the verify's outgoing session id: what we write
    connected_ = true;
    send(header().u8(0x01).u8(0xFF).u16(1).u16(1).u16(datagrams[0].sent_time));
    pump_events(20);
    for (const auto& e : events) {
      if (e.type == ENET_EVENT_TYPE_CONNECT) {
        return e.peer;
      }
    }
    ADD_FAILURE() << "no connect event";
    return nullptr;
  }

  std::vector<bytes_t> received_payloads() const {
    std::vector<bytes_t> payloads;
    for (const auto& e : events) {
      if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        payloads.push_back(e.payload);
      }
    }
    return payloads;
  }

  raw_socket_t socket;
  uint16_t server_peer_id = 0xFFF;
  uint8_t session = 0;
  uint16_t sent_time = 1000;
  std::vector<event_t> events;

private:
  ENetHost* host_;
  uint16_t host_port_;
  bool connected_ = false;
};

wire_t reliable(uint8_t channel, uint16_t sequence, const bytes_t& payload) {
  wire_t wire;
  wire.u8(0x86).u8(channel).u16(sequence).u16(static_cast<uint16_t>(payload.size())).raw(payload);
  return wire;
}

wire_t unreliable(uint8_t channel, uint16_t reliable_sequence, uint16_t sequence,
                  const bytes_t& payload) {
  wire_t wire;
  wire.u8(0x07).u8(channel).u16(reliable_sequence).u16(sequence);
  wire.u16(static_cast<uint16_t>(payload.size())).raw(payload);
  return wire;
}

wire_t unsequenced(uint8_t channel, uint16_t group, const bytes_t& payload) {
  wire_t wire;
  wire.u8(0x49)
      .u8(channel)
      .u16(0)
      .u16(group)
      .u16(static_cast<uint16_t>(payload.size()))
      .raw(payload);
  return wire;
}

wire_t fragment(uint8_t command, uint8_t channel, uint16_t sequence, uint16_t start, uint32_t count,
                uint32_t number, uint32_t total, uint32_t offset, const bytes_t& payload) {
  wire_t wire;
  wire.u8(command).u8(channel).u16(sequence).u16(start).u16(static_cast<uint16_t>(payload.size()));
  wire.u32(count).u32(number).u32(total).u32(offset).raw(payload);
  return wire;
}

bytes_t text(const char* value) {
  return bytes_t(value, value + std::strlen(value));
}

// The next datagram from the given port; others (strays from other tests' hosts on a reused
// port) are skipped.
std::optional<bytes_t> receive_from(raw_socket_t& socket, uint16_t port, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 5) {
    uint16_t from = 0;
    auto bytes = socket.receive(5, &from);
    if (bytes && from == port) {
      return bytes;
    }
  }
  return std::nullopt;
}

uint16_t bound_port(ENetHost* host) {
  ENetAddress bound{};
  enet_socket_get_address(host->socket, &bound);
  return port_of(bound);
}

// The commands of one kind, each reliable sequence number once: the host resends a reliable
// command that this raw client leaves unacknowledged once its round-trip timeout passes, and on
// loopback that can fall within one wait.
std::vector<wire_command_t> first_sends(const std::vector<wire_datagram_t>& datagrams,
                                        uint8_t number) {
  std::vector<wire_command_t> found;
  for (const auto& d : datagrams) {
    for (const auto& c : d.commands) {
      const bool resend = std::any_of(found.begin(), found.end(), [&](const wire_command_t& f) {
        return f.channel == c.channel && f.sequence == c.sequence;
      });
      if (c.number() == number && !resend) {
        found.push_back(c);
      }
    }
  }
  return found;
}

size_t count_commands(const std::vector<wire_datagram_t>& datagrams, uint8_t number) {
  size_t count = 0;
  for (const auto& d : datagrams) {
    for (const auto& c : d.commands) {
      count += c.number() == number ? 1 : 0;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------------------------

TEST(enet_protocol, client_connect_command_bytes_and_verify_checks) {
  struct verify_case_t {
    const char* name;
    uint32_t interval;
    bool same_connect_id;
    bool connects;
  } cases[] = {
      {"matching verify", 5000, true, true},
      {"other throttle interval", 4000, true, false},
      {"other connect id", 5000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw_socket_t server;
    host_ptr client = make_client();
    ENetAddress address = make_address("127.0.0.1", server.port());
    ENetPeer* peer = enet_host_connect(client.get(), &address, 3, 0xAABBCCDD);
    ASSERT_NE(peer, nullptr);
    service(client.get(), 0);
    auto bytes = receive_from(server, bound_port(client.get()), 1000);
    ASSERT_TRUE(bytes);
    auto datagram = decode(*bytes);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->peer_id, 0xFFF);
    EXPECT_EQ(datagram->session, 0);
    EXPECT_TRUE(datagram->has_sent_time);
    ASSERT_EQ(datagram->commands.size(), 1u);
    const auto& connect = datagram->commands[0];
    EXPECT_EQ(connect.command, 0x82);
    EXPECT_EQ(connect.channel, 0xFF);
    EXPECT_EQ(connect.sequence, 1);
    EXPECT_EQ(connect.field16(4), 0);    // our slot
    EXPECT_EQ(connect.fixed[2], 0xFF);   // incoming session id
    EXPECT_EQ(connect.fixed[3], 0xFF);   // outgoing session id
    EXPECT_EQ(connect.field32(8), 900u); // MTU
    EXPECT_EQ(connect.field32(12), 65536u);
    EXPECT_EQ(connect.field32(16), 3u);
    EXPECT_EQ(connect.field32(20), 0u);
    EXPECT_EQ(connect.field32(24), 0u);
    EXPECT_EQ(connect.field32(28), 5000u);
    EXPECT_EQ(connect.field32(32), 2u);
    EXPECT_EQ(connect.field32(36), 2u);
    // The connect ID travels as the bytes it is stored as.
    EXPECT_EQ(std::memcmp(&connect.fixed[36], &peer->connect_id, 4), 0);
    EXPECT_EQ(connect.field32(44), 0xAABBCCDDu);

    bytes_t connect_id(connect.fixed.begin() + 36, connect.fixed.begin() + 40);
    if (!c.same_connect_id) {
      connect_id[0] ^= 0xFF;
    }
    wire_t verify;
    verify.u16(0x8000).u16(77); // names our slot 0, session 0
    verify.u8(0x83).u8(0xFF).u16(1).u16(5).u8(1).u8(2).u32(1400).u32(32768).u32(2);
    verify.u32(0).u32(0).u32(c.interval).u32(2).u32(2).raw(connect_id);
    // The client socket got its port from its first send.
    server.send_to(bound_port(client.get()), verify.bytes);
    event_t event;
    for (int i = 0; i < 40 && event.type == ENET_EVENT_TYPE_NONE; ++i) {
      event = service(client.get(), 5);
    }
    if (c.connects) {
      EXPECT_EQ(event.type, ENET_EVENT_TYPE_CONNECT);
      EXPECT_EQ(peer->outgoing_peer_id, 5);
      EXPECT_EQ(peer->incoming_session_id, 1);
      EXPECT_EQ(peer->outgoing_session_id, 2);
      EXPECT_EQ(peer->channel_count, 2u); // lowered to the verify's
      EXPECT_EQ(peer->mtu, 900u);         // never raised
      EXPECT_EQ(peer->window_size, 32768u);
    } else {
      EXPECT_EQ(event.type, ENET_EVENT_TYPE_DISCONNECT);
      EXPECT_EQ(event.data, 0u);
    }
  }
}

TEST(enet_protocol, server_accepts_connect_with_clamped_mtu_and_channels) {
  struct accept_case_t {
    uint32_t channels;
    uint32_t mtu;
    bool accepted;
    uint32_t expected_channels;
    uint32_t expected_mtu;
  } cases[] = {
      {10, 400, true, 10, 576},    {10, 1400, true, 10, 900}, {1, 900, true, 1, 900},
      {255, 4096, true, 255, 900}, {0, 900, false, 0, 0},     {300, 900, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << c.channels << " mtu " << c.mtu);
    host_ptr server = make_server();
    raw_client_t client(server.get());
    client.send(
        client.header().raw(raw_client_t::connect_command(c.channels, c.mtu, 0x01020304).bytes));
    auto datagrams = client.exchange(c.accepted ? 500 : 60);
    if (!c.accepted) {
      EXPECT_TRUE(datagrams.empty());
      continue;
    }
    ASSERT_EQ(datagrams.size(), 1u);
    ASSERT_EQ(datagrams[0].commands.size(), 1u);
    const auto& verify = datagrams[0].commands[0];
    EXPECT_EQ(datagrams[0].peer_id, 0); // the client's own slot
    EXPECT_EQ(verify.command, 0x83);
    EXPECT_EQ(verify.channel, 0xFF);
    EXPECT_EQ(verify.field32(8), c.expected_mtu);
    EXPECT_EQ(verify.field32(16), c.expected_channels);
    EXPECT_EQ(verify.field32(28), 5000u);
    EXPECT_EQ(verify.fixed[36], 0x01); // connect ID echoed byte for byte
    EXPECT_EQ(verify.fixed[37], 0x02);
    EXPECT_EQ(verify.fixed[38], 0x03);
    EXPECT_EQ(verify.fixed[39], 0x04);
  }
}

TEST(enet_protocol, repeated_connect_and_full_host) {
  host_ptr server = make_server("127.0.0.1", AF_INET, 2);
  raw_client_t first(server.get());
  first.send(first.header().raw(raw_client_t::connect_command(1, 900, 11).bytes));
  EXPECT_EQ(first_sends(first.exchange(), 3).size(), 1u);
  // The same connect again from the same address: ignored.
  first.send(first.header().raw(raw_client_t::connect_command(1, 900, 11).bytes));
  EXPECT_EQ(first_sends(first.exchange(60), 3).size(), 0u);
  // Another connect ID from the same address takes the second slot.
  first.send(first.header().raw(raw_client_t::connect_command(1, 900, 12).bytes));
  auto second = first.exchange();
  ASSERT_EQ(first_sends(second, 3).size(), 1u);
  EXPECT_EQ(second[0].commands[0].field16(4), 1);
  // No slot left for a third client.
  raw_client_t third(server.get());
  third.send(third.header().raw(raw_client_t::connect_command(1, 900, 13).bytes));
  EXPECT_TRUE(third.exchange(60).empty());
}

TEST(enet_protocol, packet_of_872_bytes_fits_one_datagram_873_takes_two_fragments) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(send_bytes(peer, 0, pattern(872, 1), ENET_PACKET_FLAG_RELIABLE), 0);
  const auto sent = client.exchange();
  const auto one = first_sends(sent, 6);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(count_commands(sent, 8), 0u) << "no fragment for 872 bytes";
  EXPECT_EQ(one[0].command, 0x86);
  EXPECT_EQ(one[0].payload, pattern(872, 1));

  ASSERT_EQ(send_bytes(peer, 0, pattern(873, 2), ENET_PACKET_FLAG_RELIABLE), 0);
  std::vector<wire_datagram_t> two;
  for (int i = 0; i < 10 && first_sends(two, 8).size() < 2; ++i) {
    auto more = client.exchange();
    two.insert(two.end(), more.begin(), more.end());
  }
  const auto fragment_commands = first_sends(two, 8);
  ASSERT_EQ(fragment_commands.size(), 2u);
  std::vector<const wire_command_t*> fragments;
  for (const auto& c : fragment_commands) {
    fragments.push_back(&c);
  }
  EXPECT_EQ(fragments[0]->command, 0x88);
  EXPECT_EQ(fragments[0]->field16(4), 2); // start sequence: the first fragment's
  EXPECT_EQ(fragments[0]->sequence, 2);
  EXPECT_EQ(fragments[1]->sequence, 3);
  EXPECT_EQ(fragments[0]->field32(8), 2u);
  EXPECT_EQ(fragments[1]->field32(12), 1u);
  EXPECT_EQ(fragments[0]->field32(16), 873u);
  EXPECT_EQ(fragments[1]->field32(20), 872u);
  EXPECT_EQ(fragments[0]->payload.size(), 872u);
  EXPECT_EQ(fragments[1]->payload.size(), 1u);
}

// Each case sends one hand-made datagram after the handshake and checks what was delivered
// and acknowledged; the host must survive all of them.
TEST(enet_protocol, throttle_drops_whole_unreliable_packets) {
  for (uint32_t throttle : {32u, 0u}) {
    SCOPED_TRACE(testing::Message() << "throttle " << throttle);
    host_ptr server = make_server();
    raw_client_t client(server.get());
    ENetPeer* peer = client.handshake();
    ASSERT_NE(peer, nullptr);
    peer->packet_throttle = throttle;
    ASSERT_EQ(send_bytes(peer, 0, pattern(2000, 5), ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT), 0);
    ASSERT_EQ(send_bytes(peer, 0, text("small"), 0), 0);
    std::vector<wire_datagram_t> out;
    for (int i = 0; i < 4; ++i) {
      auto more = client.exchange(30);
      out.insert(out.end(), more.begin(), more.end());
    }
    // Every fragment of the large packet goes, or none; the counter moves once per packet.
    EXPECT_EQ(count_commands(out, 12), throttle == 32 ? 3u : 0u);
    EXPECT_EQ(count_commands(out, 7), throttle == 32 ? 1u : 0u);
    EXPECT_TRUE(enet_list_empty(&peer->outgoing_commands));
  }
}

TEST(enet_protocol, bandwidth_limits_are_shared_out_and_sent) {
  ENetAddress address = make_address("127.0.0.1", 0);
  host_ptr server(enet_host_create(AF_INET, &address, 2, 0, 100000, 50000));
  ASSERT_TRUE(server);
  raw_client_t client(server.get());
  // The client announces 131072 B/s incoming and 30000 B/s outgoing.
  wire_t connect = raw_client_t::connect_command(1, 900, 7);
  connect.bytes[20] = 0x00; // incoming bandwidth at offset 20 of the command
  connect.bytes[21] = 0x02;
  connect.bytes[22] = 0x00;
  connect.bytes[23] = 0x00;
  connect.bytes[24] = 0x00; // outgoing bandwidth at offset 24: 30000
  connect.bytes[25] = 0x00;
  connect.bytes[26] = 0x75;
  connect.bytes[27] = 0x30;
  client.send(client.header().raw(connect.bytes));
  auto verify = client.exchange();
  ASSERT_EQ(first_sends(verify, 3).size(), 1u);
  // Offered window: (100000 / 65536) * 4096, at most the client's 65536.
  EXPECT_EQ(verify[0].commands[0].field32(12), 4096u);
  EXPECT_EQ(verify[0].commands[0].field32(20), 100000u);
  EXPECT_EQ(verify[0].commands[0].field32(24), 50000u);
  ENetPeer* peer = &server->peers[0];
  // Window toward the peer: min(50000, 131072) / 65536 * 4096, at least 4096.
  EXPECT_EQ(peer->window_size, 4096u);

  client.server_peer_id = verify[0].commands[0].field16(4);
  client.session = verify[0].commands[0].fixed[3];
  wire_t ack;
  ack.u16(static_cast<uint16_t>(0x8000 | client.server_peer_id | client.session << 12));
  ack.u16(2).u8(0x01).u8(0xFF).u16(1).u16(1).u16(verify[0].sent_time);
  client.send(ack);
  client.pump_events(20);
  ASSERT_EQ(peer->state, ENET_PEER_STATE_CONNECTED);

  // A second later the host shares its incoming bandwidth out and tells the peer.
  server->bandwidth_throttle_epoch = enet_time_get() - 1000;
  auto limits = client.exchange(100);
  ASSERT_EQ(first_sends(limits, 10).size(), 1u);
  for (const auto& d : limits) {
    for (const auto& c : d.commands) {
      if (c.number() == 10) {
        EXPECT_EQ(c.command, 0x8A);
        // The peer sends less than its share, so it is granted what it sends.
        EXPECT_EQ(c.field32(4), 30000u);
        EXPECT_EQ(c.field32(8), 50000u);
      }
    }
  }
}

TEST(enet_protocol, malformed_and_unexpected_datagrams) {
  struct malformed_case_t {
    const char* name;
    std::function<bytes_t(raw_client_t&)> datagram;
    std::vector<bytes_t> delivered;
    size_t acknowledgements;
  } cases[] = {
      {"command 13 ends the datagram after earlier commands",
       [](raw_client_t& c) {
         return c.header().raw(reliable(0, 1, text("a")).bytes).u8(0x8D).u8(0).u16(2).u16(0).bytes;
       },
       {text("a")},
       1},
      {"command 0 ends the datagram",
       [](raw_client_t& c) {
         return c.header().u8(0x00).u8(0).u16(0).raw(reliable(0, 1, text("b")).bytes).bytes;
       },
       {},
       0},
      {"data length one byte past the end",
       [](raw_client_t& c) {
         wire_t w = c.header();
         w.u8(0x86).u8(0).u16(1).u16(3).raw(text("ab"));
         return w.bytes;
       },
       {},
       0},
      {"channel beyond the connection's channels",
       [](raw_client_t& c) { return c.header().raw(reliable(9, 1, text("x")).bytes).bytes; },
       {},
       0},
      {"connect inside a datagram that names a peer",
       [](raw_client_t& c) {
         return c.header()
             .raw(raw_client_t::connect_command(1, 900, 99).bytes)
             .raw(reliable(0, 1, text("c")).bytes)
             .bytes;
       },
       {},
       0},
      {"acknowledged command without sent time: handled, not acknowledged, rest ignored",
       [](raw_client_t& c) {
         return c.header(false)
             .raw(reliable(0, 1, text("d")).bytes)
             .raw(reliable(0, 2, text("e")).bytes)
             .bytes;
       },
       {text("d")},
       0},
      {"header only", [](raw_client_t& c) { return c.header(false).bytes; }, {}, 0},
      {"truncated command header",
       [](raw_client_t& c) { return c.header().u8(0x86).u8(0).bytes; },
       {},
       0},
      {"one byte", [](raw_client_t&) { return bytes_t{0x00}; }, {}, 0},
      {"sent-time flag without the sent time",
       [](raw_client_t& c) {
         bytes_t b = c.header(false).bytes;
         b[0] |= 0x80;
         b.push_back(0x01);
         return b;
       },
       {},
       0},
      {"compressed flag without a compressor",
       [](raw_client_t& c) {
         bytes_t b = c.header().raw(reliable(0, 1, text("f")).bytes).bytes;
         b[0] |= 0x40;
         return b;
       },
       {},
       0},
      {"wrong session id",
       [](raw_client_t& c) {
         bytes_t b = c.header().raw(reliable(0, 1, text("g")).bytes).bytes;
         b[0] ^= 0x10;
         return b;
       },
       {},
       0},
      {"unknown peer id",
       [](raw_client_t& c) {
         bytes_t b = c.header().raw(reliable(0, 1, text("h")).bytes).bytes;
         b[1] = 0x77;
         return b;
       },
       {},
       0},
      {"fragment whose offset plus length passes the total",
       [](raw_client_t& c) {
         return c.header().raw(fragment(0x88, 0, 1, 1, 2, 0, 10, 5, text("123456")).bytes).bytes;
       },
       {},
       0},
      {"fragment number not below the count",
       [](raw_client_t& c) {
         return c.header().raw(fragment(0x88, 0, 1, 1, 2, 2, 10, 0, text("1")).bytes).bytes;
       },
       {},
       0},
      {"send fragment with no data",
       [](raw_client_t& c) {
         return c.header().raw(fragment(0x88, 0, 1, 1, 2, 0, 10, 0, {}).bytes).bytes;
       },
       {},
       0},
      {"fragment count above the limit",
       [](raw_client_t& c) {
         return c.header()
             .raw(fragment(0x88, 0, 1, 1, 2000000, 0, 4000000, 0, text("1")).bytes)
             .bytes;
       },
       {},
       0},
      {"ping and data from an unknown peer",
       [](raw_client_t& c) {
         wire_t w;
         w.u16(0x8FFF)
             .u16(++c.sent_time)
             .u8(0x85)
             .u8(0xFF)
             .u16(1)
             .raw(reliable(0, 1, text("i")).bytes);
         return w.bytes;
       },
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_ptr server = make_server();
    raw_client_t client(server.get());
    ENetPeer* peer = client.handshake();
    ASSERT_NE(peer, nullptr);
    uint32_t bytes_before = peer->incoming_data_total;
    bytes_t datagram = c.datagram(client);
    client.send(wire_t{datagram});
    auto replies = client.exchange(60);
    EXPECT_EQ(client.received_payloads(), c.delivered);
    EXPECT_EQ(count_commands(replies, 1), c.acknowledgements);
    EXPECT_EQ(peer->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_EQ(enet_host_check_events(server.get(), nullptr), -1);
    if (std::string(c.name) == "header only") {
      EXPECT_EQ(peer->incoming_data_total, bytes_before + 2);
    }
  }
}

TEST(enet_protocol, reliable_packets_are_ordered_and_delivered_once) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  client.send(client.header().raw(reliable(0, 1, text("one")).bytes));
  client.exchange();
  EXPECT_EQ(client.received_payloads(), (std::vector<bytes_t>{text("one")}));
  client.send(client.header().raw(reliable(0, 3, text("three")).bytes));
  client.exchange();
  EXPECT_EQ(client.received_payloads().size(), 1u);
  client.send(client.header().raw(reliable(0, 2, text("two")).bytes));
  client.exchange();
  client.send(client.header().raw(reliable(0, 2, text("two")).bytes));
  auto replies = client.exchange();
  EXPECT_EQ(count_commands(replies, 1), 1u) << "a duplicate is still acknowledged";
  client.pump_events(10);
  EXPECT_EQ(client.received_payloads(),
            (std::vector<bytes_t>{text("one"), text("two"), text("three")}));
}

TEST(enet_protocol, unreliable_packets_wait_for_their_reliable_and_stale_ones_drop) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  client.send(client.header().raw(unreliable(0, 0, 2, text("u2")).bytes));
  client.exchange(40);
  // Not newer than the last delivered one: dropped.
  client.send(client.header().raw(unreliable(0, 0, 1, text("u1")).bytes));
  client.exchange(40);
  // Depends on reliable 1, which has not arrived yet: it waits.
  client.send(client.header().raw(unreliable(0, 1, 1, text("after")).bytes));
  client.exchange(40);
  EXPECT_EQ(client.received_payloads(), (std::vector<bytes_t>{text("u2")}));
  client.send(client.header().raw(reliable(0, 1, text("r1")).bytes));
  client.exchange(40);
  client.pump_events(10);
  EXPECT_EQ(client.received_payloads(),
            (std::vector<bytes_t>{text("u2"), text("r1"), text("after")}));
}

TEST(enet_protocol, fragments_in_reverse_order_reassemble_once) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  bytes_t whole = pattern(10 * 50, 3);
  for (uint32_t n = 10; n-- > 0;) {
    bytes_t part(whole.begin() + n * 50, whole.begin() + (n + 1) * 50);
    auto w = client.header().raw(
        fragment(0x88, 0, static_cast<uint16_t>(n + 1), 1, 10, n, 500, n * 50, part).bytes);
    client.send(w);
    if (n == 4) {
      client.send(w); // a repeated fragment changes nothing
    }
    client.exchange(20);
  }
  client.pump_events(10);
  ASSERT_EQ(client.received_payloads(), (std::vector<bytes_t>{whole}));
  EXPECT_EQ(peer->channels[0].incoming_reliable_sequence_number, 10);
  EXPECT_EQ(peer->total_waiting_data, 0u);
}

TEST(enet_protocol, fragments_that_leave_a_gap_deliver_zeros_not_stale_memory) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ASSERT_NE(client.handshake(), nullptr);
  client.send(client.header()
                  .raw(fragment(0x88, 0, 1, 1, 2, 0, 100, 0, bytes_t(10, 0xAA)).bytes)
                  .raw(fragment(0x88, 0, 2, 1, 2, 1, 100, 0, bytes_t(10, 0xBB)).bytes));
  client.exchange(40);
  client.pump_events(10);
  auto payloads = client.received_payloads();
  ASSERT_EQ(payloads.size(), 1u);
  bytes_t expected(100, 0);
  std::fill(expected.begin(), expected.begin() + 10, 0xBB);
  EXPECT_EQ(payloads[0], expected);
}

TEST(enet_protocol, unreliable_fragment_may_be_empty) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ASSERT_NE(client.handshake(), nullptr);
  client.send(client.header()
                  .raw(fragment(0x0C, 0, 0, 1, 2, 0, 4, 0, text("abcd")).bytes)
                  .raw(fragment(0x0C, 0, 0, 1, 2, 1, 4, 3, {}).bytes));
  client.exchange(40);
  client.pump_events(10);
  EXPECT_EQ(client.received_payloads(), (std::vector<bytes_t>{text("abcd")}));
}

TEST(enet_protocol, dropped_incomplete_packets_no_longer_count_as_waiting) {
  host_ptr server = make_server();
  server->maximum_waiting_data = 2500;
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  for (uint16_t round = 1; round <= 3; ++round) {
    // Half of a 2000-byte unreliable packet, then a newer complete one: the half is dropped.
    client.send(client.header()
                    .raw(fragment(0x0C, 0, 0, static_cast<uint16_t>(2 * round - 1), 2, 0, 2000, 0,
                                  bytes_t(1000, 1))
                             .bytes)
                    .raw(unreliable(0, 0, static_cast<uint16_t>(2 * round), text("new")).bytes));
    client.exchange(30);
  }
  client.send(client.header().raw(reliable(0, 1, text("still accepted")).bytes));
  client.exchange(40);
  client.pump_events(10);
  auto payloads = client.received_payloads();
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), text("still accepted"));
  EXPECT_EQ(peer->total_waiting_data, 0u);
}

TEST(enet_protocol, unsequenced_groups) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ASSERT_NE(client.handshake(), nullptr);
  client.send(client.header(false).raw(unsequenced(0, 1, text("g1")).bytes));
  client.send(client.header(false).raw(unsequenced(0, 1, text("g1 again")).bytes));
  client.send(client.header(false).raw(unsequenced(0, 40000, text("too far")).bytes));
  client.send(client.header(false).raw(unsequenced(0, 2000, text("new window")).bytes));
  client.send(client.header(false).raw(unsequenced(0, 1, text("old window")).bytes));
  client.exchange(60);
  client.pump_events(10);
  EXPECT_EQ(client.received_payloads(), (std::vector<bytes_t>{text("g1"), text("new window")}));
}

TEST(enet_protocol, forty_acknowledgements_leave_in_two_datagrams) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ASSERT_NE(client.handshake(), nullptr);
  // Forty pings in one datagram (4 bytes each).
  wire_t w = client.header();
  for (uint16_t i = 0; i < 40; ++i) {
    w.u8(0x85).u8(0xFF).u16(static_cast<uint16_t>(2 + i));
  }
  client.send(w);
  std::vector<wire_datagram_t> replies;
  for (int i = 0; i < 10 && count_commands(replies, 1) < 40; ++i) {
    auto more = client.exchange(50);
    replies.insert(replies.end(), more.begin(), more.end());
  }
  EXPECT_EQ(count_commands(replies, 1), 40u);
  size_t with_acks = 0;
  for (const auto& d : replies) {
    EXPECT_LE(d.commands.size(), 32u);
    with_acks += count_commands({d}, 1) > 0 ? 1 : 0;
  }
  EXPECT_EQ(with_acks, 2u);
}

TEST(enet_protocol, disconnect_later_acknowledges_but_drops_received_data) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(send_bytes(peer, 0, text("pending"), ENET_PACKET_FLAG_RELIABLE), 0);
  enet_peer_disconnect_later(peer, 5);
  EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECT_LATER);
  client.send(client.header().raw(reliable(0, 1, text("ignored")).bytes));
  auto replies = client.exchange(60);
  EXPECT_TRUE(client.received_payloads().empty());
  EXPECT_GE(count_commands(replies, 1), 1u);
  // Once the pending packet is acknowledged the disconnect goes out.
  uint16_t sequence = 0;
  uint16_t sent = 0;
  for (const auto& d : replies) {
    for (const auto& c : d.commands) {
      if (c.number() == 6) {
        sequence = c.sequence;
        sent = d.sent_time;
      }
    }
  }
  ASSERT_NE(sequence, 0);
  client.send(client.header().u8(0x01).u8(0).u16(sequence).u16(sequence).u16(sent));
  auto after = client.exchange(100);
  EXPECT_EQ(first_sends(after, 4).size(), 1u);
  EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTING);
}

// Time is driven by hand: the service time is set before each call.
class enet_timing : public ::testing::Test {
protected:
  void at(uint32_t t) { enet_time_set(t); }
  void SetUp() override {
    clock_at_start_ = enet_time_get();
    started_ = std::chrono::steady_clock::now();
  }
  // Puts the clock back where it would be had it never been moved.
  void TearDown() override {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    enet_time_set(clock_at_start_ + static_cast<uint32_t>(elapsed.count()));
  }

private:
  uint32_t clock_at_start_ = 0;
  std::chrono::steady_clock::time_point started_;
};

TEST_F(enet_timing, first_acknowledgement_sets_round_trip_time_and_future_echo_is_ignored) {
  host_ptr client = make_client();
  raw_socket_t server;
  ENetAddress address = make_address("127.0.0.1", server.port());
  ENetPeer* peer = enet_host_connect(client.get(), &address, 1, 0);
  at(50000);
  service(client.get(), 0);
  auto connect_bytes = receive_from(server, bound_port(client.get()), 1000);
  ASSERT_TRUE(connect_bytes);
  auto connect = decode(*connect_bytes);
  ENetAddress bound{};
  enet_socket_get_address(client->socket, &bound);
  // Verify, so the peer is connected and its round trip statistics start.
  wire_t verify;
  verify.u16(0x8000).u16(1).u8(0x83).u8(0xFF).u16(1).u16(0).u8(0).u8(0).u32(900).u32(65536).u32(1);
  verify.u32(0).u32(0).u32(5000).u32(2).u32(2).raw(
      bytes_t(connect->commands[0].fixed.begin() + 36, connect->commands[0].fixed.begin() + 40));
  server.send_to(port_of(bound), verify.bytes);
  usleep(20000);
  at(50010);
  ASSERT_EQ(service(client.get(), 0).type, ENET_EVENT_TYPE_CONNECT);
  ASSERT_EQ(send_bytes(peer, 0, text("x"), ENET_PACKET_FLAG_RELIABLE), 0);
  at(50100);
  service(client.get(), 0);
  wire_datagram_t sent;
  while (auto bytes = receive_from(server, port_of(bound), 100)) {
    auto d = decode(*bytes);
    if (d && count_commands(std::vector<wire_datagram_t>{*d}, 6) == 1) {
      sent = *d;
      break;
    }
  }
  // The clock runs on between setting it and the service reading it: a busy machine adds a
  // millisecond or two, here and below.
  ASSERT_GE(sent.sent_time, 50100 & 0xFFFF);
  ASSERT_LE(sent.sent_time, (50100 + 5) & 0xFFFF);

  // An echo of a time that has not come yet: ignored, nothing changes.
  wire_t future;
  future.u16(0x8000).u16(2).u8(0x01).u8(0).u16(1).u16(1).u16((50100 + 900) & 0xFFFF);
  server.send_to(port_of(bound), future.bytes);
  usleep(20000);
  at(50140);
  service(client.get(), 0);
  EXPECT_EQ(peer->round_trip_time, 500u);
  EXPECT_EQ(enet_list_size(&peer->sent_reliable_commands), 1u);

  wire_t ack;
  ack.u16(0x8000).u16(3).u8(0x01).u8(0).u16(1).u16(1).u16(sent.sent_time);
  server.send_to(port_of(bound), ack.bytes);
  usleep(20000);
  at(50140);
  service(client.get(), 0);
  // The echo of the time sent, read 50140 and a little after.
  const std::uint32_t echo = 50140 - sent.sent_time;
  EXPECT_GE(peer->round_trip_time, echo);
  EXPECT_LE(peer->round_trip_time, echo + 5);
  EXPECT_NEAR(peer->round_trip_time_variance, peer->round_trip_time / 2.0, 1.0);
  EXPECT_TRUE(enet_list_empty(&peer->sent_reliable_commands));
}

TEST_F(enet_timing, retransmission_waits_grow_linearly_until_the_peer_is_lost) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  client.pump_events(0);
  peer->round_trip_time = 100;
  peer->round_trip_time_variance = 0; // base = 100 + min(100, 4) = 104
  ASSERT_EQ(send_bytes(peer, 0, text("never acknowledged"), ENET_PACKET_FLAG_RELIABLE), 0);

  uint32_t now = 1000000;
  at(now);
  service(server.get(), 0);
  const uint32_t first_sent = now;
  std::vector<uint32_t> waits;
  bool lost = false;
  uint32_t lost_at = 0;
  for (int step = 0; step < 200 && !lost; ++step) {
    ASSERT_FALSE(enet_list_empty(&peer->sent_reliable_commands));
    auto* command =
        static_cast<ENetOutgoingCommand*>(enet_list_front(&peer->sent_reliable_commands));
    waits.push_back(command->round_trip_timeout);
    now = command->sent_time + command->round_trip_timeout;
    at(now);
    event_t event = service(server.get(), 0);
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      EXPECT_EQ(event.data, 0u);
      lost = true;
      lost_at = now;
    }
    while (client.socket.receive(0)) {
    }
  }
  ASSERT_TRUE(lost);
  ASSERT_GE(waits.size(), 6u);
  const std::vector<uint32_t> expected_start = {104, 104, 208, 312, 416, 520};
  EXPECT_EQ(std::vector<uint32_t>(waits.begin(), waits.begin() + 6), expected_start);
  // Lost at the first expiry at least 5000 ms after the first transmission, once the command
  // has been sent 6 times or more.
  EXPECT_GE(lost_at - first_sent, 5000u);
  EXPECT_LT(lost_at - first_sent - waits.back(), 5000u);
  EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTED);
}

// A peer gone silent while a reliable packet waits for its retransmission timer must not make
// the service loop spin: the wait is bounded by the timer, not skipped.
TEST(enet_protocol, waiting_for_a_retransmission_does_not_spin) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  peer->round_trip_time = 1000;
  peer->round_trip_time_variance = 0;
  ASSERT_EQ(send_bytes(peer, 0, text("silence"), ENET_PACKET_FLAG_RELIABLE), 0);
  service(server.get(), 0);

  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  ENetEvent event;
  enet_host_service(server.get(), &event, 900);
  getrusage(RUSAGE_THREAD, &after);
  auto cpu_ms = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
  };
  EXPECT_LT(cpu_ms(after) - cpu_ms(before), 150.0);
}

TEST(enet_protocol, service_with_zero_timeout_returns_at_once) {
  host_ptr server = make_server();
  ENetEvent event;
  EXPECT_EQ(enet_host_service(server.get(), &event, 0), 0);
  EXPECT_EQ(event.type, ENET_EVENT_TYPE_NONE);
  EXPECT_EQ(enet_host_check_events(server.get(), &event), 0);
}

// The connection follows a client whose source port changes (a NAT rebinding); datagrams
// naming the connection from another IP address are not taken.
TEST(enet_protocol, source_port_change_is_followed_other_address_is_not) {
  host_ptr server = make_server("0.0.0.0", AF_INET);
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);

  raw_socket_t rebound("127.0.0.1");
  wire_t w = client.header().raw(reliable(0, 1, text("from a new port")).bytes);
  rebound.send_to(port_of(server->address), w.bytes);
  client.pump_events(20);
  EXPECT_EQ(client.received_payloads(), (std::vector<bytes_t>{text("from a new port")}));
  EXPECT_EQ(port_of(peer->address), rebound.port());
  ASSERT_EQ(send_bytes(peer, 0, text("reply"), ENET_PACKET_FLAG_RELIABLE), 0);
  client.pump_events(5);
  bool reply_seen = false;
  while (auto bytes = receive_from(rebound, port_of(server->address), 100)) {
    auto d = decode(*bytes);
    for (const auto& c : d->commands) {
      reply_seen |= c.number() == 6 && c.payload == text("reply");
    }
    if (reply_seen) {
      break;
    }
  }
  EXPECT_TRUE(reply_seen) << "the reply goes to the new port";

  raw_socket_t elsewhere("127.0.0.2");
  elsewhere.send_to(port_of(server->address),
                    client.header().raw(reliable(0, 2, text("hijack")).bytes).bytes);
  client.pump_events(20);
  EXPECT_EQ(client.received_payloads().size(), 1u);
  EXPECT_EQ(port_of(peer->address), rebound.port());
}

wire_t disconnect_command(uint16_t sequence, uint32_t data = 0) {
  wire_t wire;
  wire.u8(0x84).u8(0xFF).u16(sequence).u32(data);
  return wire;
}

size_t count_events(const std::vector<event_t>& events, ENetEventType type) {
  size_t n = 0;
  for (const auto& e : events) {
    n += e.type == type ? 1 : 0;
  }
  return n;
}

// Someone on the player's IP address but another port cannot end its connection with forged
// disconnects, even guessing every slot and session id, nor by first moving the connection
// to its own port; the player's own disconnect still ends it.
TEST(enet_protocol, forged_disconnect_from_another_port_is_not_taken) {
  host_ptr server = make_server("127.0.0.1", AF_INET, 64);
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  client.events.clear();

  raw_socket_t forger("127.0.0.1");
  uint16_t guess_sequence = 1;
  for (uint16_t slot = 0; slot < 256; ++slot) {
    for (uint16_t session = 0; session < 4; ++session) {
      wire_t w;
      w.u16(static_cast<uint16_t>(0x8000 | slot | session << 12)).u16(1);
      forger.send_to(port_of(server->address),
                     w.raw(disconnect_command(guess_sequence++).bytes).bytes);
    }
    client.pump_events(0);
  }
  // A ping first moves the connection to the forger's port; its disconnect right after is
  // still not taken.
  forger.send_to(port_of(server->address), client.header().u8(0x85).u8(0xFF).u16(2).bytes);
  forger.send_to(port_of(server->address), client.header().raw(disconnect_command(3).bytes).bytes);
  client.pump_events(50);
  EXPECT_EQ(count_events(client.events, ENET_EVENT_TYPE_DISCONNECT), 0u);
  EXPECT_EQ(peer->state, ENET_PEER_STATE_CONNECTED);

  // The player's traffic brings the connection back and still flows.
  client.send(client.header().raw(reliable(0, 1, text("still here")).bytes));
  client.pump_events(50);
  EXPECT_EQ(client.received_payloads(), (std::vector<bytes_t>{text("still here")}));
  EXPECT_EQ(port_of(peer->address), client.socket.port());

  // Its own disconnect ends the connection.
  client.send(client.header().raw(disconnect_command(4, 7).bytes));
  client.pump_events(50);
  ASSERT_EQ(count_events(client.events, ENET_EVENT_TYPE_DISCONNECT), 1u);
}

// A real rebinding: the new port carries the traffic at once, and once it has stayed the
// peer's address for a while, a disconnect from it is taken.
TEST(enet_protocol, disconnect_from_a_rebound_port_is_taken_once_it_settled) {
  host_ptr server = make_server("127.0.0.1", AF_INET);
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  client.events.clear();

  raw_socket_t rebound("127.0.0.1");
  rebound.send_to(port_of(server->address),
                  client.header().raw(reliable(0, 1, text("moved")).bytes).bytes);
  client.pump_events(20);
  EXPECT_EQ(client.received_payloads(), (std::vector<bytes_t>{text("moved")}));
  rebound.send_to(port_of(server->address), client.header().raw(disconnect_command(2).bytes).bytes);
  client.pump_events(20);
  EXPECT_EQ(count_events(client.events, ENET_EVENT_TYPE_DISCONNECT), 0u) << "not settled yet";

  // The disconnect is sent again (as a reliable command is) after the address has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds{2200});
  rebound.send_to(port_of(server->address), client.header().raw(disconnect_command(2).bytes).bytes);
  client.pump_events(50);
  EXPECT_EQ(count_events(client.events, ENET_EVENT_TYPE_DISCONNECT), 1u);
}

TEST(enet_protocol, disconnect_gives_one_event_disconnect_now_none) {
  host_ptr server = make_server();
  raw_client_t client(server.get());
  ENetPeer* peer = client.handshake();
  ASSERT_NE(peer, nullptr);
  client.events.clear();
  enet_peer_disconnect(peer, 3);
  auto out = client.exchange();
  ASSERT_EQ(first_sends(out, 4).size(), 1u);
  EXPECT_EQ(out[0].commands[0].command, 0x84);
  EXPECT_EQ(out[0].commands[0].field32(4), 3u);
  client.send(client.header()
                  .u8(0x01)
                  .u8(0xFF)
                  .u16(out[0].commands[0].sequence)
                  .u16(out[0].commands[0].sequence)
                  .u16(out[0].sent_time));
  client.pump_events(20);
  client.pump_events(20);
  ASSERT_EQ(client.events.size(), 1u);
  EXPECT_EQ(client.events[0].type, ENET_EVENT_TYPE_DISCONNECT);

  raw_client_t second(server.get());
  ENetPeer* other = second.handshake();
  ASSERT_NE(other, nullptr);
  second.events.clear();
  enet_peer_disconnect_now(other, 4);
  auto sent = receive_from(second.socket, port_of(server->address), 200);
  ASSERT_TRUE(sent);
  auto decoded = decode(*sent);
  ASSERT_EQ(decoded->commands.size(), 1u);
  EXPECT_EQ(decoded->commands[0].command, 0x44);
  second.pump_events(20);
  EXPECT_TRUE(second.events.empty());
}

// Hosts with the CRC-32 checksum installed on both ends understand each other; a datagram
// whose checksum does not match is dropped.
TEST(enet_protocol, checksum_when_both_ends_install_it) {
  host_ptr server = make_server();
  host_ptr client = make_client();
  server->checksum = enet_crc32;
  client->checksum = enet_crc32;
  ENetAddress address = make_address("127.0.0.1", port_of(server->address));
  ENetPeer* peer = enet_host_connect(client.get(), &address, 1, 0);
  bool server_connected = false, client_connected = false;
  std::vector<bytes_t> received;
  for (int i = 0; i < 400 && received.empty(); ++i) {
    event_t e = service(server.get(), 1);
    server_connected |= e.type == ENET_EVENT_TYPE_CONNECT;
    if (e.type == ENET_EVENT_TYPE_RECEIVE) {
      received.push_back(e.payload);
    }
    event_t c = service(client.get(), 1);
    if (c.type == ENET_EVENT_TYPE_CONNECT) {
      client_connected = true;
      send_bytes(peer, 0, pattern(2000, 4), ENET_PACKET_FLAG_RELIABLE);
    }
  }
  EXPECT_TRUE(server_connected && client_connected);
  EXPECT_EQ(received, (std::vector<bytes_t>{pattern(2000, 4)}));

  // A raw datagram with a wrong checksum for that peer is ignored.
  raw_socket_t raw;
  wire_t w;
  w.u16(static_cast<uint16_t>(0x8000 | peer->outgoing_peer_id | peer->outgoing_session_id << 12));
  w.u16(1).u32(0xDEADBEEF).raw(reliable(0, 2, text("forged")).bytes);
  raw.send_to(port_of(server->address), w.bytes);
  for (int i = 0; i < 10; ++i) {
    event_t e = service(server.get(), 2);
    EXPECT_NE(e.type, ENET_EVENT_TYPE_RECEIVE);
  }
}

} // namespace
