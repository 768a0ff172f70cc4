// Wire compatibility with an independent implementation of the protocol (Debian's ENet
// library) in both roles: our host with its client, its host with our client, directly and
// through a relay that drops datagrams.

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

#include "reference_enet.h"
#include "test_support.h"

namespace {

using namespace enet_test;
using enet_reference::event_kind_e;

struct message_t {
  uint8_t channel;
  uint32_t flags;
  size_t size;
  uint32_t seed;
};

// Reliable packets of every interesting size on several channels, plus unreliable,
// unsequenced and unreliable-fragment packets.
std::vector<message_t> message_matrix(uint32_t seed_base) {
  std::vector<message_t> messages;
  const size_t sizes[] = {0, 1, 100, 872, 873, 1800, 5000, 70000};
  uint32_t seed = seed_base;
  for (uint8_t channel = 0; channel < 4; ++channel) {
    for (size_t size : sizes) {
      messages.push_back({channel, ENET_PACKET_FLAG_RELIABLE, size, seed++});
    }
  }
  messages.push_back({1, 0, 50, seed++});
  messages.push_back({2, ENET_PACKET_FLAG_UNSEQUENCED, 60, seed++});
  messages.push_back({3, ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, 3000, seed++});
  return messages;
}

std::vector<message_t> reliable_only(std::vector<message_t> messages) {
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [](const message_t& m) { return !(m.flags & 1); }),
                 messages.end());
  return messages;
}

struct received_t {
  uint8_t channel;
  uint32_t flags;
  bytes_t payload;
};

// Checks that every message arrived exactly once, reliable ones in order per channel.
void expect_delivered(const std::vector<message_t>& sent, const std::vector<received_t>& received) {
  std::map<uint8_t, std::vector<const received_t*>> by_channel;
  for (const auto& r : received) {
    by_channel[r.channel].push_back(&r);
  }
  std::map<uint8_t, size_t> next_reliable;
  size_t matched = 0;
  for (const auto& message : sent) {
    bytes_t expected = pattern(message.size, message.seed);
    auto& arrivals = by_channel[message.channel];
    auto count = std::count_if(arrivals.begin(), arrivals.end(),
                               [&](const received_t* r) { return r->payload == expected; });
    EXPECT_EQ(count, 1) << "channel " << int(message.channel) << " size " << message.size;
    if (message.flags & ENET_PACKET_FLAG_RELIABLE) {
      // Reliable arrivals of this channel, in arrival order, must follow sending order.
      std::vector<const received_t*> reliable;
      for (auto* r : arrivals) {
        if (r->flags & ENET_PACKET_FLAG_RELIABLE) {
          reliable.push_back(r);
        }
      }
      size_t& index = next_reliable[message.channel];
      ASSERT_LT(index, reliable.size());
      EXPECT_EQ(reliable[index]->payload, expected)
          << "out of order on channel " << int(message.channel);
      ++index;
    }
    matched += static_cast<size_t>(count);
  }
  EXPECT_EQ(matched, received.size());
}

// Drives both hosts (and the relay) from one thread.
class link_t {
public:
  link_t(ENetHost* ours, enet_reference::host_t* theirs, loss_relay_t* relay = nullptr)
      : ours_(ours), theirs_(theirs), relay_(relay) {}

  void step() {
    for (;;) {
      event_t event = service(ours_, 0);
      if (event.type == ENET_EVENT_TYPE_NONE) {
        break;
      }
      our_events.push_back(std::move(event));
    }
    for (;;) {
      enet_reference::event_t event;
      if (theirs_->service(event, 0) <= 0) {
        break;
      }
      their_events.push_back(std::move(event));
    }
    if (relay_ != nullptr) {
      relay_->pump();
    }
    usleep(300);
  }

  bool run_until(const std::function<bool()>& done, int timeout_ms) {
    for (int elapsed = 0; elapsed < timeout_ms * 10 / 3; ++elapsed) {
      if (done()) {
        return true;
      }
      step();
    }
    return done();
  }

  std::vector<received_t> ours_received() const {
    std::vector<received_t> result;
    for (const auto& e : our_events) {
      if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        result.push_back({e.channel, e.packet_flags, e.payload});
      }
    }
    return result;
  }

  std::vector<received_t> theirs_received() const {
    std::vector<received_t> result;
    for (const auto& e : their_events) {
      if (e.kind == event_kind_e::receive) {
        result.push_back({e.channel, e.packet_flags, e.payload});
      }
    }
    return result;
  }

  size_t count_ours(ENetEventType type) const {
    return static_cast<size_t>(std::count_if(our_events.begin(), our_events.end(),
                                             [&](const event_t& e) { return e.type == type; }));
  }
  size_t count_theirs(event_kind_e kind) const {
    return static_cast<size_t>(
        std::count_if(their_events.begin(), their_events.end(),
                      [&](const enet_reference::event_t& e) { return e.kind == kind; }));
  }

  std::vector<event_t> our_events;
  std::vector<enet_reference::event_t> their_events;

