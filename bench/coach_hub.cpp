// One 32-point ink piece from one participant relayed by the coach hub to 31 others whose
// frames all differ (letterboxed, zoomed, cropped, scaled): the hub's whole on_ink, with the
// parse, the buckets, the canonical points, and each receiver's mapping, clipping and relay
// records, against the floor, encoding those 31 relays alone from ready records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "coach_service/coach_hub.h"
#include "median_reporter.h"

namespace {

using namespace std::chrono_literals;

constexpr int receivers = 31;

input::touch_port_t port_for(int i) {
  input::touch_port_t p;
  const int widths[] = {1920, 1280, 960, 2560, 1600, 1366, 3840};
  const int w = widths[i % 7];
  const int h = w * 9 / 16 + (i % 3) * 60; // taller frames carry bars
  p.client_width = w;
  p.client_height = h;
  p.desktop_width = 3840;
  p.desktop_height = 2160;
  p.letterbox_x = static_cast<float>((i % 4) * 20);
  p.letterbox_y = static_cast<float>((h - w * 9 / 16) / 2);
  p.client_to_capture = 1920.0f / static_cast<float>(w - 2 * (i % 4) * 20);
  p.pixels_per_point = 1.0f;
  p.origin_x = (i % 5 == 4) ? 480 : 0; // some see a crop
  p.origin_y = (i % 5 == 4) ? 270 : 0;
  return p;
}

coach::link_t link_for(const input::touch_port_t& port) {
  coach::link_t link;
  link.view = [port] { return std::optional<coach::view_t>{coach::view_t{port, 1}}; };
  link.backlog = [] { return std::size_t{0}; };
  return link;
}

struct setup_t {
  coach::hub_t hub;
  std::uint8_t sender = 0;
  std::vector<std::uint8_t> piece;
  coach::time_point_t now = coach::time_point_t{} + 1000s;

  setup_t() {
    std::vector<coach::out_t> out;
    input::touch_port_t own;
    own.client_width = 1920;
    own.client_height = 1080;
    own.desktop_width = 3840;
    own.desktop_height = 2160;
    sender = *hub.join({"player:sender", "sender", 2, true, true}, link_for(own), now, out);
    for (int i = 0; i < receivers; ++i) {
      const auto name = "r" + std::to_string(i);
      hub.join({"player:" + name, name, 2, true, true}, link_for(port_for(i)), now, out);
    }
    coach::ink_t ink;
    ink.kind = 0;
    ink.flags = 3; // a whole stroke in one piece
    ink.style = 2;
    ink.stroke = 1;
    for (int k = 0; k < 32; ++k) {
      ink.points.push_back({static_cast<std::uint16_t>(8000 + k * 1500),
                            static_cast<std::uint16_t>(30000 + (k % 8) * 900)});
    }
    piece = coach::encode(ink);
  }
};

void hub_on_ink(benchmark::State& state) {
  setup_t s;
  std::vector<coach::out_t> out;
  std::size_t relays = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    // 100 ms apart keeps the sender within its buckets.
    s.now += 100ms;
    s.hub.on_ink(s.sender, s.piece, s.now, out);
    relays += out.size();
    benchmark::DoNotOptimize(out.data());
    out.clear();
    if (++n % 256 == 0) {
      state.PauseTiming();
      s.hub.tick(s.now, out); // trims the receivers' traffic logs, expires old strokes
      out.clear();
      state.ResumeTiming();
    }
  }
  state.counters["relays"] = static_cast<double>(relays) / static_cast<double>(n ? n : 1);
}
BENCHMARK(hub_on_ink);

void encode_relays(benchmark::State& state) {
  setup_t s;
  std::vector<coach::out_t> out;
  s.hub.on_ink(s.sender, s.piece, s.now, out);
  std::vector<std::pair<std::uint8_t, coach::ink_relay_t>> ready;
  for (const auto& o : out) {
    if (o.type == coach::message_type::ink_relay) {
      ready.emplace_back(o.to, *coach::parse_ink_relay(o.bytes));
    }
  }
  out.clear();
  for (auto _ : state) {
    for (const auto& [to, relay] : ready) {
      out.push_back(coach::out_t{to, coach::message_type::ink_relay, true, coach::encode(relay)});
    }
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.counters["relays"] = static_cast<double>(ready.size());
}
BENCHMARK(encode_relays);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 32-point piece to 31 receivers: hub_t::on_ink / encoding the relays",
                "hub_on_ink/", "encode_relays/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
