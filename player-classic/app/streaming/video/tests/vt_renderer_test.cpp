// The VideoToolbox renderers: the HDR records byte for byte, the hardware decode check, and the
// sample-buffer renderer, which stops at its device here, from there on: VideoToolbox frames
// (pixel buffers of the CoreVideo stand-in) go through its display layer into a window of the
// GL worker and are read back from the X server and from the layer, with their colour and HDR
// attachments, the overlay texts over them and the failures of each step.

#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/vt.h"

#include "mainqueue.h"
#include "render_support.h"
#include "worker_window_test.h"

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <VideoToolbox/VideoToolbox.h>
#include <dispatch/dispatch.h>

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

class HdrRenderer : public VTBaseRenderer {
public:
  HdrRenderer() : VTBaseRenderer(RendererType::RT_VT_METAL) {}
  bool initialize(PDECODER_PARAMETERS) override { return true; }
  bool prepareDecoderContext(AVCodecContext*, AVDictionary**) override { return true; }
  void renderFrame(AVFrame*) override {}
  void apply(bool enabled, const HDR_METADATA* metadata) { applyHdrMetadata(enabled, metadata); }
  CFDataRef mastering() const { return m_MasteringDisplayColorVolume; }
  CFDataRef lightLevel() const { return m_ContentLightLevelInfo; }
  bool changed() const { return m_HdrMetadataChanged; }
};

std::vector<int> bytesOf(CFDataRef data) {
  const UInt8* p = CFDataGetBytePtr(data);
  return std::vector<int>(p, p + CFDataGetLength(data));
}

HDR_METADATA sampleMetadata() {
  HDR_METADATA m{};
  m.displayPrimaries[0] = {35400, 14600}; // red
  m.displayPrimaries[1] = {8500, 39850};  // green
  m.displayPrimaries[2] = {6550, 2300};   // blue
  m.whitePoint = {15635, 16450};
  m.maxDisplayLuminance = 1000; // nits
  m.minDisplayLuminance = 50;   // 1/10000 nit
  m.maxContentLightLevel = 1000;
  m.maxFrameAverageLightLevel = 400;
  return m;
}

} // namespace

TEST(VTBaseRenderer, HdrRecordsByteForByte) {
  const HDR_METADATA m = sampleMetadata();
  CFDataRef mastering = VTBaseRenderer::createMasteringDisplayColorVolume(m);
  ASSERT_NE(mastering, nullptr);
  // Green, blue, red primaries; white point; 1000 nits × 10000; 50.
  EXPECT_EQ(bytesOf(mastering), (std::vector<int>{0x21, 0x34, 0x9B, 0xAA, 0x19, 0x96, 0x08, 0xFC,
                                                  0x8A, 0x48, 0x39, 0x08, 0x3D, 0x13, 0x40, 0x42,
                                                  0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32}));
  CFRelease(mastering);
  CFDataRef light = VTBaseRenderer::createContentLightLevelInfo(m);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(bytesOf(light), (std::vector<int>{0x03, 0xE8, 0x01, 0x90}));
  CFRelease(light);

  HDR_METADATA partial = m;
  partial.displayPrimaries[0].x = 0;
  partial.maxFrameAverageLightLevel = 0;
  EXPECT_EQ(VTBaseRenderer::createMasteringDisplayColorVolume(partial), nullptr);
  EXPECT_EQ(VTBaseRenderer::createContentLightLevelInfo(partial), nullptr);
  partial = m;
  partial.maxDisplayLuminance = 0;
  EXPECT_EQ(VTBaseRenderer::createMasteringDisplayColorVolume(partial), nullptr);
}

TEST(VTBaseRenderer, DisablingHdrDropsBothRecords) {
  HdrRenderer renderer;
  const HDR_METADATA m = sampleMetadata();
  renderer.apply(true, &m);
  EXPECT_TRUE(renderer.changed());
  EXPECT_NE(renderer.mastering(), nullptr);
  EXPECT_NE(renderer.lightLevel(), nullptr);
  renderer.apply(false, &m);
  EXPECT_EQ(renderer.mastering(), nullptr);
  EXPECT_EQ(renderer.lightLevel(), nullptr);
  // Without a connection the host has no metadata to give.
  renderer.setHdrMode(true);
  EXPECT_EQ(renderer.mastering(), nullptr);
}