private:
  ENetHost* ours_;
  enet_reference::host_t* theirs_;
  loss_relay_t* relay_;
};

class interop : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(enet_reference::available(&why)) << why;
  }
};

// Their client against our server (optionally dual-stack), the full message matrix both ways,
// then a disconnect from their side.
void run_their_client_our_server(const char* bind_ip, int family) {
  host_ptr server = make_server(bind_ip, family, 4);
  ASSERT_TRUE(server);
  auto client = enet_reference::host_t::create(false, 1, 0);
  ASSERT_TRUE(client);
  link_t link(server.get(), client.get());

  int their_peer = client->connect(port_of(server->address), 4, 0xC0FFEE);
  ASSERT_GE(their_peer, 0);
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.count_ours(ENET_EVENT_TYPE_CONNECT) == 1 &&
               link.count_theirs(event_kind_e::connect) == 1;
      },
      10000));
  ENetPeer* our_peer = link.our_events.front().peer;
  EXPECT_EQ(link.our_events.front().data, 0xC0FFEEu);
  EXPECT_EQ(our_peer->channel_count, 4u);
  EXPECT_EQ(our_peer->mtu, 900u);

  auto to_us = message_matrix(100);
  auto to_them = message_matrix(500);
  for (const auto& m : to_us) {
    ASSERT_EQ(client->send(their_peer, m.channel, pattern(m.size, m.seed).data(), m.size, m.flags),
              0);
  }
  for (const auto& m : to_them) {
    ASSERT_EQ(send_bytes(our_peer, m.channel, pattern(m.size, m.seed), m.flags), 0);
  }
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.ours_received().size() == to_us.size() &&
               link.theirs_received().size() == to_them.size();
      },
      20000))
      << "ours " << link.ours_received().size() << " theirs " << link.theirs_received().size();
  expect_delivered(to_us, link.ours_received());
  expect_delivered(to_them, link.theirs_received());

  client->disconnect(their_peer, 77);
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.count_ours(ENET_EVENT_TYPE_DISCONNECT) == 1 &&
               link.count_theirs(event_kind_e::disconnect) == 1;
      },
      10000));
  auto disconnect = std::find_if(link.our_events.begin(), link.our_events.end(),
                                 [](auto& e) { return e.type == ENET_EVENT_TYPE_DISCONNECT; });
  EXPECT_EQ(disconnect->data, 77u);
  EXPECT_EQ(our_peer->state, ENET_PEER_STATE_DISCONNECTED);
}

TEST_F(interop, their_client_our_ipv4_server) {
  run_their_client_our_server("127.0.0.1", AF_INET);
}

// A dual-stack server bound to the wildcard: the IPv4 client appears v4-mapped and every
// reply names the local address it wrote to.
TEST_F(interop, their_client_our_dual_stack_server) {
  host_ptr probe = make_server("::", AF_INET6, 1);
  if (!probe) {
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  probe.reset();
  run_their_client_our_server("::", AF_INET6);
}

TEST_F(interop, our_client_their_server) {
  auto server = enet_reference::host_t::create(true, 4, 0);
  ASSERT_TRUE(server);
  host_ptr client = make_client();
  ASSERT_TRUE(client);
  link_t link(client.get(), server.get());

  ENetAddress address = make_address("127.0.0.1", server->port());
  ENetPeer* our_peer = enet_host_connect(client.get(), &address, 4, 0xBEEF);
  ASSERT_NE(our_peer, nullptr);
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.count_ours(ENET_EVENT_TYPE_CONNECT) == 1 &&
               link.count_theirs(event_kind_e::connect) == 1;
      },
      10000));
  const auto& their_connect = link.their_events.front();
  EXPECT_EQ(their_connect.data, 0xBEEFu);
  int their_peer = their_connect.peer;
  EXPECT_EQ(our_peer->mtu, 900u);

  auto to_us = message_matrix(900);
  auto to_them = message_matrix(1300);
  for (const auto& m : to_them) {
    ASSERT_EQ(send_bytes(our_peer, m.channel, pattern(m.size, m.seed), m.flags), 0);
  }
  for (const auto& m : to_us) {
    ASSERT_EQ(server->send(their_peer, m.channel, pattern(m.size, m.seed).data(), m.size, m.flags),
              0);
  }
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.ours_received().size() == to_us.size() &&
               link.theirs_received().size() == to_them.size();
      },
      20000))
      << "ours " << link.ours_received().size() << " theirs " << link.theirs_received().size();
  expect_delivered(to_us, link.ours_received());
  expect_delivered(to_them, link.theirs_received());
  EXPECT_GT(our_peer->round_trip_time, 0u);

  enet_peer_disconnect(our_peer, 0x5151);
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.count_ours(ENET_EVENT_TYPE_DISCONNECT) == 1 &&
               link.count_theirs(event_kind_e::disconnect) == 1;
      },
      10000));
  auto their_disconnect = std::find_if(link.their_events.begin(), link.their_events.end(),
                                       [](auto& e) { return e.kind == event_kind_e::disconnect; });
  EXPECT_EQ(their_disconnect->data, 0x5151u);
}

