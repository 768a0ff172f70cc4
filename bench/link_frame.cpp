// One 32 KiB Data frame of the link tunnel encoded and decoded (the writer's and the reader's
// work per full-size body chunk), against a plain memcpy of its payload, the floor of any
// codec that must move the bytes once, in the same run. Decoding takes the received message
// as a shared buffer, as the reader does, so the payload is not copied again.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "link_proto/frame.h"

namespace {

using namespace link_proto::mux;

const data_t& chunk()
{
  static const data_t frame{.stream = 1, .payload = bytes_t(std::vector<std::uint8_t>(MAX_DATA, 0x5A))};
  return frame;
}

void set_bytes(benchmark::State& state)
{
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(MAX_DATA));
}

void data_frame_encode_decode(benchmark::State& state)
{
  for (auto _ : state) {
    auto encoded = encode_frame(chunk());
    if (!encoded.ok()) {
      state.SkipWithError("encoding failed");
      break;
    }
    const auto decoded = decode_frame(std::make_shared<const std::vector<std::uint8_t>>(std::move(encoded.get())));
    if (!decoded.ok()) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(std::get<data_t>(decoded.get()).payload.span().data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}
BENCHMARK(data_frame_encode_decode);

void data_frame_encode(benchmark::State& state)
{
  for (auto _ : state) {
    auto encoded = encode_frame(chunk());
    benchmark::DoNotOptimize(encoded.get().data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}
BENCHMARK(data_frame_encode);

void data_frame_decode(benchmark::State& state)
{
  const auto message = std::make_shared<const std::vector<std::uint8_t>>(encode_frame(chunk()).get());
  for (auto _ : state) {
    const auto decoded = decode_frame(message);
    benchmark::DoNotOptimize(std::get<data_t>(decoded.get()).payload.span().data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}
BENCHMARK(data_frame_decode);

void payload_memcpy(benchmark::State& state)
{
  const auto payload = chunk().payload.span();
  std::vector<std::uint8_t> out(payload.size());
  for (auto _ : state) {
    std::memcpy(out.data(), payload.data(), payload.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}
BENCHMARK(payload_memcpy);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override
  {
    print_ratio("median per 32 KiB data frame: encode and decode / memcpy of the payload",
                "data_frame_encode_decode/", "payload_memcpy/", "ns");
    print_ratio("median per 32 KiB data frame: encode alone / memcpy of the payload", "data_frame_encode/",
                "payload_memcpy/", "ns");
    print_ratio("median per 32 KiB data frame: decode alone (shared buffer) / memcpy of the payload",
                "data_frame_decode/", "payload_memcpy/", "ns");
  }
};

} // namespace

int main(int argc, char** argv)
{
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
