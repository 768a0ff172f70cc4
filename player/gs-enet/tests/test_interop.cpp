// The player's host against Debian's implementation of the protocol as the remote host:
// connect with the control stream's 48 channels or the RTSP exchange's 1, fragmented packets
// both ways, loss through a dropping relay, the control peer's time-out and disconnects.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "endpoint.h"
#include "enet/enet.h"
#include "gs_enet/host.h"
#include "reference_enet.h"
#include "test_support.h"

using namespace gs_enet;
using enet_reference::event_kind_e;
using gs_enet_test::loopback;
using Clock = std::chrono::steady_clock;

namespace {

class GsEnetInterop : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_FAIL() << "Debian's libenet is not usable: " << why;
    }
    remote = enet_reference::host_t::create(true, 4, 255);
    ASSERT_TRUE(remote);
    local = host::Host::create(false, std::nullopt, 1, 0, 0, 0);
    ASSERT_TRUE(local);
  }

  // Services both hosts (and a pump) until `done` holds or the time runs out.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                 const std::function<void()>& pump = {}) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (pump) {
        pump();
      }
      host::Event event;
      while (local->service(&event, 1) > 0) {
        local_events.push_back(std::move(event));
      }
      enet_reference::event_t r;
      while (remote->service(r, 1) > 0) {
        remote_events.push_back(r);
      }
      if (done()) {
        return true;
      }
    }
    return done();
  }

  // Connects our peer to the remote (directly or to another port) and waits for both ends.
  void connect(std::size_t channels, std::uint32_t data, std::uint16_t port = 0) {
    ASSERT_EQ(local->connect(loopback(port ? port : remote->port()), channels, data), 0u);
    ASSERT_TRUE(run_until(
        [&] { return has_local(host::EventType::Connect) && has_remote(event_kind_e::connect); },
        std::chrono::seconds{10}, pump_));
  }

  bool has_local(host::EventType type) const {
    for (const auto& e : local_events) {
      if (e.type == type) {
        return true;
      }
    }
    return false;
  }
  bool has_remote(event_kind_e kind) const {
    for (const auto& e : remote_events) {
      if (e.kind == kind) {
        return true;
      }
    }
    return false;
  }
  const enet_reference::event_t* remote_event(event_kind_e kind) const {
    for (const auto& e : remote_events) {
      if (e.kind == kind) {
        return &e;
      }
    }
    return nullptr;
  }
  int remote_peer() const { return remote_event(event_kind_e::connect)->peer; }

  std::unique_ptr<enet_reference::host_t> remote;
  std::unique_ptr<host::Host> local;
  std::vector<host::Event> local_events;
  std::vector<enet_reference::event_t> remote_events;
  std::function<void()> pump_;
};

std::vector<std::uint8_t> payload_of(std::size_t size, std::uint32_t seed) {
  return enet_test::pattern(size, seed);
}

} // namespace

TEST_F(GsEnetInterop, ConnectWithChannelsAndConnectData) {
  connect(48, 0x1234ABCDu);
  const auto* accepted = remote_event(event_kind_e::connect);
  EXPECT_EQ(accepted->data, 0x1234ABCDu);
  EXPECT_EQ(local->peer_channel_count(0), 48u);
  EXPECT_EQ(local->peer_state(0), peer::PeerState::Connected);

  // 48 channels: the last one carries data, one past it is refused.
  auto packet = packet::Packet::create(payload_of(10, 1), packet::flag_reliable);
  EXPECT_EQ(local->peer_send(0, 48, packet), -1);
  EXPECT_EQ(local->peer_send(0, 47, packet), 0);
  ASSERT_TRUE(
      run_until([&] { return has_remote(event_kind_e::receive); }, std::chrono::seconds{5}));
  EXPECT_EQ(remote_event(event_kind_e::receive)->channel, 47);
}

TEST_F(GsEnetInterop, TheRtspExchangeUsesOneChannel) {
  connect(1, 0);
  EXPECT_EQ(remote_event(event_kind_e::connect)->data, 0u);
  auto packet = packet::Packet::create(payload_of(10, 1), packet::flag_reliable);
  EXPECT_EQ(local->peer_send(0, 1, packet), -1);
  EXPECT_EQ(local->peer_send(0, 0, packet), 0);
}

// Packets longer than one datagram go as 872-byte fragments and arrive whole, both ways.
TEST_F(GsEnetInterop, FragmentsBothWays) {
  connect(2, 0);
  const std::size_t sizes[] = {872, 873, 1000, 5000, 70000};
  std::uint32_t seed = 10;
  for (const auto size : sizes) {
    auto packet = packet::Packet::create(payload_of(size, seed++), packet::flag_reliable);
    ASSERT_EQ(local->peer_send(0, 1, packet), 0);
    ASSERT_EQ(remote->send(remote_peer(), 0, payload_of(size, seed).data(), size,
                           enet_reference::flag_reliable),
              0);
    ++seed;
  }
  auto count_remote = [&] {
    return std::count_if(remote_events.begin(), remote_events.end(),
                         [](const auto& e) { return e.kind == event_kind_e::receive; });
  };
  auto count_local = [&] {
    return std::count_if(local_events.begin(), local_events.end(),
                         [](const auto& e) { return e.type == host::EventType::Receive; });
  };
  ASSERT_TRUE(run_until([&] { return count_remote() == 5 && count_local() == 5; },
                        std::chrono::seconds{10}));
  seed = 10;
  std::size_t r = 0;
  std::size_t l = 0;
  for (const auto size : sizes) {
    while (remote_events[r].kind != event_kind_e::receive) {
      ++r;
    }
    EXPECT_EQ(remote_events[r].payload, payload_of(size, seed++)) << size;
    EXPECT_EQ(remote_events[r++].channel, 1);
    while (local_events[l].type != host::EventType::Receive) {
      ++l;
    }
    const auto data = local_events[l++].packet.data();
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), payload_of(size, seed++))
        << size;
  }
}

