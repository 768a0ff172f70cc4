// The QuartzCore stand-in under a private Xvfb: a layer's window shows what was drawn into
// its drawable (read back from the X server), presented times come from the swaps, the
// drawable count limits what is handed out, minimum durations hold, window calls run ahead
// of presents queued behind a slow frame, and a display link ticks at its rate on the run
// loop it was added to.
#include <Metal/macsim_gl_worker.h>
#include <QuartzCore/QuartzCore.h>
#include <SDL.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include "x_session.h"

namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// 0xRRGGBB of one pixel of a 32-bit xwd dump, 0xffffffff when outside or not 32-bit.
std::uint32_t xwd_pixel(const std::string& dump, std::size_t x, std::size_t y) {
  if (dump.size() < 100 || be32(dump, 44) != 32) {
    return 0xffffffffu;
  }
  const std::size_t at = be32(dump, 0) + be32(dump, 76) * 12 + y * be32(dump, 48) + x * 4;
  if (x >= be32(dump, 16) || y >= be32(dump, 20) || at + 4 > dump.size()) {
    return 0xffffffffu;
  }
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(dump[at + i])); };
  return be32(dump, 28) == 0 ? (byte(2) << 16 | byte(1) << 8 | byte(0))
                             : (byte(1) << 16 | byte(2) << 8 | byte(3));
}

class quartzcore_test : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    device_ = MTLCreateSystemDefaultDevice();
    ASSERT_TRUE(device_);
    layer_ = CAMetalLayer::layerInNewWindow("qc-test", 64, 48);
    ASSERT_TRUE(layer_);
    layer_->setDevice(device_);
    queue_ = device_->newCommandQueue();
  }

  // Clears the drawable's texture to a colour and presents it through a command buffer.
  void clear_and_present(const std::shared_ptr<CAMetalDrawable>& drawable, MTLClearColor colour,
                         std::optional<double> minimum = std::nullopt) {
    auto buffer = queue_->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable->texture();
    pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
    pass.colorAttachments[0].clearColor = colour;
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    if (minimum) {
      buffer->presentDrawable(drawable, *minimum);
    } else {
      buffer->presentDrawable(drawable);
    }
    buffer->commit();
    buffer->waitUntilCompleted();
  }

  tf::testsupport::x_session_t x_{{.width = 320, .height = 240, .window_manager = false}};
  macsim::mtl::workers_ended_guard_t workers_ended_;
  std::shared_ptr<MTLDevice> device_;
  std::shared_ptr<CAMetalLayer> layer_;
  std::shared_ptr<MTLCommandQueue> queue_;
};

TEST_F(quartzcore_test, presented_drawable_is_on_screen_at_its_presented_time) {
  auto drawable = layer_->nextDrawable();
  ASSERT_TRUE(drawable);
  EXPECT_EQ(drawable->texture()->width(), 64u);
  double seen = -1;
  drawable->addPresentedHandler([&](CAMetalDrawable& d) { seen = d.presentedTime(); });
  const double before = CACurrentMediaTime();
  clear_and_present(drawable, {0, 1, 0, 1});
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, CACurrentMediaTime());
  EXPECT_EQ(layer_->macsim_swaps(), 1u);

  auto shot = x_.run({"xwd", "-silent", "-id", std::to_string(layer_->macsim_x11Window())});
  ASSERT_EQ(shot.status, 0);
  EXPECT_EQ(xwd_pixel(shot.output, 32, 24), 0x00ff00u);
  EXPECT_EQ(xwd_pixel(shot.output, 0, 0), 0x00ff00u);
}

