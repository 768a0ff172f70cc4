// A browser viewer's resend history: nack_responder_t::outgoing keeping one 1100-byte video
// packet (what the video thread pays for every packet it sends), against a memcpy of those
// bytes, the floor of keeping a copy, in the same run.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "viewer_rtc/rtc_nack.h"

namespace {

constexpr std::size_t packet_size = 1100;

std::vector<std::uint8_t> packet() {
  std::vector<std::uint8_t> p(packet_size);
  for (std::size_t i = 0; i < p.size(); ++i) {
    p[i] = static_cast<std::uint8_t>(i * 13);
  }
  p[0] = 0x80;
  p[1] = 102;
  return p;
}

void nack_outgoing_1100(benchmark::State& state) {
  viewer_rtc::nack_responder_t responder(0x1234abcd, 20000);
  std::vector<std::uint8_t> p = packet();
  std::uint16_t seq = 0;
  // Once round the history first, as a running viewer is: every slot holds a packet.
  for (std::size_t i = 0; i < viewer_rtc::nack_responder_t::history_size; ++i, ++seq) {
    p[2] = static_cast<std::uint8_t>(seq >> 8);
    p[3] = static_cast<std::uint8_t>(seq);
    responder.outgoing(p);
  }
  for (auto _ : state) {
    p[2] = static_cast<std::uint8_t>(seq >> 8);
    p[3] = static_cast<std::uint8_t>(seq);
    ++seq;
    responder.outgoing(p);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(packet_size));
}
BENCHMARK(nack_outgoing_1100);

void memcpy_1100(benchmark::State& state) {
  const std::vector<std::uint8_t> p = packet();
  std::vector<std::uint8_t> out(packet_size);
  for (auto _ : state) {
    std::memcpy(out.data(), p.data(), p.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(packet_size));
}
BENCHMARK(memcpy_1100);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1100-byte video packet: nack_responder_t::outgoing / memcpy of it",
                "nack_outgoing_1100/", "memcpy_1100/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
