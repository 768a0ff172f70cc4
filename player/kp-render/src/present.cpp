#include "kp_render/present.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <utility>
#include <mutex>
#include <vector>

#include "kp_render/frame_image.h"
#include "kp_types/clock.h"

namespace kp_render::present {

using kp_types::clock::now_us;
using kp_types::frame::DecodedFrame;
using kp_types::stats::Percentiles;

namespace {
constexpr std::size_t commit_ring = 600;
constexpr auto take_timeout = std::chrono::milliseconds{100};

std::uint64_t seconds_to_us(double s) {
  return s > 0 ? static_cast<std::uint64_t>(s * 1'000'000.0) : 0;
}

std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
}
} // namespace

struct Timing {
  std::optional<std::uint64_t> last_shown;
  std::optional<std::uint64_t> last_link_target;
  std::vector<std::uint32_t> intervals;
  std::vector<std::uint32_t> link_intervals;
  std::vector<std::uint32_t> decoded_to_shown;
  std::deque<std::uint32_t> commit_to_shown;
};

struct Shared {
  std::mutex mailbox_mutex;
  std::condition_variable mailbox_cv;
  std::unique_ptr<DecodedFrame> slot;

  std::mutex overlay_mutex;
  std::array<std::optional<metal::Overlay>, 4> overlays;

  ReportCallback report_callback;
  ShownStamp shown_stamp;

  std::atomic<std::uint64_t> submitted{0}, replaced{0}, rendered{0}, shown{0}, not_shown{0},
      render_failed{0}, cache_flushes{0};

  std::mutex timing_mutex;
  Timing timing;

  std::uint32_t expected_interval_us = 0;
  std::atomic<bool> fill{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> flush_cache{false};

  void report(PresentReport r) {
    if (report_callback) {
      report_callback(std::move(r));
    }
  }

  std::unique_ptr<DecodedFrame> take_frame(std::chrono::microseconds timeout) {
    std::unique_lock lock{mailbox_mutex};
    if (!slot && timeout.count() > 0 && !stop.load()) {
      mailbox_cv.wait_for(lock, timeout, [&] { return slot != nullptr || stop.load(); });
    }
    return std::move(slot);
  }
};

namespace {

// What travels with a frame from the take to its reports.
struct SendFrame {
  std::optional<std::uint64_t> source_time_us;
  std::optional<std::uint64_t> target_us;
  std::array<std::uint64_t, 3> info_times_us{};
  std::uint64_t taken_us = 0;
  std::uint64_t drawable_us = 0;
  std::array<std::uint32_t, 2> frame_ids{};
};

SendFrame send_frame_of(const DecodedFrame& frame) {
  const auto& info = frame.info();
  SendFrame s;
  s.source_time_us = info.source_time_us;
  s.info_times_us = {kp_types::clock::instant_us(info.received_at),
                     kp_types::clock::instant_us(info.decode_started_at),
                     kp_types::clock::instant_us(info.decoded_at)};
  s.frame_ids = {info.frame_number, info.rtp_timestamp};
  return s;
}

PresentReport report_of(const SendFrame& s, PresentKind kind) {
  PresentReport r;
  r.source_time_us = s.source_time_us;
  r.target_us = s.target_us;
  r.info_times_us = s.info_times_us;
  r.taken_us = s.taken_us;
  r.drawable_us = s.drawable_us;
  r.frame_ids = s.frame_ids;
  r.kind = kind;
  return r;
}

void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_be16(out, static_cast<std::uint16_t>(v >> 16));
  put_be16(out, static_cast<std::uint16_t>(v));
}

enum class MetadataKind : std::uint8_t { None, Hdr10DisplayInfo, Hdr10Default, Hlg };

struct LayerConfig {
  bool edr = false;
  MTLPixelFormat format = MTLPixelFormat::BGRA8Unorm;
  CFStringRef space = nullptr;
  metal::OverlayTarget transfer = metal::OverlayTarget::Sdr;
  MetadataKind metadata = MetadataKind::None;
  std::vector<std::uint8_t> display_info;
  std::optional<std::vector<std::uint8_t>> content_info;