// A relay that drops a quarter of the datagrams each way: reliable packets still arrive, once
// each and in order.
TEST_F(GsEnetInterop, ReliablePacketsSurviveLoss) {
  enet_test::loss_relay_t relay{remote->port(), 7, 25};
  pump_ = [&] { relay.pump(); };
  connect(2, 0, relay.port());
  constexpr int count = 40;
  for (int i = 0; i < count; ++i) {
    auto packet = packet::Packet::create(
        payload_of(static_cast<std::size_t>(50 + i * 60), static_cast<std::uint32_t>(i)),
        packet::flag_reliable);
    ASSERT_EQ(local->peer_send(0, 0, packet), 0);
  }
  auto received = [&] {
    return std::count_if(remote_events.begin(), remote_events.end(),
                         [](const auto& e) { return e.kind == event_kind_e::receive; });
  };
  ASSERT_TRUE(run_until([&] { return received() == count; }, std::chrono::seconds{30}, pump_));
  EXPECT_GT(relay.dropped(), 0u);
  int i = 0;
  for (const auto& e : remote_events) {
    if (e.kind == event_kind_e::receive) {
      EXPECT_EQ(e.payload,
                payload_of(static_cast<std::size_t>(50 + i * 60), static_cast<std::uint32_t>(i)))
          << i;
      ++i;
    }
  }
}

// The control stream's peer settings (limit 2, 10 s): a host that falls silent is dropped
// once 10 s have passed since the first unacknowledged send, with a disconnect of data 0.
TEST_F(GsEnetInterop, TheControlPeerTimesOutAfterTenSeconds) {
  connect(48, 0);
  local->peer_timeout(0, 2, 10000, 10000);
  auto packet = packet::Packet::create(payload_of(20, 3), packet::flag_reliable);
  ASSERT_EQ(local->peer_send(0, 0, packet), 0);
  local->flush();
  const auto silent_from = host::time_now();
  const auto silent_for = [&] {
    return std::chrono::milliseconds{host::time_difference(host::time_now(), silent_from)};
  };
  // The remote is no longer serviced: nothing is acknowledged. The transport clock is moved
  // on 10 ms a step rather than waited for.
  host::Event event;
  while (silent_for() < std::chrono::seconds{25}) {
    if (local->service(&event, 0) > 0 && event.type == host::EventType::Disconnect) {
      break;
    }
    enet_time_set(enet_time_get() + 10);
  }
  const auto elapsed = silent_for();
  ASSERT_EQ(event.type, host::EventType::Disconnect);
  EXPECT_EQ(event.data, 0u);
  EXPECT_GE(elapsed, std::chrono::milliseconds{9900});
  EXPECT_LT(elapsed, std::chrono::seconds{20});
  EXPECT_EQ(local->peer_state(0), peer::PeerState::Disconnected);
}

TEST_F(GsEnetInterop, DisconnectsCarryTheirDataBothWays) {
  connect(1, 0);
  local->peer_disconnect(0, 7);
  ASSERT_TRUE(run_until(
      [&] {
        return has_local(host::EventType::Disconnect) && has_remote(event_kind_e::disconnect);
      },
      std::chrono::seconds{5}));
  EXPECT_EQ(remote_event(event_kind_e::disconnect)->data, 7u);

  local_events.clear();
  remote_events.clear();
  connect(1, 0);
  remote->disconnect(remote_peer(), 9);
  // The remote resends its disconnect until our acknowledgement reaches it, and a copy that
  // reaches our next attempt on the same peer ends that attempt: wait for the remote's own end
  // of it, then take the copies already sent.
  ASSERT_TRUE(run_until(
      [&] {
        return has_local(host::EventType::Disconnect) && has_remote(event_kind_e::disconnect);
      },
      std::chrono::seconds{5}));
  for (host::Event straggler; local->service(&straggler, 0) > 0;) {
  }
  for (const auto& e : local_events) {
    if (e.type == host::EventType::Disconnect) {
      EXPECT_EQ(e.data, 9u);
    }
  }

  // Disconnecting at once tells the remote with one unsequenced command and frees the peer.
  local_events.clear();
  remote_events.clear();
  connect(1, 0);
  local->peer_disconnect_now(0);
  EXPECT_EQ(local->peer_state(0), peer::PeerState::Disconnected);
  ASSERT_TRUE(
      run_until([&] { return has_remote(event_kind_e::disconnect); }, std::chrono::seconds{5}));
}
