// One stream's throughput through two multiplexers over the in-memory connection, against the
// same bytes sent as bare binary messages on that connection, in the same run; and against the
// thread wake-ups that its flow control needs at the least.
#include <benchmark/benchmark.h>

#include "link_proto/mux.h"
#include "link_proto_testing/memory_transport.h"
#include "median_reporter.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace link_proto;

constexpr std::size_t block_bytes = 4 << 20;

// The opening side sends a block on one stream; the accepting side takes it chunk by chunk,
// each chunk giving its credit back.
void BM_mux_stream(benchmark::State& state)
{
  auto [a, b] = testing::memory_transport_pair();
  mux::mux_config_t opener_config;
  opener_config.accepts_streams = false;
  mux::mux_t opener(a, opener_config, {});
  mux::mux_t acceptor(b, mux::mux_config_t{}, {});
  auto opened = opener.open(mux::open_t{0, false, "PUT", "/bench", {}});
  auto& stream = std::get<mux::opened_stream_t>(opened);
  auto incoming = acceptor.accept();
  if (!incoming) {
    state.SkipWithError("the stream was not accepted");
    return;
  }
  const std::vector<std::uint8_t> block(block_bytes, 0xa5);
  for (auto _ : state) {
    auto sent = std::async(std::launch::async, [&] { return stream.sender.send(block); });
    std::size_t received = 0;
    while (received < block_bytes) {
      auto result = incoming->receiver.recv();
      const auto* chunk = std::get_if<mux::bytes_t>(&result);
      if (chunk == nullptr) {
        state.SkipWithError("the stream failed");
        return;
      }
      received += chunk->size();
    }
    if (sent.get()) {
      state.SkipWithError("send failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block_bytes));
}
BENCHMARK(BM_mux_stream)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes as Data-sized binary messages, straight from one end to the other.
void BM_bare_messages(benchmark::State& state)
{
  auto [a, b] = testing::memory_transport_pair();
  constexpr std::size_t message_bytes = 5 + mux::MAX_DATA;
  constexpr std::size_t messages = block_bytes / mux::MAX_DATA;
  for (auto _ : state) {
    auto sent = std::async(std::launch::async, [&, a = a] {
      for (std::size_t i = 0; i < messages; ++i) {
        a->send_binary(std::vector<std::uint8_t>(message_bytes, 0xa5));
      }
    });
    std::size_t received = 0;
    while (received < block_bytes) {
      const auto result = b->receive();
      if (result.status != receive_result_t::status_e::message) {
        state.SkipWithError("the connection ended");
        return;
      }
      received += result.message.data->size() - 5;
    }
    sent.get();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block_bytes));
}
BENCHMARK(BM_bare_messages)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor the credit loop sets: a 4 MiB block is 16 windows of 256 KiB, and each window's
// credit goes round four threads at the least (the accepting side's reader, the receiver, the
// opening side's reader, the sender), each woken from sleep. Here: as many bare wake-ups, two
// threads waking each other through a condition variable.
void BM_credit_loop_handovers(benchmark::State& state)
{
  constexpr int handovers = static_cast<int>(block_bytes / mux::INITIAL_WINDOW) * 4;
  std::mutex mutex;
  std::condition_variable changed;
  int turn = 0; // odd: the partner's turn
  bool over = false;
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return over || turn % 2 == 1; });
      if (over) {
        return;
      }
      ++turn;
      changed.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    for (int i = 0; i < handovers / 2; ++i) {
      ++turn;
      changed.notify_one();
      changed.wait(lock, [&] { return turn % 2 == 0; });
    }
  }
  {
    std::lock_guard lock(mutex);
    over = true;
  }
  changed.notify_one();
  partner.join();
}
BENCHMARK(BM_credit_loop_handovers)->UseRealTime()->Unit(benchmark::kMillisecond);

class ratio_reporter_t : public bench::median_reporter_t {
private:
  void print_ratios() override
  {
    print_ratio("one stream through two multiplexers / the thread wake-ups its credit loop needs "
                "at the least, median time per 4 MiB block",
                "BM_mux_stream/", "BM_credit_loop_handovers/", "ms");
    print_ratio("one stream through two multiplexers / bare messages, median time per 4 MiB "
                "block (1.00 = no overhead)",
                "BM_mux_stream/", "BM_bare_messages/", "ms");
  }
};

} // namespace

int main(int argc, char** argv)
{
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