  bool operator==(const LayerConfig& o) const {
    return edr == o.edr && format == o.format && space == o.space && transfer == o.transfer &&
           metadata == o.metadata && display_info == o.display_info && content_info == o.content_info;
  }
};

LayerConfig config_for(const kp_types::frame::FrameInfo& info) {
  using kp_types::color::ColorSpace;
  using kp_types::color::TransferCurve;
  LayerConfig c;
  if (info.color.transfer == TransferCurve::Sdr) {
    c.space = info.color.primaries == ColorSpace::Bt2020 ? kCGColorSpaceITUR_2020_sRGBGamma : kCGColorSpaceSRGB;
    c.format = info.ten_bit ? MTLPixelFormat::RGBA16Float : MTLPixelFormat::BGRA8Unorm;
    return c;
  }
  c.format = MTLPixelFormat::RGBA16Float;
  c.edr = true;
  if (info.color.transfer == TransferCurve::Pq) {
    c.space = kCGColorSpaceITUR_2100_PQ;
    c.transfer = metal::OverlayTarget::Pq;
    const auto& hdr = info.hdr;
    if (hdr && hdr->display_primaries[0].x != 0 && hdr->max_display_luminance != 0) {
      c.metadata = MetadataKind::Hdr10DisplayInfo;
      // Green, blue, red: the order the display information takes.
      for (int i : {1, 2, 0}) {
        put_be16(c.display_info, hdr->display_primaries[i].x);
        put_be16(c.display_info, hdr->display_primaries[i].y);
      }
      put_be16(c.display_info, hdr->white_point.x);
      put_be16(c.display_info, hdr->white_point.y);
      put_be32(c.display_info, static_cast<std::uint32_t>(hdr->max_display_luminance) * 10000u);
      put_be32(c.display_info, hdr->min_display_luminance);
      if (hdr->max_content_light_level != 0 && hdr->max_frame_average_light_level != 0) {
        std::vector<std::uint8_t> content;
        put_be16(content, hdr->max_content_light_level);
        put_be16(content, hdr->max_frame_average_light_level);
        c.content_info = std::move(content);
      }
    } else {
      c.metadata = MetadataKind::Hdr10Default;
    }
  } else {
    c.space = kCGColorSpaceITUR_2100_HLG;
    c.transfer = metal::OverlayTarget::Hlg;
    c.metadata = MetadataKind::Hlg;
  }
  return c;
}

class RenderState {
public:
  RenderState(std::unique_ptr<metal::MetalRenderer> renderer, std::shared_ptr<CAMetalLayer> layer,
              std::shared_ptr<Shared> shared, PresenterConfig config)
      : renderer_{std::move(renderer)}, layer_{std::move(layer)}, shared_{std::move(shared)},
        config_{config} {}

  void handle_flush() {
    if (shared_->flush_cache.exchange(false)) {
      renderer_->flush_cache();
      shared_->cache_flushes.fetch_add(1);
    }
  }

  // True when the layer's configuration changed for this frame.
  bool configure(const kp_types::frame::FrameInfo& info) {
    LayerConfig wanted = config_for(info);
    if (cached_ && *cached_ == wanted) {
      return false;
    }
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    layer_->setPixelFormat(wanted.format);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(wanted.space);
    layer_->setColorspace(space);
    CGColorSpaceRelease(space);
    layer_->setWantsExtendedDynamicRangeContent(wanted.edr);
    switch (wanted.metadata) {
    case MetadataKind::None: layer_->setEDRMetadata(nullptr); break;
    case MetadataKind::Hdr10DisplayInfo:
      layer_->setEDRMetadata(
          CAEDRMetadata::HDR10MetadataWithDisplayInfo(wanted.display_info, wanted.content_info, 203.0f));
      break;
    case MetadataKind::Hdr10Default:
      layer_->setEDRMetadata(CAEDRMetadata::HDR10MetadataWithMinLuminance(0.005f, 1000.0f, 203.0f));
      break;
    case MetadataKind::Hlg: layer_->setEDRMetadata(CAEDRMetadata::HLGMetadata()); break;
    }
    CATransaction::commit();
    cached_ = std::move(wanted);
    return true;
  }

  void drop(std::unique_ptr<DecodedFrame> frame, const SendFrame& send) {
    shared_->render_failed.fetch_add(1);
    shared_->report(report_of(send, PresentKind::Dropped));
    frame.reset();
  }