// The host layer's other sublayers cover the frame where they lie (top-left origin, as the
// host is flipped), and a change of them alone shows at the next commit over the same frame.
TEST_F(quartzcore_test, host_sublayers_show_over_frames_and_again_after_a_commit) {
  auto host = CALayer::layer();
  host->setFrame({{0, 0}, {64, 48}});
  host->setGeometryFlipped(true);
  auto box = CALayer::layer();
  box->setFrame({{0, 0}, {32, 24}});
  box->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1));
  host->addSublayer(box);
  layer_->macsim_setHostLayer(host);
  clear_and_present(layer_->nextDrawable(), {0, 1, 0, 1});
  auto pixels = [&] {
    // Everything posted to the worker before now has run once this returns.
    layer_->macsim_worker()->run([] {});
    auto shot = x_.run({"xwd", "-silent", "-id", std::to_string(layer_->macsim_x11Window())});
    EXPECT_EQ(shot.status, 0);
    return std::pair{xwd_pixel(shot.output, 8, 6), xwd_pixel(shot.output, 48, 40)};
  };
  EXPECT_EQ(pixels(), (std::pair{0xff0000u, 0x00ff00u}));
  const auto swaps = layer_->macsim_swaps();
  CATransaction::begin();
  box->setHidden(true);
  CATransaction::commit();
  EXPECT_EQ(pixels(), (std::pair{0x00ff00u, 0x00ff00u}));
  EXPECT_EQ(layer_->macsim_swaps(), swaps); // no new frame was presented
  CATransaction::begin();
  box->setHidden(false);
  CATransaction::commit();
  EXPECT_EQ(pixels(), (std::pair{0xff0000u, 0x00ff00u}));

  // Changes outside a transaction show with the next frame: a new colour, then the box moved
  // to the far corner (where the frame showed, and the frame where it was).
  box->setBackgroundColor(CGColorCreateSRGB(0, 0, 1, 1));
  clear_and_present(layer_->nextDrawable(), {0, 1, 0, 1});
  EXPECT_EQ(pixels(), (std::pair{0x0000ffu, 0x00ff00u}));
  box->setFrame({{32, 24}, {32, 24}});
  clear_and_present(layer_->nextDrawable(), {0, 1, 0, 1});
  EXPECT_EQ(pixels(), (std::pair{0x00ff00u, 0x0000ffu}));
}

// Two windows of one worker, each with its own layers over its frames, shown in turn: each
// window keeps showing its own.
TEST_F(quartzcore_test, host_sublayers_of_two_windows_shown_in_turn_stay_each_their_own) {
  auto other = CAMetalLayer::layerInNewWindow("qc-test-2", 64, 48);
  ASSERT_TRUE(other);
  other->setDevice(device_);
  ASSERT_EQ(other->macsim_worker(), layer_->macsim_worker());
  // Side by side: a covered window's pixels cannot be read back.
  ASSERT_EQ(x_.xdotool({"windowmove", "--sync", std::to_string(other->macsim_x11Window()), "100", "0"}).status, 0);
  const auto hosted = [](const std::shared_ptr<CAMetalLayer>& layer, CGRect frame, CGColorRef colour) {
    auto host = CALayer::layer();
    host->setFrame({{0, 0}, {64, 48}});
    host->setGeometryFlipped(true);
    auto box = CALayer::layer();
    box->setFrame(frame);
    box->setBackgroundColor(colour);
    host->addSublayer(box);
    layer->macsim_setHostLayer(host);
  };
  hosted(layer_, {{0, 0}, {32, 24}}, CGColorCreateSRGB(1, 0, 0, 1));
  hosted(other, {{32, 24}, {32, 24}}, CGColorCreateSRGB(0, 0, 1, 1));
  const auto pixels = [&](const std::shared_ptr<CAMetalLayer>& layer) {
    layer->macsim_worker()->run([] {});
    auto shot = x_.run({"xwd", "-silent", "-id", std::to_string(layer->macsim_x11Window())});
    EXPECT_EQ(shot.status, 0);
    return std::pair{xwd_pixel(shot.output, 8, 6), xwd_pixel(shot.output, 48, 40)};
  };
  for (int round = 0; round < 3; ++round) {
    clear_and_present(layer_->nextDrawable(), {0, 1, 0, 1});
    clear_and_present(other->nextDrawable(), {0, 1, 0, 1});
    EXPECT_EQ(pixels(layer_), (std::pair{0xff0000u, 0x00ff00u})) << round;
    EXPECT_EQ(pixels(other), (std::pair{0x00ff00u, 0x0000ffu})) << round;
  }
}