TEST(VTBaseRenderer, HardwareDecodeCheck) {
  EXPECT_FALSE(VTBaseRenderer::isAppleSilicon());
  DECODER_PARAMETERS params{};
  for (int format : {VIDEO_FORMAT_H264, VIDEO_FORMAT_H265, VIDEO_FORMAT_AV1_MAIN8}) {
    params.videoFormat = format;
    EXPECT_EQ(
        VTBaseRenderer::checkDecoderCapabilities(nullptr, &params),
        bool(VTIsHardwareDecodeSupported(format == VIDEO_FORMAT_H264   ? kCMVideoCodecType_H264
                                         : format == VIDEO_FORMAT_H265 ? kCMVideoCodecType_HEVC
                                                                       : kCMVideoCodecType_AV1)))
        << format;
  }
  // Main10 without a device that reports the second Mac family is refused.
  params.videoFormat = VIDEO_FORMAT_H265_MAIN10;
  EXPECT_FALSE(VTBaseRenderer::checkDecoderCapabilities(nullptr, &params));

  const struct {
    bool family2;
    const char* name;
    bool ok;
  } gpus[] = {
      {false, "Any GPU", false},
      {true, "Intel Iris Graphics 550", false},
      {true, "Intel UHD Graphics 630", true},
      {true, "AMD FirePro D500", false},
      {true, "AMD Radeon R9 M390", false},
      {true, "AMD Radeon Pro 560", true},
      {true, "Stand-in GL device", true},
  };
  for (const auto& g : gpus) {
    EXPECT_EQ(VTBaseRenderer::checkHevcMain10Gpu(g.family2, g.name), g.ok) << g.name;
  }
}

TEST(VTRenderer, StopsAtItsDeviceWithNoDevice) {
  VTRenderer renderer;
  EXPECT_EQ(renderer.getRendererType(), IFFmpegRenderer::RendererType::RT_VT_AVSBDL);
  EXPECT_EQ(renderer.getDecoderCapabilities(), 0x44);
  EXPECT_EQ(renderer.getRendererAttributes(), IFFmpegRenderer::RA_HDR);
  EXPECT_EQ(renderer.getDecoderColorRange(), COLOR_RANGE_LIMITED);
  DECODER_PARAMETERS params{};
  params.videoFormat = VIDEO_FORMAT_H264;
  params.testOnly = true;
  EXPECT_FALSE(renderer.initialize(&params));
  EXPECT_EQ(renderer.lastInitFailureReason(), IFFmpegRenderer::IFR_NO_DEVICE);
}

namespace {

using render_support::FramePtr;
using render_support::kFrameHeight;
using render_support::kFrameWidth;
using render_support::kPicture;
using render_support::kWindowHeight;
using render_support::kWindowWidth;
using render_support::logHas;

constexpr OSType kNv12 = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;

// The renderer with the host's HDR metadata handed in, as a live connection would.
class HdrVTRenderer : public VTRenderer {
public:
  void hostHdr(bool enabled, const HDR_METADATA* metadata) { applyHdrMetadata(enabled, metadata); }
};

std::string colorSpaceNameOf(CVPixelBufferRef buffer) {
  const auto space = static_cast<CGColorSpaceRef>(
      CVBufferGetAttachment(buffer, kCVImageBufferCGColorSpaceKey, nullptr));
  if (space == nullptr) {
    return {};
  }
  CFStringRef name = CGColorSpaceCopyName(space);
  std::string text = name != nullptr ? CFStringGetCStringPtr(name, kCFStringEncodingUTF8) : "";
  if (name != nullptr) {
    CFRelease(name);
  }
  return text;
}

// Qt's event loop, as the player's main thread runs it, until done or 10 s have passed.
bool qtLoopUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

bool eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SampleLayerRendererTest : public render_support::WorkerWindowTest {
protected:
  void SetUp() override {
    // The X server's screen as the display system, scripted: the automatic one would keep a
    // connection to this X server past its end.
    m_Displays = std::make_shared<macsim::display::fake_backend_t>();
    macsim::display::fake_backend_t::display_t screen;
    screen.id = 7;
    screen.main = true;
    screen.modes = {{1, 1024, 768, 1024, 768, 60.0, true}};
    screen.current_mode = 1;
    m_Displays->addDisplay(std::move(screen));
    macsim::display::setBackend(m_Displays);
    WorkerWindowTest::SetUp();
    SDL_FlushEvent(SDL_RENDER_DEVICE_RESET);
  }

  void TearDown() override {
    m_Session.getOverlayManager().setOverlayRenderer(nullptr);
    m_Renderer.reset();
    macsim::dispatch::run_main_queue_for(std::chrono::milliseconds(1)); // the cancelled blocks
    WorkerWindowTest::TearDown();
    SDL_FlushEvent(SDL_RENDER_DEVICE_RESET);
    macsim::display::setBackend(nullptr);
  }

  bool start(int videoFormat = VIDEO_FORMAT_H264, bool pacing = false) {
    m_Renderer = std::make_unique<HdrVTRenderer>();
    DECODER_PARAMETERS params{};
    params.window = static_cast<SDL_Window*>(m_Window);
    params.videoFormat = videoFormat;
    params.width = kFrameWidth;
    params.height = kFrameHeight;
    params.frameRate = 60;
    params.enableFramePacing = pacing;
    return m_Renderer->initializeDisplay(&params);
  }

  // Renders the frame and waits until the layer has shown it.
  void show(AVFrame* frame) {
    const std::uint64_t before = m_Renderer->displayLayer()->macsim_shown();
    m_Renderer->renderFrame(frame);
    ASSERT_TRUE(eventually([&] { return m_Renderer->displayLayer()->macsim_shown() > before; }));
  }

  std::vector<uint32_t> screenshot() {
    return render_support::screenshotX11(m_Renderer->displayLayer()->macsim_x11Window(), kWindowWidth,
                                         kWindowHeight);
  }

  // The last sample the layer took (released with the test's scope).
  std::shared_ptr<std::remove_pointer_t<CMSampleBufferRef>> lastSample() {
    return {m_Renderer->displayLayer()->macsim_copyLastSampleBuffer(), [](CMSampleBufferRef s) {
              if (s != nullptr) {
                CFRelease(s);
              }
            }};
  }

  int resetEvents() {
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_RENDER_DEVICE_RESET, SDL_RENDER_DEVICE_RESET);
  }