  void render(std::unique_ptr<DecodedFrame> frame, const std::shared_ptr<CAMetalDrawable>& drawable,
              const SendFrame& send, bool paced, double duration) {
    const auto image = frame_image_of(*frame);
    if (!image || !cached_) {
      drop(std::move(frame), send);
      return;
    }
    std::vector<metal::Overlay> overlays;
    {
      std::lock_guard lock{shared_->overlay_mutex};
      for (const auto& o : shared_->overlays) {
        if (o) {
          overlays.push_back(*o);
        }
      }
    }
    const bool fill = shared_->fill.load();
    auto command_buffer = renderer_->queue()->commandBuffer();
    if (!command_buffer) {
      drop(std::move(frame), send);
      return;
    }
    auto encoded = renderer_->encode(*command_buffer, drawable->texture(), *image, frame->info().color,
                                     fill, overlays, cached_->transfer);
    if (std::holds_alternative<metal::RenderError>(encoded)) {
      drop(std::move(frame), send);
      return;
    }
    // The textures and the frame live until the GPU is done with them.
    auto keep = std::make_shared<std::pair<metal::InFlight, std::unique_ptr<DecodedFrame>>>(
        std::move(std::get<metal::InFlight>(encoded)), std::move(frame));
    command_buffer->addCompletedHandler([keep](MTLCommandBuffer&) mutable { keep.reset(); });

    auto cell = std::make_shared<std::atomic<std::uint64_t>>(0);
    drawable->addPresentedHandler([send, cell, shared = shared_](CAMetalDrawable& d) {
      presented(*shared, d, send, *cell);
    });
    if (paced) {
      command_buffer->presentDrawable(drawable, duration);
    } else {
      command_buffer->presentDrawable(drawable);
    }
    // Stored before the commit so that the presented handler never reads it unset.
    const std::uint64_t committed = now_us();
    cell->store(committed, std::memory_order_release);
    // Counted and reported before the commit: once committed, the frame can be shown (and its
    // display reported) on another thread before this one goes on.
    shared_->rendered.fetch_add(1);
    PresentReport r = report_of(send, PresentKind::Rendered);
    r.committed_us = committed;
    shared_->report(std::move(r));
    command_buffer->commit();
  }

  static void presented(Shared& shared, CAMetalDrawable& drawable, const SendFrame& send,
                        const std::atomic<std::uint64_t>& cell) {
    const double t = drawable.presentedTime();
    PresentReport r = report_of(send, PresentKind::Displayed);
    r.committed_us = cell.load(std::memory_order_acquire);
    if (t > 0) {
      shared.shown.fetch_add(1);
      const std::uint64_t s = seconds_to_us(t);
      {
        std::lock_guard lock{shared.timing_mutex};
        auto& timing = shared.timing;
        if (timing.last_shown) {
          timing.intervals.push_back(clamp_u32(static_cast<std::int64_t>(s - *timing.last_shown)));
          if (s < *timing.last_shown) {
            timing.intervals.back() = 0;
          }
        }
        timing.last_shown = s;
        const std::uint64_t decoded = send.info_times_us[2];
        timing.decoded_to_shown.push_back(s > decoded ? clamp_u32(static_cast<std::int64_t>(s - decoded)) : 0);
        timing.commit_to_shown.push_back(s > r.committed_us ? clamp_u32(static_cast<std::int64_t>(s - r.committed_us)) : 0);
        if (timing.commit_to_shown.size() > commit_ring) {
          timing.commit_to_shown.pop_front();
        }
      }
      r.presented_us = s;
      if (shared.shown_stamp && send.source_time_us) {
        shared.shown_stamp->store(*send.source_time_us);
      }
    } else {
      shared.not_shown.fetch_add(1);
    }
    shared.report(std::move(r));
  }

  const std::shared_ptr<CAMetalLayer>& layer() const { return layer_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
  std::unique_ptr<metal::MetalRenderer> renderer_;
  std::shared_ptr<CAMetalLayer> layer_;
  std::shared_ptr<Shared> shared_;
  PresenterConfig config_;
  std::optional<LayerConfig> cached_;
};

// Paced mode's choice of a minimum on-screen duration.
class Pacer {
public:
  Pacer(double fi, double ri)
      : ri_{ri}, normal_{std::max(fi - 0.5 * ri, 0.0)}, catch_up_{std::max(fi - 1.5 * ri, 0.0)} {}