TEST_F(quartzcore_test, drawable_count_and_minimum_duration_hold) {
  layer_->setMaximumDrawableCount(2);
  auto a = layer_->nextDrawable();
  auto b = layer_->nextDrawable();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(layer_->nextDrawable()); // both out: gives up after a second
  clear_and_present(a, {1, 0, 0, 1});
  clear_and_present(b, {0, 0, 1, 1}, 0.1);
  EXPECT_GE(b->presentedTime() - a->presentedTime(), 0.099);
  EXPECT_EQ(b->macsim_minimumDuration(), 0.1);
  EXPECT_FALSE(a->macsim_minimumDuration());
  EXPECT_TRUE(layer_->nextDrawable());

  layer_->macsim_setPresentedTimeHook([](const CAMetalDrawable&, double) { return 0.0; });
  auto c = layer_->nextDrawable();
  clear_and_present(c, {0, 0, 0, 1});
  EXPECT_EQ(c->presentedTime(), 0.0);
}

TEST_F(quartzcore_test, window_call_runs_ahead_of_presents_queued_behind_a_slow_frame) {
  auto worker = layer_->macsim_worker();
  ASSERT_TRUE(worker);
  layer_->setMaximumDrawableCount(3);
  // The first frame holds the worker until released (a slow software render), and the
  // drawables that follow are presented behind it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::shared_ptr<MTLCommandBuffer>> buffers;
  for (int i = 0; i < 3; ++i) {
    auto drawable = layer_->nextDrawable();
    ASSERT_TRUE(drawable) << i;
    auto buffer = queue_->commandBuffer();
    if (i == 0) {
      buffer->macsim_record([released] { released.wait(); });
    }
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable->texture();
    pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
    pass.colorAttachments[0].clearColor = {0, 0, 1, 1};
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    buffer->presentDrawable(drawable);
    buffer->commit();
    buffers.push_back(buffer);
  }
  // Presents in flight stay within the pool: a fourth drawable is refused after the wait.
  EXPECT_FALSE(layer_->nextDrawable());

  // A window query made now runs once the slow step ends, before that frame's own present
  // and the two queued behind it.
  std::uint64_t swaps_at_call = 99;
  std::thread caller{[&] {
    worker->run_promptly([&] {
      int w = 0, h = 0;
      SDL_GetWindowSizeInPixels(static_cast<SDL_Window*>(layer_->macsim_sdlWindow()), &w, &h);
      swaps_at_call = layer_->macsim_swaps();
    });
  }};
  for (int i = 0; i < 3000 && worker->prompt_waiting() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_EQ(worker->prompt_waiting(), 1u);
  release.set_value();
  caller.join();
  EXPECT_EQ(swaps_at_call, 0u);
  for (const auto& b : buffers) {
    b->waitUntilCompleted();
  }
  EXPECT_EQ(layer_->macsim_swaps(), 3u);
  EXPECT_TRUE(layer_->nextDrawable());
}

// A drawable of a window's layer is drawn in that window: what shows, what is read back and
// what a later pass keeps are the pixels drawn, right way up, whichever window is drawn to
// in between.
TEST_F(quartzcore_test, drawn_pixels_keep_their_place_wherever_they_wait) {
  std::string error;
  auto library = device_->newLibraryWithSource(R"(//! vertex top_half
#version 420 core
void main() {
  vec2 t = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(mix(-1.0, 1.0, t.x), mix(0.0, 1.0, t.y), 0.0, 1.0);
}
//! fragment red
#version 420 core
out vec4 colour;
void main() { colour = vec4(1.0, 0.0, 0.0, 1.0); }
)", &error);
  ASSERT_TRUE(library) << error;
  MTLRenderPipelineDescriptor d;
  d.vertexFunction = library->newFunctionWithName("top_half");
  d.fragmentFunction = library->newFunctionWithName("red");
  d.colorAttachments[0].pixelFormat = layer_->pixelFormat();
  auto red_top = device_->newRenderPipelineStateWithDescriptor(d, &error);
  ASSERT_TRUE(red_top) << error;
  // Blue, the top half red over it; or, with Load, nothing new.
  auto draw = [&](const std::shared_ptr<CAMetalDrawable>& drawable, MTLLoadAction load,
                  bool present) {
    auto buffer = queue_->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable->texture();
    pass.colorAttachments[0].loadAction = load;
    pass.colorAttachments[0].clearColor = {0, 0, 1, 1};
    auto encoder = buffer->renderCommandEncoderWithDescriptor(pass);
    if (load == MTLLoadAction::Clear) {
      encoder->setRenderPipelineState(red_top);
      encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);
    }
    encoder->endEncoding();
    if (present) {
      buffer->presentDrawable(drawable);
    }
    buffer->commit();
    buffer->waitUntilCompleted();
  };
  auto shown = [&](const std::shared_ptr<CAMetalLayer>& layer) {
    auto shot = x_.run({"xwd", "-silent", "-id", std::to_string(layer->macsim_x11Window())});
    return std::pair{xwd_pixel(shot.output, 32, 2), xwd_pixel(shot.output, 32, 45)};
  };
  const std::pair red_over_blue{0xff0000u, 0x0000ffu};

  // Drawn and presented at once.
  draw(layer_->nextDrawable(), MTLLoadAction::Clear, true);
  EXPECT_EQ(shown(layer_), red_over_blue);

  // Drawn, then another window is drawn to and shown, then a pass that keeps what is there
  // and the present.
  auto other = CAMetalLayer::layerInNewWindow("qc-other", 64, 48);
  ASSERT_TRUE(other);
  // Beside the first window, not over it.
  ASSERT_EQ(x_.xdotool({"windowmove", "--sync", std::to_string(other->macsim_x11Window()), "200",
                        "150"}).status, 0);
  other->setDevice(device_);
  auto waiting = layer_->nextDrawable();
  draw(waiting, MTLLoadAction::Clear, false);
  clear_and_present(other->nextDrawable(), {0, 1, 0, 1});
  draw(waiting, MTLLoadAction::Load, true);
  EXPECT_EQ(shown(layer_), red_over_blue);
  EXPECT_EQ(shown(other), std::pair(0x00ff00u, 0x00ff00u));

  // Drawn and read back before any present: row 0 is the top.
  auto read = layer_->nextDrawable();
  draw(read, MTLLoadAction::Clear, false);
  std::vector<std::uint8_t> px(64 * 48 * 4);
  ASSERT_TRUE(read->texture()->getBytes(px.data(), 64 * 4, {0, 0, 64, 48}));
  auto bgra = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = &px[(y * 64 + x) * 4];
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  EXPECT_EQ(bgra(32, 2), 0xff0000u);
  EXPECT_EQ(bgra(32, 45), 0x0000ffu);
}

