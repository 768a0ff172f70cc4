// The desktop app's answer for /index.html of its own origin (lookup, a fresh Brotli
// decompression, the page's policy) against the floor: a one-shot Brotli decode of the same
// stored bytes into a buffer that is already there.
#include <benchmark/benchmark.h>

#include "median_reporter.h"
#include <brotli/decode.h>

#include <algorithm>
#include <string>

#include "context/assets.h"

namespace {

const context::AssetEntry& index_entry() {
  const auto& table = context::app_assets;
  return *std::find_if(table.entries, table.entries + table.count,
                       [](const context::AssetEntry& e) { return e.key == "/index.html"; });
}

void serve_index(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = context::serve(context::app_assets, context::configured_policy(), "/index.html");
    bytes += served->body.size();
    benchmark::DoNotOptimize(served);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(serve_index);

void plain_brotli_decode(benchmark::State& state) {
  const auto& entry = index_entry();
  const std::size_t size = context::get(context::app_assets, "/index.html")->size();
  std::string out(size, '\0');
  for (auto _ : state) {
    std::size_t decoded = out.size();
    BrotliDecoderDecompress(entry.size, entry.data, &decoded,
                            reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(plain_brotli_decode);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per /index.html: served / plain Brotli decode of its stored bytes", "serve_index",
       "plain_brotli_decode", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
