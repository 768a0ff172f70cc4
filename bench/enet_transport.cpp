// Reliable-UDP transport on loopback: round-trip latency of one reliable message (median and
// 99th percentile of the single round trips) and the rate of a stream of 1 KB reliable
// messages, for our transport and, in the same run, for Debian's implementation of the same
// protocol; both are measured, and the run ends with the ratios ours / reference. As in use,
// each end services its own host on its own thread: the server end on a helper thread
// (echoing or counting), the client end on the benchmark thread. Both implementations copy every received packet out and send copies,
// so the two measure the same work.

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>

#include "median_reporter.h"
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reference_enet.h"
#include "test_support.h"

namespace {

using namespace enet_test;

// Messages per iteration of the throughput benchmarks.
constexpr int burst = 64;
// Service wait of both ends: they wake at once when a datagram arrives.
constexpr uint32_t wait_ms = 5;

// The server end of a pair: services its host on its own thread, echoes received messages
// (round trip) or only counts them (throughput).
template <typename server_t> class server_thread_t {
public:
  server_thread_t(server_t& server, bool echo) : server_(server), echo_(echo) {
    thread_ = std::thread([this] { run(); });
  }
  ~server_thread_t() {
    stop_ = true;
    thread_.join();
  }
  bool connected() const { return connected_; }
  uint64_t received() const { return received_.load(std::memory_order_acquire); }

private:
  void run() {
    while (!stop_) {
      server_.service_once(wait_ms, echo_, received_, connected_);
    }
  }
  server_t& server_;
  bool echo_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

struct our_server_t {
  host_ptr host = make_server("127.0.0.1", AF_INET, 2);
  void service_once(uint32_t wait, bool echo, std::atomic<uint64_t>& received,
                    std::atomic<bool>& connected) {
    event_t e = service(host.get(), wait);
    if (e.type == ENET_EVENT_TYPE_CONNECT) {
      connected = true;
    } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
      if (echo) {
        send_bytes(e.peer, e.channel, e.payload, ENET_PACKET_FLAG_RELIABLE);
      }
      received.fetch_add(1, std::memory_order_release);
    }
  }
};

struct reference_server_t {
  std::unique_ptr<enet_reference::host_t> host = enet_reference::host_t::create(true, 2, 0);
  void service_once(uint32_t wait, bool echo, std::atomic<uint64_t>& received,
                    std::atomic<bool>& connected) {
    enet_reference::event_t e;
    if (host->service(e, wait) <= 0) {
      return;
    }
    if (e.kind == enet_reference::event_kind_e::connect) {
      connected = true;
    } else if (e.kind == enet_reference::event_kind_e::receive) {
      if (echo) {
        host->send(e.peer, e.channel, e.payload.data(), e.payload.size(),
                   ENET_PACKET_FLAG_RELIABLE);
      }
      received.fetch_add(1, std::memory_order_release);
    }
  }
};

// The client end on the benchmark thread.
struct our_client_t {
  host_ptr host = make_client();
  ENetPeer* peer = nullptr;

  bool connect(uint16_t port, uint32_t mtu) {
    host->mtu = mtu;
    ENetAddress address = make_address("127.0.0.1", port);
    peer = enet_host_connect(host.get(), &address, 1, 0);
    for (int i = 0; i < 1000 && peer->state != ENET_PEER_STATE_CONNECTED; ++i) {
      service(host.get(), wait_ms);
    }
    return peer->state == ENET_PEER_STATE_CONNECTED;
  }
  void send(const bytes_t& message) { send_bytes(peer, 0, message, ENET_PACKET_FLAG_RELIABLE); }
  bool service_for_receive(uint32_t wait = wait_ms) {
    return service(host.get(), wait).type == ENET_EVENT_TYPE_RECEIVE;
  }
  uint32_t retransmissions() const { return peer->packets_lost; }
  uint32_t throttle() const { return peer->packet_throttle; }
};

struct reference_client_t {
  std::unique_ptr<enet_reference::host_t> host = enet_reference::host_t::create(false, 1, 0);
  int peer = -1;