  std::shared_ptr<macsim::display::fake_backend_t> m_Displays;
  std::unique_ptr<HdrVTRenderer> m_Renderer;
};

} // namespace

TEST_F(SampleLayerRendererTest, ShowsVideoToolboxFramesThroughItsDisplayLayer) {
  const struct {
    int videoFormat;
    AVPixelFormat picture;
    OSType type;
  } cases[] = {
      {VIDEO_FORMAT_H264, AV_PIX_FMT_YUV420P, kNv12},
      {VIDEO_FORMAT_H265_MAIN10, AV_PIX_FMT_YUV420P10LE, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange},
  };
  for (const auto& c : cases) {
    FramePtr picture = render_support::rampPicture(c.picture, kFrameWidth, kFrameHeight);
    FramePtr frame = render_support::videoToolboxFrame(picture.get(), c.type);
    ASSERT_NE(frame->data[3], nullptr);
    auto buffer = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
    // A decoder's aspect ratio, which the renderer takes off.
    const void* keys[] = {CFSTR("HorizontalSpacing")};
    const void* values[] = {CFSTR("1")};
    CFDictionaryRef aspect = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    CVBufferSetAttachment(buffer, kCVImageBufferPixelAspectRatioKey, aspect, kCVAttachmentMode_ShouldPropagate);
    CFRelease(aspect);

    ASSERT_TRUE(start(c.videoFormat)) << c.type;
    EXPECT_TRUE(m_Renderer->isDirectRenderingSupported());
    const auto& layer = m_Renderer->displayLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->videoGravity(), AVLayerVideoGravityResizeAspect);
    EXPECT_TRUE(layer->isOpaque());
    EXPECT_DOUBLE_EQ(layer->frame().size.width, kWindowWidth);
    EXPECT_FALSE(m_Renderer->hasDisplayLink());

    const CMTime before = CMClockGetTime(CMClockGetHostTimeClock());
    show(frame.get());
    const CMTime after = CMClockGetTime(CMClockGetHostTimeClock());
    EXPECT_EQ(layer->status(), AVQueuedSampleBufferRenderingStatusRendering);
    const std::vector<uint32_t> shot = screenshot();
    ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
    FramePtr reference = render_support::convert(picture.get(), AV_PIX_FMT_RGB24, kPicture.w, kPicture.h);
    EXPECT_GT(render_support::psnr(shot, kWindowWidth, reference.get(), kPicture), 30.0) << c.type;
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + 10)], 0u) << "letterboxed";

    // The layer took the frame's own pixel buffer, shown at once, in a standard-range colour space.
    const auto sample = lastSample();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(CMSampleBufferGetImageBuffer(sample.get()), buffer);
    EXPECT_FALSE(CMTIME_IS_VALID(CMSampleBufferGetDuration(sample.get())));
    EXPECT_FALSE(CMTIME_IS_VALID(CMSampleBufferGetDecodeTimeStamp(sample.get())));
    const CMTime shown = CMSampleBufferGetPresentationTimeStamp(sample.get());
    EXPECT_GE(CMTimeGetSeconds(shown), CMTimeGetSeconds(before));
    EXPECT_LE(CMTimeGetSeconds(shown), CMTimeGetSeconds(after));
    EXPECT_EQ(colorSpaceNameOf(buffer), "kCGColorSpaceSRGB");
    EXPECT_EQ(CVBufferGetAttachment(buffer, kCVImageBufferPixelAspectRatioKey, nullptr), nullptr);

    // An unchanged frame keeps the format description.
    show(frame.get());
    EXPECT_EQ(CMSampleBufferGetFormatDescription(lastSample().get()),
              CMSampleBufferGetFormatDescription(sample.get()));
    EXPECT_EQ(layer->macsim_enqueued(), 2u);
    m_Renderer.reset();
  }
}