  double choose(Shared& shared, std::uint64_t taken_us, std::uint64_t drawable_us) {
    const double wait = static_cast<double>(drawable_us > taken_us ? drawable_us - taken_us : 0) / 1e6;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> ring; // newest, smallest
    {
      std::lock_guard lock{shared.timing_mutex};
      const auto& c = shared.timing.commit_to_shown;
      if (!c.empty()) {
        ring = std::pair{c.back(), *std::min_element(c.begin(), c.end())};
      }
    }
    if (wait >= 0.5 * ri_) {
      if (++slow_drawable_ > 5) {
        slow_drawable_ = 0;
        late_latency_ = 0;
        return catch_up_;
      }
    } else {
      slow_drawable_ = 0;
    }
    if (!ring) {
      return normal_;
    }
    if (ring->first / 1e6 >= ring->second / 1e6 + 0.75 * ri_) {
      if (++late_latency_ > 29) {
        late_latency_ = 0;
        return catch_up_;
      }
      return normal_;
    }
    late_latency_ = 0;
    return normal_;
  }

private:
  double ri_;
  double normal_;
  double catch_up_;
  int slow_drawable_ = 0;
  int late_latency_ = 0;
};

void run_present_loop(RenderState& state, std::optional<Pacer> pacer) {
  Shared& shared = *state.shared();
  while (!shared.stop.load()) {
    state.handle_flush();
    auto frame = shared.take_frame(take_timeout);
    if (!frame) {
      continue;
    }
    SendFrame send = send_frame_of(*frame);
    send.taken_us = now_us();
    state.configure(frame->info());
    auto drawable = state.layer()->nextDrawable();
    if (!drawable) {
      state.drop(std::move(frame), send);
      continue;
    }
    send.drawable_us = now_us();
    double duration = 0;
    if (pacer) {
      duration = pacer->choose(shared, send.taken_us, send.drawable_us);
    }
    state.render(std::move(frame), drawable, send, pacer.has_value(), duration);
  }
}

class LinkDelegate final : public CAMetalDisplayLinkDelegate {
public:
  explicit LinkDelegate(RenderState& state) : state_{state} {}

  void metalDisplayLinkNeedsUpdate(CAMetalDisplayLink&, CAMetalDisplayLinkUpdate& update) override {
    if (running_) {
      return;
    }
    running_ = true;
    step(update);
    running_ = false;
  }

private:
  void step(CAMetalDisplayLinkUpdate& update) {
    Shared& shared = *state_.shared();
    state_.handle_flush();
    const std::uint64_t target = seconds_to_us(update.targetPresentationTimestamp());
    {
      std::lock_guard lock{shared.timing_mutex};
      auto& last = shared.timing.last_link_target;
      if (last && target > *last) {
        shared.timing.link_intervals.push_back(clamp_u32(static_cast<std::int64_t>(target - *last)));
      }
      last = target;
    }
    const double remaining = update.targetTimestamp() - CACurrentMediaTime();
    if (remaining <= 0) {
      return;
    }
    auto frame = shared.take_frame(std::chrono::microseconds{static_cast<std::int64_t>(remaining / 2 * 1e6)});
    if (!frame) {
      return;
    }
    SendFrame send = send_frame_of(*frame);
    send.taken_us = now_us();
    if (state_.configure(frame->info())) {
      // This update's drawable has the old configuration: show the frame next time,
      // unless a newer one has arrived meanwhile.
      std::lock_guard lock{shared.mailbox_mutex};
      if (!shared.slot) {
        shared.slot = std::move(frame);
      }
      return;
    }
    if (!update.drawable()) {
      state_.drop(std::move(frame), send);
      return;
    }
    send.target_us = target;
    state_.render(std::move(frame), update.drawable(), send, false, 0);
  }