  bool connect(uint16_t port, uint32_t mtu) {
    host->set_mtu(mtu);
    peer = host->connect(port, 1, 0);
    for (int i = 0; i < 1000; ++i) {
      enet_reference::event_t e;
      if (host->service(e, wait_ms) > 0 && e.kind == enet_reference::event_kind_e::connect) {
        return true;
      }
    }
    return false;
  }
  void send(const bytes_t& message) {
    host->send(peer, 0, message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE);
  }
  bool service_for_receive(uint32_t wait = wait_ms) {
    enet_reference::event_t e;
    return host->service(e, wait) > 0 && e.kind == enet_reference::event_kind_e::receive;
  }
  // The reference's peer counters are not reachable through its wrapper: no figure is shown
  // rather than a made-up one.
};

// Our peer's own counters, where the client has them.
template <typename client_t> void peer_counters(benchmark::State& state, const client_t& client) {
  if constexpr (requires { client.retransmissions(); }) {
    state.counters["retransmissions"] = client.retransmissions();
    state.counters["throttle"] = client.throttle();
  }
}

void set_mtu(our_server_t& server, uint32_t mtu) {
  server.host->mtu = mtu;
}
void set_mtu(reference_server_t& server, uint32_t mtu) {
  server.host->set_mtu(mtu);
}
uint16_t port(our_server_t& server) {
  return port_of(server.host->address);
}
uint16_t port(reference_server_t& server) {
  return server.host->port();
}

template <typename server_t, typename client_t> bool usable(benchmark::State& state) {
  if constexpr (std::is_same_v<server_t, reference_server_t>) {
    std::string why;
    if (!enet_reference::available(&why)) {
      state.SkipWithError(why.c_str());
      return false;
    }
  }
  return true;
}

// Arguments: message size, MTU of both ends.
template <typename server_t, typename client_t> void round_trip(benchmark::State& state) {
  if (!usable<server_t, client_t>(state)) {
    return;
  }
  const auto mtu = static_cast<uint32_t>(state.range(1));
  server_t server;
  set_mtu(server, mtu);
  server_thread_t<server_t> echo(server, true);
  client_t client;
  if (!client.connect(port(server), mtu)) {
    state.SkipWithError("no connection");
    return;
  }
  const bytes_t message = pattern(static_cast<size_t>(state.range(0)), 1);
  std::vector<double> trips;
  trips.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    client.send(message);
    while (!client.service_for_receive()) {
    }
    trips.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!trips.empty()) {
    std::sort(trips.begin(), trips.end());
    state.counters["p50_us"] = trips[trips.size() / 2];
    state.counters["p99_us"] = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
  }
  peer_counters(state, client);
}

template <typename server_t, typename client_t> void throughput(benchmark::State& state) {
  if (!usable<server_t, client_t>(state)) {
    return;
  }
  const auto mtu = static_cast<uint32_t>(state.range(1));
  server_t server;
  set_mtu(server, mtu);
  server_thread_t<server_t> counter(server, false);
  client_t client;
  if (!client.connect(port(server), mtu)) {
    state.SkipWithError("no connection");
    return;
  }
  const bytes_t message = pattern(static_cast<size_t>(state.range(0)), 2);
  uint64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) {
      client.send(message);
    }
    target += burst;
    // The acknowledgements keep the client sending; it polls rather than waits, so that the
    // end of a burst is seen at once.
    while (counter.received() < target) {
      client.service_for_receive(0);
    }
  }
  state.SetBytesProcessed(state.iterations() * burst * state.range(0));
  state.SetItemsProcessed(state.iterations() * burst);
  peer_counters(state, client);
}

// Message sizes times MTUs: a small control message and a 1 KB one, whole or fragmented; 1 KB
// messages in whole datagrams for the rate.
const std::vector<std::vector<int64_t>> round_trip_args = {{64, 1024}, {900, 1400}};
const std::vector<std::vector<int64_t>> throughput_args = {{1024}, {1400}};

BENCHMARK(round_trip<our_server_t, our_client_t>)
    ->Name("round_trip/ours")
    ->ArgsProduct(round_trip_args)
    ->UseRealTime();
BENCHMARK(round_trip<reference_server_t, reference_client_t>)
    ->Name("round_trip/reference")
    ->ArgsProduct(round_trip_args)
    ->UseRealTime();
BENCHMARK(throughput<our_server_t, our_client_t>)
    ->Name("throughput/ours")
    ->ArgsProduct(throughput_args)
    ->UseRealTime();
BENCHMARK(throughput<reference_server_t, reference_client_t>)
    ->Name("throughput/reference")
    ->ArgsProduct(throughput_args)
    ->UseRealTime();

// Prints the usual table, then ours / reference for the round-trip percentiles and the message
// rate (medians over repetitions when --benchmark_repetitions is given).
class ratio_reporter_t : public bench::median_reporter_t {
  void collect(const Run& r) override {
    const std::string name = key(r);
    for (const char* c : {"p50_us", "p99_us"}) {
      if (const auto it = r.counters.find(c); it != r.counters.end()) {
        keep(r, name + " " + c, it->second.value);
      }
    }
    if (const auto items = r.counters.find("items_per_second"); items != r.counters.end()) {
      keep(r, name + " messages/s", items->second.value);
    }
  }

  void print_ratios() override {
    std::printf("\nours and reference, medians (ours / reference; time below 1 and rate above 1 "
                "mean ours is better):\n");
    for (const auto& name : names()) {
      if (name.rfind("round_trip/ours", 0) != 0 && name.rfind("throughput/ours", 0) != 0) {
        continue;
      }
      std::string twin = name;
      twin.replace(twin.find("/ours"), 5, "/reference");
      if (!has(twin)) {
        continue;
      }
      const double ours = median(name);
      const double ref = median(twin);
      std::printf("  %-40s %12.1f / %12.1f = %.2f\n", name.c_str(), ours, ref, ours / ref);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