TEST_F(quartzcore_test, configuration_is_kept_and_transactions_count) {
  const auto commits = CATransaction::macsim_commits();
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  layer_->setPixelFormat(MTLPixelFormat::RGBA16Float);
  CGColorSpaceRef pq = CGColorSpaceCreateWithName(kCGColorSpaceITUR_2100_PQ);
  layer_->setColorspace(pq);
  CGColorSpaceRelease(pq);
  layer_->setWantsExtendedDynamicRangeContent(true);
  layer_->setEDRMetadata(CAEDRMetadata::HDR10MetadataWithMinLuminance(0.005f, 1000, 203));
  EXPECT_TRUE(CATransaction::disableActions());
  CATransaction::commit();
  EXPECT_EQ(CATransaction::macsim_commits(), commits + 1);
  EXPECT_EQ(layer_->pixelFormat(), MTLPixelFormat::RGBA16Float);
  CFStringRef name = CGColorSpaceCopyName(layer_->colorspace());
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "kCGColorSpaceITUR_2100_PQ");
  CFRelease(name);
  EXPECT_EQ(layer_->EDRMetadata()->kind(), CAEDRMetadata::kind_t::hdr10_luminance);
  EXPECT_EQ(layer_->EDRMetadata()->maxLuminance(), 1000.0f);
  EXPECT_FALSE(CGColorSpaceCreateWithName(CFSTR("no such space")));
  EXPECT_FALSE(CAEDRMetadata::HDR10MetadataWithDisplayInfo(std::vector<std::uint8_t>(23), {}, 203));

  // A drawable of the new format renders and presents.
  auto d = layer_->nextDrawable();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->texture()->pixelFormat(), MTLPixelFormat::RGBA16Float);
  clear_and_present(d, {0.5, 0.5, 0.5, 1});
  EXPECT_GT(d->presentedTime(), 0.0);
}

