// The video broadcast thread's work per encoded frame: split into RTP packets, FEC at 20 %,
// sealed with AES-GCM or plain, sent to a loopback peer. Two frame sizes: the average frame of
// a 20 Mbit/s 1080p60 stream (41,667 bytes) and a small frame (2,000 bytes, a still desktop).
// Frames are raised one 60 fps interval apart, so the sender's own pacing never waits on a
// backlog. Per frame:
//   Time (manual)  the sender thread's CPU time (its own clock), the work the name says;
//   latency_us     frame raised to its last datagram received;
//   waiting_us     latency minus the sender's CPU time: wake-ups, pacing sleeps and delivery.
// Beside it, in the same run, the floor: the same number of datagrams of the same size sent
// with plain sendto, timed on the sending thread's CPU clock.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <random>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/globals.h"
#include "stream/stream_session.h"

namespace {

using steady = std::chrono::steady_clock;
namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr int packet_size = 1392;
constexpr auto frame_interval = std::chrono::microseconds{16667};

std::vector<std::uint8_t> frame_bytes(std::size_t size, int seed) {
  std::vector<std::uint8_t> v(size);
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (auto& b : v) {
    b = static_cast<std::uint8_t>(rng());
  }
  return v;
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct receiver_t {
  asio::io_context io;
  udp::socket rx{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader;

  receiver_t() {
    const int size = 16 * 1024 * 1024;
    setsockopt(rx.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    timeval tv{0, 200000};
    setsockopt(rx.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    reader = std::thread([this] {
      std::vector<char> buf(2048);
      while (!stop) {
        if (::recv(rx.native_handle(), buf.data(), buf.size(), 0) > 0) {
          received.fetch_add(1, std::memory_order_release);
        }
      }
    });
  }
  ~receiver_t() {
    stop = true;
    reader.join();
  }
};

// Arguments: frame bytes, sealed (0 or 1).
void BM_video_sender(benchmark::State& state) {
  const auto frame_size = static_cast<std::size_t>(state.range(0));
  const bool sealed = state.range(1) != 0;
  config::stream.fec_percentage = 20;
  mail::man = std::make_shared<safe::mail_raw_t>();
  auto packets = mail::man->queue<video::packet_t>(mail::video_packets);

  stream::session_t session;
  session.config.packetsize = packet_size;
  session.permissions = 0x1;
  session.mail = std::make_shared<safe::mail_raw_t>();
  session.video.idr_events = session.mail->event<bool>(mail::idr);
  session.local_address = asio::ip::make_address("127.0.0.1");
  if (sealed) {
    session.video.cipher.emplace(std::vector<std::uint8_t>(16, 0x5A), false);
  }

  receiver_t peer;
  session.video.peer = peer.rx.local_endpoint();
  udp::socket tx(peer.io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

  std::atomic<clockid_t> sender_clock{};
  std::atomic<bool> clock_known{false};
  std::thread sender([&] {
    clockid_t id{};
    pthread_getcpuclockid(pthread_self(), &id);
    sender_clock = id;
    clock_known = true;
    stream::videoBroadcastThread(tx, packets);
  });
  while (!clock_known) {
    std::this_thread::yield();
  }
  const clockid_t clock = sender_clock;

  const std::vector<std::vector<std::uint8_t>> frames = {frame_bytes(frame_size, 1),
                                                         frame_bytes(frame_size, 2)};
  const std::uint64_t datagram_bytes = packet_size + 16 + (sealed ? 32 : 0) + 28;
  std::int64_t n = 0;
  double latency_total = 0;
  double cpu_total = 0;
  std::uint64_t datagrams = 0;
  auto next_frame = steady::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next_frame);
    next_frame = steady::now() + frame_interval;
    ++n;
    const auto& bits = frames[static_cast<std::size_t>(n) % frames.size()];
    auto packet = std::make_unique<video::packet_raw_generic>(bits, n, false);
    packet->owner_session = &session;
    const auto encoded_before = session.media_counters.encoded_bytes.load();
    const auto sent_before = session.media_counters.sent_bytes.load();
    const auto received_before = peer.received.load(std::memory_order_acquire);
    const double cpu0 = cpu_seconds(clock);
    const auto raised = steady::now();
    packet->capture_time = raised;
    packets->raise(std::move(packet));
    // The encoded-bytes counter moves once the whole frame is out; then its datagrams arrive.
    while (session.media_counters.encoded_bytes.load() == encoded_before) {
      std::this_thread::yield();
    }
    const double cpu1 = cpu_seconds(clock);
    const auto shards = (session.media_counters.sent_bytes.load() - sent_before) / datagram_bytes;
    while (peer.received.load(std::memory_order_acquire) - received_before < shards) {
      std::this_thread::yield();
    }
    const double latency = std::chrono::duration<double>(steady::now() - raised).count();
    state.SetIterationTime(cpu1 - cpu0);
    cpu_total += cpu1 - cpu0;
    latency_total += latency;
    datagrams += shards;
  }
  packets->stop();
  sender.join();

  const double frames_sent = static_cast<double>(state.iterations());
  state.counters["latency_us"] = latency_total * 1e6 / frames_sent;
  state.counters["waiting_us"] = (latency_total - cpu_total) * 1e6 / frames_sent;
  state.counters["datagrams"] = static_cast<double>(datagrams) / frames_sent;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The floor: as many datagrams of the same size per frame as the sender sent (the frame's
// packets and 20 % parity), each with one plain sendto, on this thread's CPU clock.
void BM_sendto_floor(benchmark::State& state) {
  const auto frame_size = static_cast<std::size_t>(state.range(0));
  const bool sealed = state.range(1) != 0;
  const std::size_t payload = packet_size - 32; // what one RTP packet carries, roughly
  const std::size_t data_shards = (frame_size + payload - 1) / payload;
  const std::size_t shards = data_shards + (data_shards * 20 + 99) / 100;
  const std::size_t datagram = packet_size + 16 + (sealed ? 32 : 0);
  receiver_t peer;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(peer.rx.local_endpoint().port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<std::uint8_t> bytes = frame_bytes(datagram, 3);
  double cpu_total = 0;
  auto next_frame = steady::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next_frame);
    next_frame = steady::now() + frame_interval;
    const double cpu0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    for (std::size_t i = 0; i < shards; ++i) {
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    const double cpu1 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    state.SetIterationTime(cpu1 - cpu0);
    cpu_total += cpu1 - cpu0;
  }
  ::close(fd);
  state.counters["datagrams"] = static_cast<double>(shards);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The average frame of 20 Mbit/s at 60 fps, and a small one; plain and sealed; <frames> frames
// per case, one 60 fps interval apart.
void shapes(benchmark::internal::Benchmark* b, int frames) {
  b->ArgNames({"bytes", "sealed"});
  for (std::int64_t size : {41667, 2000}) {
    for (std::int64_t sealed : {0, 1}) {
      b->Args({size, sealed});
    }
  }
  b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(frames);
}

// Prints the usual table, then the sender's CPU time per frame against the floor's (medians
// over repetitions when --benchmark_repetitions is given).
class ratio_reporter_t : public bench::median_reporter_t {
  std::string key(const Run& run) const override {
    return run.run_name.function_name + " " + run.run_name.args;
  }

  void print_ratios() override {
    std::printf("\nsender CPU us per frame / plain sendto of its datagrams:\n");
    for (const auto& name : names()) {
      if (name.rfind("BM_video_sender ", 0) != 0) {
        continue;
      }
      const std::string args = name.substr(16);
      const std::string floor = "BM_sendto_floor " + args;
      if (has(floor)) {
        std::printf("  %-24s %8.1f / %8.1f = %.2f\n", args.c_str(), median(name), median(floor),
                    median(name) / median(floor));
      }
    }
  }
};

} // namespace

//   bench_video_sender [--frames=N] [benchmark flags]   (default 300 frames per case: five
//                                                        seconds at 60 fps)
int main(int argc, char** argv) {
  int frames = 300;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg{argv[i]};
    if (arg.rfind("--frames=", 0) == 0) {
      frames = std::max(1, std::atoi(argv[i] + 9));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  shapes(benchmark::RegisterBenchmark("BM_video_sender", BM_video_sender), frames);
  shapes(benchmark::RegisterBenchmark("BM_sendto_floor", BM_sendto_floor), frames);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
