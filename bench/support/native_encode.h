#pragma once
// One 1080p H.264 frame at a time through the engine's native encode session, as a shared
// browser-viewer encode makes it once for all its members: what the per-viewer costs are
// measured against.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "video/display.h"

namespace bench {

// An encode session fed by hand: its display never captures.
struct idle_display_t : platf::display_t {
  platf::capture_e capture(const push_captured_image_cb_t&, const pull_free_image_cb_t&,
                           const std::atomic<bool>*) override {
    return platf::capture_e::error;
  }
  std::shared_ptr<platf::img_t> alloc_img() override { return nullptr; }
  int dummy_img(platf::img_t*) override { return 1; }
};

// Each iteration converts and encodes one picture (four distinct ones in turn, as a capture
// pool cycles, a key frame first) and takes its packets; sets the "kB/frame" counter.
void encode_native_1080p(benchmark::State& state);

} // namespace bench