TEST_F(SampleLayerRendererTest, FramesCarryTheirColourSpaceAndTheHostsHdrRecords) {
  FramePtr picture = render_support::rampPicture(AV_PIX_FMT_YUV420P10LE, kFrameWidth, kFrameHeight);
  FramePtr frame = render_support::videoToolboxFrame(picture.get(), kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
  auto buffer = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
  ASSERT_TRUE(start(VIDEO_FORMAT_H265_MAIN10));
  const struct {
    AVColorSpace space;
    AVColorTransferCharacteristic transfer;
    const char* name;
  } spaces[] = {
      {AVCOL_SPC_BT2020_NCL, AVCOL_TRC_SMPTE2084, "kCGColorSpaceITUR_2100_PQ"},
      {AVCOL_SPC_BT2020_NCL, AVCOL_TRC_UNSPECIFIED, "kCGColorSpaceITUR_2020"},
      {AVCOL_SPC_BT709, AVCOL_TRC_BT709, "kCGColorSpaceITUR_709"},
      {AVCOL_SPC_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, "kCGColorSpaceSRGB"}, // the decoder's Rec. 601
  };
  for (const auto& c : spaces) {
    frame->colorspace = c.space;
    frame->color_trc = c.transfer;
    show(frame.get());
    EXPECT_EQ(colorSpaceNameOf(buffer), c.name);
  }
  // A change of colour space alone is a change of format: a new description.
  frame->colorspace = AVCOL_SPC_BT2020_NCL;
  frame->color_trc = AVCOL_TRC_SMPTE2084;
  show(frame.get());
  const CMFormatDescriptionRef sdr = CMSampleBufferGetFormatDescription(lastSample().get());

  HDR_METADATA metadata{};
  metadata.displayPrimaries[0] = {35400, 14600};
  metadata.displayPrimaries[1] = {8500, 39850};
  metadata.displayPrimaries[2] = {6550, 2300};
  metadata.whitePoint = {15635, 16450};
  metadata.maxDisplayLuminance = 1000;
  metadata.minDisplayLuminance = 50;
  metadata.maxContentLightLevel = 1000;
  metadata.maxFrameAverageLightLevel = 400;
  m_Renderer->hostHdr(true, &metadata);
  show(frame.get());
  const auto mastering = static_cast<CFDataRef>(
      CVBufferGetAttachment(buffer, kCVImageBufferMasteringDisplayColorVolumeKey, nullptr));
  const auto light = static_cast<CFDataRef>(
      CVBufferGetAttachment(buffer, kCVImageBufferContentLightLevelInfoKey, nullptr));
  ASSERT_NE(mastering, nullptr);
  ASSERT_NE(light, nullptr);
  CFDataRef expected = VTBaseRenderer::createMasteringDisplayColorVolume(metadata);
  EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(mastering), CFDataGetBytePtr(mastering) + CFDataGetLength(mastering)),
            std::vector<UInt8>(CFDataGetBytePtr(expected), CFDataGetBytePtr(expected) + CFDataGetLength(expected)));
  CFRelease(expected);
  EXPECT_EQ(CFDataGetLength(light), 4);
  const auto hdr = lastSample();
  EXPECT_NE(CMSampleBufferGetFormatDescription(hdr.get()), sdr);
  EXPECT_NE(CMFormatDescriptionGetExtension(CMSampleBufferGetFormatDescription(hdr.get()),
                                            kCVImageBufferMasteringDisplayColorVolumeKey),
            nullptr);

  // Turned off, the records are gone from the next frame, though the buffer carried them.
  m_Renderer->hostHdr(false, nullptr);
  show(frame.get());
  EXPECT_EQ(CVBufferGetAttachment(buffer, kCVImageBufferMasteringDisplayColorVolumeKey, nullptr), nullptr);
  EXPECT_EQ(CVBufferGetAttachment(buffer, kCVImageBufferContentLightLevelInfoKey, nullptr), nullptr);
  EXPECT_EQ(CMFormatDescriptionGetExtension(CMSampleBufferGetFormatDescription(lastSample().get()),
                                            kCVImageBufferMasteringDisplayColorVolumeKey),
            nullptr);
}