// Their side learns of an immediate disconnect without an acknowledgement round.
TEST_F(interop, disconnect_now_reaches_their_side) {
  auto server = enet_reference::host_t::create(true, 2, 0);
  ASSERT_TRUE(server);
  host_ptr client = make_client();
  link_t link(client.get(), server.get());
  ENetAddress address = make_address("127.0.0.1", server->port());
  ENetPeer* our_peer = enet_host_connect(client.get(), &address, 1, 0);
  ASSERT_TRUE(link.run_until([&] { return link.count_theirs(event_kind_e::connect) == 1; }, 10000));
  ASSERT_TRUE(link.run_until([&] { return link.count_ours(ENET_EVENT_TYPE_CONNECT) == 1; }, 10000));

  enet_peer_disconnect_now(our_peer, 9);
  EXPECT_EQ(our_peer->state, ENET_PEER_STATE_DISCONNECTED);
  ASSERT_TRUE(
      link.run_until([&] { return link.count_theirs(event_kind_e::disconnect) == 1; }, 10000));
  EXPECT_EQ(link.count_ours(ENET_EVENT_TYPE_DISCONNECT), 0u);
}

// Reliable traffic through a relay that drops a fixed pattern of datagrams in both directions:
// every packet still arrives once and in order, on both implementations' receiving side.
void run_lossy(bool our_side_is_server) {
  std::unique_ptr<enet_reference::host_t> theirs;
  host_ptr ours;
  std::unique_ptr<loss_relay_t> relay;
  if (our_side_is_server) {
    ours = make_server("127.0.0.1", AF_INET, 2);
    theirs = enet_reference::host_t::create(false, 1, 0);
    relay = std::make_unique<loss_relay_t>(port_of(ours->address), 20240601, 15);
  } else {
    theirs = enet_reference::host_t::create(true, 2, 0);
    ours = make_client();
    relay = std::make_unique<loss_relay_t>(theirs->port(), 7, 15);
  }
  ASSERT_TRUE(ours && theirs);
  link_t link(ours.get(), theirs.get(), relay.get());

  ENetPeer* our_peer = nullptr;
  int their_peer = -1;
  if (our_side_is_server) {
    their_peer = theirs->connect(relay->port(), 2, 1);
  } else {
    ENetAddress address = make_address("127.0.0.1", relay->port());
    our_peer = enet_host_connect(ours.get(), &address, 2, 1);
  }
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.count_ours(ENET_EVENT_TYPE_CONNECT) == 1 &&
               link.count_theirs(event_kind_e::connect) == 1;
      },
      30000));
  our_peer = link.our_events.front().peer;
  their_peer = link.their_events.front().peer;

  std::vector<message_t> to_us, to_them;
  for (uint32_t i = 0; i < 40; ++i) {
    size_t size = (i % 5 == 0) ? 2500 : 40 + i * 7;
    to_us.push_back({static_cast<uint8_t>(i % 2), ENET_PACKET_FLAG_RELIABLE, size, 3000 + i});
    to_them.push_back({static_cast<uint8_t>(i % 2), ENET_PACKET_FLAG_RELIABLE, size, 4000 + i});
  }
  for (const auto& m : to_us) {
    ASSERT_EQ(theirs->send(their_peer, m.channel, pattern(m.size, m.seed).data(), m.size, m.flags),
              0);
  }
  for (const auto& m : to_them) {
    ASSERT_EQ(send_bytes(our_peer, m.channel, pattern(m.size, m.seed), m.flags), 0);
  }
  ASSERT_TRUE(link.run_until(
      [&] {
        return link.ours_received().size() == to_us.size() &&
               link.theirs_received().size() == to_them.size();
      },
      60000))
      << "ours " << link.ours_received().size() << " theirs " << link.theirs_received().size();
  EXPECT_GT(relay->dropped(), 0u);
  expect_delivered(reliable_only(to_us), link.ours_received());
  expect_delivered(reliable_only(to_them), link.theirs_received());
  EXPECT_GT(our_peer->packets_lost + our_peer->packet_loss, 0u);
}

TEST_F(interop, lossy_link_our_server) {
  run_lossy(true);
}
TEST_F(interop, lossy_link_our_client) {
  run_lossy(false);
}

} // namespace