TEST_F(quartzcore_test, window_events_reach_the_event_sink) {
  std::atomic<int> moves{0};
  const std::uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(layer_->macsim_sdlWindow()));
  layer_->macsim_worker()->set_event_sink([&](const void* event) {
    const auto& e = *static_cast<const SDL_Event*>(event);
    if (e.type == SDL_WINDOWEVENT && e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_MOVED) {
      moves.fetch_add(1);
    }
  });
  // The window may not have reached the server when the test starts (the worker's requests
  // are still buffered), so the move is asked again until one arrives.
  for (int i = 0; i < 50 && moves.load() == 0; ++i) {
    x_.xdotool({"windowmove", std::to_string(layer_->macsim_x11Window()), std::to_string(120 + i),
                "80"});
    for (int j = 0; j < 10 && moves.load() == 0; ++j) {
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
  }
  layer_->macsim_worker()->set_event_sink({});
  EXPECT_GT(moves.load(), 0);
}

struct counting_delegate_t : CAMetalDisplayLinkDelegate {
  std::vector<double> targets;
  std::thread::id thread;
  bool had_drawable = true;
  void metalDisplayLinkNeedsUpdate(CAMetalDisplayLink&, CAMetalDisplayLinkUpdate& u) override {
    targets.push_back(u.targetPresentationTimestamp());
    thread = std::this_thread::get_id();
    had_drawable = had_drawable && u.drawable() != nullptr;
  }
};

TEST_F(quartzcore_test, display_link_ticks_at_the_requested_rate_on_its_run_loop) {
  auto delegate = std::make_shared<counting_delegate_t>();
  auto link = CAMetalDisplayLink::initWithMetalLayer(layer_);
  link->setPreferredFrameRateRange({50, 50, 50});
  link->setDelegate(delegate);
  link->addToRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
  const double start = CACurrentMediaTime();
  while (CACurrentMediaTime() - start < 0.6) {
    NSRunLoop::currentRunLoop()->runModeBeforeDate(NSDefaultRunLoopMode, 0.05);
  }
  link->invalidate();
  ASSERT_GE(delegate->targets.size(), 20u);
  EXPECT_LE(delegate->targets.size(), 31u);
  EXPECT_EQ(delegate->thread, std::this_thread::get_id());
  EXPECT_TRUE(delegate->had_drawable);
  for (std::size_t i = 1; i < delegate->targets.size(); ++i) {
    const double step = delegate->targets[i] - delegate->targets[i - 1];
    // Whole periods of 20 ms (a tick is skipped while a callback is still pending).
    const double periods = step / 0.02;
    EXPECT_NEAR(periods, std::round(periods), 1e-6) << i;
  }
}

} // namespace