  RenderState& state_;
  bool running_ = false;
};

void run_display_link(RenderState& state, const PresenterConfig& config) {
  auto delegate = std::make_shared<LinkDelegate>(state);
  auto link = CAMetalDisplayLink::initWithMetalLayer(state.layer());
  link->setPreferredFrameLatency(1.0f);
  link->setPreferredFrameRateRange({config.frame_rate, config.frame_rate, config.frame_rate});
  link->setDelegate(delegate);
  auto loop = NSRunLoop::currentRunLoop();
  link->addToRunLoop(loop, NSDefaultRunLoopMode);
  while (!state.shared()->stop.load()) {
    loop->runModeBeforeDate(NSDefaultRunLoopMode, 0.05);
  }
  link->invalidate();
}

} // namespace

Presenter::Presenter(std::shared_ptr<CAMetalLayer> layer, std::unique_ptr<metal::MetalRenderer> renderer,
                     PresenterConfig config, ReportCallback report_callback, ShownStamp shown_stamp)
    : shared_{std::make_shared<Shared>()}, device_{renderer->device()}, config_{config} {
  // The display link exists on every system the stand-ins model, so DisplayLink stays.
  layer->setDevice(renderer->device());
  layer->setFramebufferOnly(true);
  layer->setMaximumDrawableCount(config_.mode == PresenterMode::Paced ? 3 : 2);
  layer->setDisplaySyncEnabled(!(config_.mode == PresenterMode::Immediate && !config_.display_sync));
  if (config_.mode != PresenterMode::Immediate && config_.frame_rate > 0) {
    shared_->expected_interval_us = static_cast<std::uint32_t>(std::lround(1'000'000.0 / config_.frame_rate));
  }
  shared_->report_callback = std::move(report_callback);
  shared_->shown_stamp = std::move(shown_stamp);
  auto state = std::make_shared<RenderState>(std::move(renderer), std::move(layer), shared_, config_);
  thread_ = std::thread{[state, config = config_] {
    pthread_setname_np(pthread_self(), "kp-present");
    switch (config.mode) {
    case PresenterMode::Immediate: run_present_loop(*state, std::nullopt); break;
    case PresenterMode::Paced: {
      const double refresh = std::isnan(config.refresh_rate) ? 1.0 : std::max(double(config.refresh_rate), 1.0);
      run_present_loop(*state, Pacer{1.0 / config.frame_rate, 1.0 / refresh});
      break;
    }
    case PresenterMode::DisplayLink: run_display_link(*state, config); break;
    }
  }};
}

Presenter::~Presenter() {
  {
    std::lock_guard lock{shared_->mailbox_mutex};
    shared_->stop.store(true);
  }
  shared_->mailbox_cv.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Presenter::submit(std::unique_ptr<DecodedFrame> frame) {
  if (!frame) {
    return;
  }
  shared_->submitted.fetch_add(1);
  std::unique_ptr<DecodedFrame> previous;
  {
    std::lock_guard lock{shared_->mailbox_mutex};
    previous = std::exchange(shared_->slot, std::move(frame));
  }
  shared_->mailbox_cv.notify_all();
  if (previous) {
    shared_->replaced.fetch_add(1);
    shared_->report(report_of(send_frame_of(*previous), PresentKind::Dropped));
  }
}

void Presenter::set_fill(bool fill) {
  shared_->fill.store(fill);
}

void Presenter::request_cache_flush() {
  shared_->flush_cache.store(true);
}

bool Presenter::set_overlay(std::size_t slot, const std::uint8_t* pixels, std::uint32_t width,
                            std::uint32_t height) {
  if (slot >= shared_->overlays.size()) {
    return false;
  }
  std::optional<metal::Overlay> overlay;
  bool made = pixels == nullptr || width == 0 || height == 0;
  if (!made) {
    // A new texture each time: frames in flight keep drawing the one they took.
    if (auto texture = device_->newTextureWithDescriptor({MTLPixelFormat::BGRA8Unorm, width, height})) {
      texture->replaceRegion({0, 0, width, height}, pixels, std::size_t{width} * 4);
      overlay = metal::Overlay{0, {0, 0, double(width), double(height)}, std::move(texture)};
      made = true;
    }
  }
  std::lock_guard lock{shared_->overlay_mutex};
  shared_->overlays[slot] = std::move(overlay);
  return made;
}

PresenterStats Presenter::take_stats() {
  PresenterStats stats;
  {
    std::lock_guard lock{shared_->timing_mutex};
    auto& t = shared_->timing;
    std::sort(t.link_intervals.begin(), t.link_intervals.end());
    stats.link_interval_median = t.link_intervals.empty() ? 0 : t.link_intervals[t.link_intervals.size() / 2];
    std::uint32_t expected = shared_->expected_interval_us;
    if (expected == 0 && !t.intervals.empty()) {
      std::vector<std::uint32_t> sorted = t.intervals;
      std::sort(sorted.begin(), sorted.end());
      expected = sorted[sorted.size() / 2];
    }
    std::vector<std::uint32_t> jitter;
    jitter.reserve(t.intervals.size());
    for (std::uint32_t i : t.intervals) {
      jitter.push_back(i > expected ? i - expected : expected - i);
    }
    stats.interval = Percentiles::from_samples(t.intervals);
    stats.jitter = Percentiles::from_samples(jitter);
    stats.decoded_to_shown = Percentiles::from_samples(t.decoded_to_shown);
    t.intervals.clear();
    t.link_intervals.clear();
    t.decoded_to_shown.clear();
  }
  stats.submitted = shared_->submitted.exchange(0);
  stats.replaced = shared_->replaced.exchange(0);
  stats.rendered = shared_->rendered.exchange(0);
  stats.shown = shared_->shown.exchange(0);
  stats.not_shown = shared_->not_shown.exchange(0);
  stats.render_failed = shared_->render_failed.exchange(0);
  stats.cache_flushes = shared_->cache_flushes.exchange(0);
  return stats;
}

} // namespace kp_render::present