TEST_F(SampleLayerRendererTest, OverlaysAreTextFieldsOverTheVideo) {
  FramePtr picture = render_support::rampPicture(AV_PIX_FMT_YUV420P, kFrameWidth, kFrameHeight);
  FramePtr frame = render_support::videoToolboxFrame(picture.get(), kNv12);
  ASSERT_TRUE(start());
  show(frame.get());
  const std::vector<uint32_t> bare = screenshot();
  ASSERT_EQ(bare.size(), size_t(kWindowWidth) * kWindowHeight);

  Overlay::OverlayManager& overlays = m_Session.getOverlayManager();
  overlays.setOverlayRenderer(m_Renderer.get());
  overlays.setOverlayColor(Overlay::OverlayStats, SDL_Color{0xFF, 0, 0xFF, 0xFF});
  overlays.setOverlayState(Overlay::OverlayStats, true);
  overlays.updateOverlayText(Overlay::OverlayStats, "Frames: 60");
  overlays.setOverlayState(Overlay::OverlayStatus, true);
  overlays.updateOverlayText(Overlay::OverlayStatus, "Slow connection");
  // A coach picture: this renderer shows texts only, so the picture stays with the manager.
  SDL_Surface* coach = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
  overlays.setOverlayState(Overlay::OverlayCoach, true);
  overlays.updateOverlaySurface(Overlay::OverlayCoach, coach);
  // The fields are the main queue's business, which the player's event loop serves.
  EXPECT_EQ(m_Renderer->overlayTextField(Overlay::OverlayStats), nullptr);
  MainQueue::serveInQtLoop();
  ASSERT_TRUE(
      qtLoopUntil([&] { return m_Renderer->overlayTextField(Overlay::OverlayStatus) != nullptr; }));

  const auto& stats = m_Renderer->overlayTextField(Overlay::OverlayStats);
  const auto& status = m_Renderer->overlayTextField(Overlay::OverlayStatus);
  ASSERT_NE(stats, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(stats->stringValue(), "Frames: 60");
  EXPECT_FALSE(stats->isHidden());
  EXPECT_EQ(stats->alignment(), NSTextAlignmentLeft);
  EXPECT_EQ(status->alignment(), NSTextAlignmentCenter);
  EXPECT_FALSE(stats->isBezeled() || stats->drawsBackground() || stats->isEditable() || stats->isSelectable());
  EXPECT_EQ(*stats->textColor()->CGColor(), (CGColor{1, 0, 1, 1}));
  EXPECT_DOUBLE_EQ(stats->font()->pointSize(), overlays.getOverlayFontSize(Overlay::OverlayStats));
  EXPECT_EQ(overlays.getUpdatedOverlaySurface(Overlay::OverlayCoach), coach);
  SDL_FreeSurface(coach);

  // The statistics show in magenta at the top left of the next frame, and go when turned off.
  const auto magenta = [](const std::vector<uint32_t>& shot) {
    int count = 0;
    for (int y = 0; y < kWindowHeight / 3; y++) {
      for (int x = kPicture.x; x < kPicture.x + kPicture.w / 2; x++) {
        const uint32_t p = shot[static_cast<size_t>(y * kWindowWidth + x)];
        count += (p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) > 0xC0;
      }
    }
    return count;
  };
  EXPECT_EQ(magenta(bare), 0);
  show(frame.get());
  EXPECT_GT(magenta(screenshot()), 20);
  // Turned off from the decoder's thread, as the statistics are.
  std::thread([&] { overlays.setOverlayState(Overlay::OverlayStats, false); }).join();
  EXPECT_TRUE(qtLoopUntil([&] { return stats->isHidden(); }));
  show(frame.get());
  EXPECT_EQ(magenta(screenshot()), 0);
}

TEST_F(SampleLayerRendererTest, EachStepThatCannotGoOnSaysWhy) {
  // Without a window there is nothing to show in.
  m_Renderer = std::make_unique<HdrVTRenderer>();
  DECODER_PARAMETERS params{};
  params.videoFormat = VIDEO_FORMAT_H264;
  EXPECT_FALSE(m_Renderer->initializeDisplay(&params));
  EXPECT_TRUE(logHas("SDL_GetWindowWMInfo() failed: "));
  // A test run and indirect rendering stop before the view.
  params.window = static_cast<SDL_Window*>(m_Window);
  params.testOnly = true;
  EXPECT_TRUE(m_Renderer->initializeDisplay(&params));
  EXPECT_TRUE(m_Renderer->isDirectRenderingSupported());
  EXPECT_EQ(m_Renderer->displayLayer(), nullptr);
  setenv("VT_FORCE_INDIRECT", "1", 1);
  EXPECT_TRUE(start());
  unsetenv("VT_FORCE_INDIRECT");
  EXPECT_FALSE(m_Renderer->isDirectRenderingSupported());
  EXPECT_EQ(m_Renderer->displayLayer(), nullptr);
  EXPECT_TRUE(logHas("Using indirect rendering due to environment variable"));

  // A frame without a pixel buffer has no format description: dropped.
  ASSERT_TRUE(start());
  FramePtr picture = render_support::rampPicture(AV_PIX_FMT_YUV420P, kFrameWidth, kFrameHeight);
  FramePtr empty = render_support::makeFrame();
  empty->format = AV_PIX_FMT_VIDEOTOOLBOX;
  m_Renderer->renderFrame(empty.get());
  EXPECT_TRUE(logHas("CMVideoFormatDescriptionCreateForImageBuffer() failed: -12710"));
  EXPECT_EQ(m_Renderer->displayLayer()->macsim_enqueued(), 0u);

  // A buffer the layer cannot show fails it; the next frame asks for a new renderer.
  CFDictionaryRef notMetal = render_support::createNotMetalAttributes();
  FramePtr frame = render_support::videoToolboxFrame(picture.get(), kNv12, notMetal);
  CFRelease(notMetal);
  m_Renderer->renderFrame(frame.get());
  EXPECT_EQ(m_Renderer->displayLayer()->status(), AVQueuedSampleBufferRenderingStatusFailed);
  EXPECT_EQ(resetEvents(), 0);
  m_Renderer->renderFrame(frame.get());
  EXPECT_TRUE(logHas("Resetting failed AVSampleBufferDisplay layer"));
  EXPECT_EQ(resetEvents(), 1);
  EXPECT_EQ(m_Renderer->displayLayer()->macsim_enqueued(), 1u);
}

TEST_F(SampleLayerRendererTest, PacedFramesWaitForADisplayLinkOfTheWindowsDisplay) {
  ASSERT_TRUE(start(VIDEO_FORMAT_H264, true));
  ASSERT_TRUE(m_Renderer->hasDisplayLink());
  EXPECT_TRUE(logHas("NSWindow on display: 7"));
  for (int i = 0; i < 3; i++) {
    m_Renderer->waitToRender(); // returns with the next refresh, at the latest after 100 ms
  }

  // Off every screen, the link follows all displays.
  m_Worker->run([&] { SDL_SetWindowPosition(static_cast<SDL_Window*>(m_Window), 5000, 5000); });
  ASSERT_TRUE(start(VIDEO_FORMAT_H264, true));
  EXPECT_TRUE(logHas("NSWindow is not visible on any display"));
  EXPECT_TRUE(m_Renderer->hasDisplayLink());

  // A display system whose display is not the window's: no link, no renderer.
  m_Worker->run([&] { SDL_SetWindowPosition(static_cast<SDL_Window*>(m_Window), 0, 0); });
  m_Displays->updateDisplay(7, [](auto& d) { d.x = 1024; });
  EXPECT_FALSE(start(VIDEO_FORMAT_H264, true));
  EXPECT_TRUE(logHas("NSWindow on display: 0"));
  EXPECT_TRUE(logHas("Failed to create CVDisplayLink: -6670"));
}
