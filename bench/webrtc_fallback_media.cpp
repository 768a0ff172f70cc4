// The viewer fallback's per-frame byte work: annexb_to_avc of a 1080p H.264 key frame (what
// the server does to every frame it sends) and parse_client_frame unmasking a 64 KiB client
// frame, each against a memcpy of the same bytes, the floor of any pass that moves them once,
// in the same run.
#include <benchmark/benchmark.h>

#include "h264_stream.h"
#include "median_reporter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/webrtc_transport.h"
#include "net/webrtc_transport_media.h"

namespace {

namespace wt = webrtc_transport;

const std::string& key_frame() {
  static const std::string frame = [] {
    const auto& stream = bench::h264_1080p_stream();
    return stream.empty() ? std::string{}
                          : std::string(stream.front()->begin(), stream.front()->end());
  }();
  return frame;
}

const std::string& client_frame() {
  static const std::string frame = [] {
    constexpr std::size_t size = 64 * 1024;
    std::string out = "\x82\xFF";
    for (int i = 7; i >= 0; --i) {
      out += static_cast<char>((std::uint64_t{size} >> (8 * i)) & 0xFF);
    }
    out += "\x3C\xA5\x0F\x96";
    for (std::size_t i = 0; i < size; ++i) {
      out += static_cast<char>(i * 31);
    }
    return out;
  }();
  return frame;
}

void copy_of(benchmark::State& state, const std::string& bytes) {
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void annexb_to_avc_1080p_key_frame(benchmark::State& state) {
  const auto& frame = key_frame();
  if (frame.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  for (auto _ : state) {
    auto unit = wt::annexb_to_avc(frame);
    benchmark::DoNotOptimize(unit.data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(annexb_to_avc_1080p_key_frame);

void key_frame_memcpy(benchmark::State& state) {
  if (key_frame().empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  copy_of(state, key_frame());
}
BENCHMARK(key_frame_memcpy);

void parse_client_frame_64k(benchmark::State& state) {
  const auto& bytes = client_frame();
  wt::frame_t frame;
  std::size_t used = 0;
  for (auto _ : state) {
    if (wt::parse_client_frame(bytes, bytes.size(), frame, used) != wt::parse_complete) {
      state.SkipWithError("frame not parsed");
      break;
    }
    benchmark::DoNotOptimize(frame.payload.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(parse_client_frame_64k);

void client_frame_memcpy(benchmark::State& state) {
  copy_of(state, client_frame());
}
BENCHMARK(client_frame_memcpy);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1080p H.264 key frame: annexb_to_avc / memcpy of its bytes",
                "annexb_to_avc_1080p_key_frame/", "key_frame_memcpy/", "ns");
    print_ratio(
        "median per 64 KiB client frame: parse_client_frame (unmasking) / memcpy of its bytes",
        "parse_client_frame_64k/", "client_frame_memcpy/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
