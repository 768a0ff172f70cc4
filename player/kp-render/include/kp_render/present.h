#pragma once
// The frame presenter: shows decoded frames on the window's metal layer at the pace chosen
// for the stream and measures what it showed and when. Frames arrive through a one-slot
// mailbox (the newest wins); the thread "kp-present" does every Metal call through the
// renderer, in one of three modes: Immediate, Paced (a minimum on-screen duration with two
// catch-up rules) or DisplayLink (rendering from a display link's callbacks).

#include <QuartzCore/QuartzCore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "kp_render/metal.h"
#include "kp_types/frame.h"
#include "kp_types/stats.h"

namespace kp_render::present {

enum class PresenterMode : std::uint8_t { DisplayLink = 0, Immediate = 1, Paced = 2 };

struct PresenterConfig {
  PresenterMode mode = PresenterMode::Immediate;
  bool display_sync = true; // Immediate only: keep the layer's display sync on
  float frame_rate = 60.0f; // Hz
  float refresh_rate = 60.0f; // Hz
};

enum class PresentKind : std::uint8_t { Rendered = 0, Displayed = 1, Dropped = 2 };

struct PresentReport {
  std::optional<std::uint64_t> source_time_us;
  std::optional<std::uint64_t> presented_us; // Displayed only
  std::optional<std::uint64_t> target_us;    // DisplayLink only
  std::array<std::uint64_t, 3> info_times_us{}; // received, decode started, decoded
  std::uint64_t taken_us = 0;
  std::uint64_t drawable_us = 0;
  std::uint64_t committed_us = 0;
  std::array<std::uint32_t, 2> frame_ids{}; // frame number, RTP time stamp
  PresentKind kind = PresentKind::Rendered;
};

using ReportCallback = std::function<void(PresentReport)>;

struct PresenterStats {
  std::uint64_t submitted = 0;
  std::uint64_t replaced = 0;
  std::uint64_t rendered = 0;
  std::uint64_t shown = 0;
  std::uint64_t not_shown = 0;
  std::uint64_t render_failed = 0;
  std::uint64_t cache_flushes = 0;
  kp_types::stats::Percentiles interval;
  kp_types::stats::Percentiles jitter;
  std::uint32_t link_interval_median = 0;
  kp_types::stats::Percentiles decoded_to_shown;
};

struct Shared;

// Where the presenter writes the source time of each picture the display shows (0 at first).
using ShownStamp = std::shared_ptr<std::atomic<std::uint64_t>>;

class Presenter {
public:
  // Takes the renderer, retains the layer and starts "kp-present".
  Presenter(std::shared_ptr<CAMetalLayer> layer, std::unique_ptr<metal::MetalRenderer> renderer,
            PresenterConfig config, ReportCallback report_callback = {}, ShownStamp shown_stamp = {});
  // Stops and joins the thread; a frame left in the mailbox is released.
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // From the decoder thread; blocks only for the mailbox lock.
  void submit(std::unique_ptr<kp_types::frame::DecodedFrame> frame);
  // The counters and samples since the last call (the commit-to-shown ring stays).
  PresenterStats take_stats();
  // Crop the video to fill the drawable instead of fitting it.
  void set_fill(bool fill);
  // Flush the renderer's texture cache at the presenter's next turn.
  void request_cache_flush();
  // Puts an image of width × height pixels (4 bytes each: blue, green, red, alpha,
  // premultiplied, row by row) in overlay slot 0..3, drawn over every frame presented from
  // now on at the drawable's top left, one image pixel a drawable pixel; no pixels or an
  // empty size empties the slot. False, with the slot emptied, when the image cannot be
  // made or the slot does not exist. From any thread.
  bool set_overlay(std::size_t slot, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

  const PresenterConfig& config() const { return config_; }

private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<MTLDevice> device_; // makes the overlay textures
  PresenterConfig config_;
  std::thread thread_;
};

} // namespace kp_render::present
