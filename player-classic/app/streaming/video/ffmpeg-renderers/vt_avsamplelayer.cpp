#include "vt.h"

#include "streaming/session.h"

#include <CoreVideo/CoreVideo.h>
#include <dispatch/dispatch.h>
#include <Metal/Metal.h>
#include <QuartzCore/CATransaction.h>
#include <SDL_syswm.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace {

// The stream's view over the window's content: it shows the video and the overlay texts and
// never takes the mouse from the SDL window beneath it.
class VTView final : public NSView {
public:
  using NSView::NSView;
  bool hitTest(NSPoint) const override { return false; }
};

} // namespace

VTRenderer::VTRenderer() : VTBaseRenderer(RendererType::RT_VT_AVSBDL) {
  m_VsyncMutex = SDL_CreateMutex();
  m_VsyncSignal = SDL_CreateCond();
}

VTRenderer::~VTRenderer() {
  {
    std::lock_guard<std::mutex> lock(m_OverlayBlocks->lock);
    m_OverlayBlocks->live = false;
  }
  if (m_DisplayLink != nullptr) {
    CVDisplayLinkStop(m_DisplayLink);
    CVDisplayLinkRelease(m_DisplayLink);
  }
  SDL_DestroyCond(m_VsyncSignal);
  SDL_DestroyMutex(m_VsyncMutex);
  av_buffer_unref(&m_HwContext);
  if (m_FormatDesc != nullptr) {
    CFRelease(m_FormatDesc);
  }
  CGColorSpaceRelease(m_ColorSpace);
  for (auto& field : m_OverlayTextFields) {
    if (field != nullptr) {
      field->removeFromSuperview();
      field.reset();
    }
  }
  if (m_StreamView != nullptr) {
    m_StreamView->removeFromSuperview();
    m_StreamView.reset();
  }
  m_DisplayLayer.reset();
  SDL_PumpEvents();
}

IFFmpegRenderer* VTRendererFactory::createRenderer() {
  return new VTRenderer();
}

bool VTRenderer::initialize(PDECODER_PARAMETERS params) {
  {
    // Only the HEVC Main10 check asks the GPU anything.
    const std::shared_ptr<MTLDevice> device =
        params->videoFormat == VIDEO_FORMAT_H265_MAIN10 ? MTLCreateSystemDefaultDevice() : nullptr;
    if (!checkDecoderCapabilities(device.get(), params)) {
      return false;
    }
  }

  const int err =
      av_hwdevice_ctx_create(&m_HwContext, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, nullptr, nullptr, 0);
  if (err < 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "av_hwdevice_ctx_create() failed for VT decoder: %d",
                err);
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }
  return initializeDisplay(params);
}

bool VTRenderer::initializeDisplay(PDECODER_PARAMETERS params) {
  const char* forceIndirect = SDL_getenv("VT_FORCE_INDIRECT");
  if (forceIndirect != nullptr && SDL_strcmp(forceIndirect, "1") == 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Using indirect rendering due to environment variable");
    m_DirectRendering = false;
    return true;
  }
  m_DirectRendering = true;
  if (params->testOnly) {
    return true;
  }

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(params->window, &info)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetWindowWMInfo() failed: %s", SDL_GetError());
    return false;
  }
  // The window shell's window behind the SDL window (the Cocoa window of its system information
  // on the Mac).
  m_Window = NSWindow::macsim_windowWithNativeHandle(params->window);
  if (m_Window == nullptr || m_Window->contentView() == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetWindowWMInfo() failed: %s",
                 "the window is not one of the GL worker's");
    return false;
  }
  const std::shared_ptr<NSView>& content = m_Window->contentView();
  const NSRect bounds = content->bounds();
  m_StreamView = std::make_shared<VTView>(bounds);
  m_DisplayLayer = AVSampleBufferDisplayLayer::layer();
  m_DisplayLayer->setBounds(bounds);
  m_DisplayLayer->setPosition(CGPoint{bounds.origin.x + bounds.size.width / 2,
                                      bounds.origin.y + bounds.size.height / 2});
  m_DisplayLayer->setVideoGravity(AVLayerVideoGravityResizeAspect);
  m_DisplayLayer->setOpaque(true);

  // Rasterizing the layer keeps 8-bit video from being composed through a slower path on Arm.
  if (isAppleSilicon() && !(params->videoFormat & VIDEO_FORMAT_MASK_10BIT)) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using layer rasterization workaround");
    if (const std::optional<NSScreen> screen = m_Window->screen()) {
      m_DisplayLayer->setShouldRasterize(true);
      m_DisplayLayer->setRasterizationScale(screen->backingScaleFactor());
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Unable to rasterize layer due to missing NSScreen");
    }
  }

  m_StreamView->setLayer(m_DisplayLayer);
  m_StreamView->setWantsLayer(true);
  content->addSubview(m_StreamView);

  if (params->enableFramePacing) {
    return startDisplayLink();
  }
  return true;
}

bool VTRenderer::startDisplayLink() {
  CVReturn status;
  if (const std::optional<NSScreen> screen = m_Window->screen()) {
    const auto number = screen->deviceDescription().find(NSScreenNumber);
    const CGDirectDisplayID displayId =
        number != screen->deviceDescription().end() ? number->second : kCGNullDirectDisplay;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "NSWindow on display: %x", displayId);
    status = CVDisplayLinkCreateWithCGDisplay(displayId, &m_DisplayLink);
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "NSWindow is not visible on any display");
    status = CVDisplayLinkCreateWithActiveCGDisplays(&m_DisplayLink);
  }
  if (status != kCVReturnSuccess) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create CVDisplayLink: %d", status);
    return false;
  }
  status = CVDisplayLinkSetOutputCallback(m_DisplayLink, displayLinkOutputCallback, this);
  if (status != kCVReturnSuccess) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "CVDisplayLinkSetOutputCallback() failed: %d", status);
    return false;
  }
  status = CVDisplayLinkStart(m_DisplayLink);
  if (status != kCVReturnSuccess) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "CVDisplayLinkStart() failed: %d", status);
    return false;
  }
  return true;
}

CVReturn VTRenderer::displayLinkOutputCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*,
                                               CVOptionFlags, CVOptionFlags*, void* context) {
  auto* me = static_cast<VTRenderer*>(context);
  SDL_LockMutex(me->m_VsyncMutex);
  SDL_CondSignal(me->m_VsyncSignal);
  SDL_UnlockMutex(me->m_VsyncMutex);
  return kCVReturnSuccess;
}

void VTRenderer::waitToRender() {
  if (m_DisplayLink == nullptr) {
    return;
  }
  SDL_LockMutex(m_VsyncMutex);
  if (SDL_CondWaitTimeout(m_VsyncSignal, m_VsyncMutex, 100) == SDL_MUTEX_TIMEDOUT) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "V-sync wait timed out after 100 ms");
  }
  SDL_UnlockMutex(m_VsyncMutex);
}

bool VTRenderer::prepareDecoderContext(AVCodecContext* context, AVDictionary**) {
  context->hw_device_ctx = av_buffer_ref(m_HwContext);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
              "Using VideoToolbox AVSampleBufferDisplayLayer renderer");
  return true;
}

void VTRenderer::renderFrame(AVFrame* frame) {
  if (m_DisplayLayer == nullptr) {
    return;
  }
  if (m_DisplayLayer->status() == AVQueuedSampleBufferRenderingStatusFailed) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Resetting failed AVSampleBufferDisplay layer");
    pushRenderDeviceReset();
    return;
  }
  CVPixelBufferRef pixBuf = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);

  // The stream's pixels are square whatever the decoder says.
  CVBufferRemoveAttachment(pixBuf, kCVImageBufferPixelAspectRatioKey);

  // Kept while it fits. A Rec. 2020 stream that leaves or takes up PQ needs the other space, so
  // the transfer counts too.
  const int colorspace = colorspaceOfFrame(frame);
  const bool pq = colorspace == COLORSPACE_REC_2020 && frame->color_trc == AVCOL_TRC_SMPTE2084;
  if (colorspace != m_LastColorSpace || pq != m_LastColorSpacePq) {
    CGColorSpaceRelease(m_ColorSpace);
    CFStringRef name = kCGColorSpaceSRGB;
    if (colorspace == COLORSPACE_REC_709) {
      name = kCGColorSpaceITUR_709;
    } else if (colorspace == COLORSPACE_REC_2020) {
      name = pq ? kCGColorSpaceITUR_2100_PQ : kCGColorSpaceITUR_2020;
    }
    m_ColorSpace = CGColorSpaceCreateWithName(name);
    m_LastColorSpace = colorspace;
    m_LastColorSpacePq = pq;
  }
  CVBufferSetAttachment(pixBuf, kCVImageBufferCGColorSpaceKey, m_ColorSpace,
                        kCVAttachmentMode_ShouldPropagate);
  // A decoder's pool hands out its buffers again: a record left from an earlier frame goes
  // with HDR.
  if (m_MasteringDisplayColorVolume != nullptr) {
    CVBufferSetAttachment(pixBuf, kCVImageBufferMasteringDisplayColorVolumeKey,
                          m_MasteringDisplayColorVolume, kCVAttachmentMode_ShouldPropagate);
  } else {
    CVBufferRemoveAttachment(pixBuf, kCVImageBufferMasteringDisplayColorVolumeKey);
  }
  if (m_ContentLightLevelInfo != nullptr) {
    CVBufferSetAttachment(pixBuf, kCVImageBufferContentLightLevelInfoKey, m_ContentLightLevelInfo,
                          kCVAttachmentMode_ShouldPropagate);
  } else {
    CVBufferRemoveAttachment(pixBuf, kCVImageBufferContentLightLevelInfoKey);
  }

  if (m_FormatDesc == nullptr || !CMVideoFormatDescriptionMatchesImageBuffer(m_FormatDesc, pixBuf)) {
    if (m_FormatDesc != nullptr) {
      CFRelease(m_FormatDesc);
      m_FormatDesc = nullptr;
    }
    const OSStatus status =
        CMVideoFormatDescriptionCreateForImageBuffer(kCFAllocatorDefault, pixBuf, &m_FormatDesc);
    if (status != noErr) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                   "CMVideoFormatDescriptionCreateForImageBuffer() failed: %d", status);
      return;
    }
  }

  // Shown as soon as it comes.
  const CMSampleTimingInfo timing = {kCMTimeInvalid, CMClockGetTime(CMClockGetHostTimeClock()),
                                     kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  const OSStatus status = CMSampleBufferCreateReadyWithImageBuffer(kCFAllocatorDefault, pixBuf,
                                                                   m_FormatDesc, &timing, &sample);
  if (status != noErr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "CMSampleBufferCreateReadyWithImageBuffer() failed: %d", status);
    return;
  }
  m_DisplayLayer->enqueueSampleBuffer(sample);
  CFRelease(sample);
}

void VTRenderer::notifyOverlayUpdated(Overlay::OverlayType type) {
  dispatch_async(dispatch_get_main_queue(), [this, type, blocks = m_OverlayBlocks] {
    std::lock_guard<std::mutex> lock(blocks->lock);
    if (blocks->live) {
      updateOverlayOnMainThread(type);
    }
  });
}

void VTRenderer::updateOverlayOnMainThread(Overlay::OverlayType type) {
  Session* session = Session::s_ActiveSession.load();
  if (session == nullptr || m_StreamView == nullptr) {
    return;
  }
  Overlay::OverlayManager& manager = session->getOverlayManager();
  // The changes show together, as at the end of the main run loop's pass on the Mac.
  CATransaction::begin();
  std::shared_ptr<NSTextField>& field = m_OverlayTextFields[type];
  if (field == nullptr) {
    field = std::make_shared<NSTextField>(m_StreamView->bounds());
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setEditable(false);
    field->setSelectable(false);
    if (type == Overlay::OverlayStats) {
      field->setAlignment(NSTextAlignmentLeft);
    } else if (type == Overlay::OverlayStatus) {
      field->setAlignment(NSTextAlignmentCenter);
    }
    const SDL_Color color = manager.getOverlayColor(type);
    field->setTextColor(NSColor::colorWithSRGBRed(color.r / 255.0, color.g / 255.0, color.b / 255.0,
                                                  color.a / 255.0));
    field->setFont(NSFont::messageFontOfSize(manager.getOverlayFontSize(type)));
    m_StreamView->addSubview(field);
  }
  field->setStringValue(manager.getOverlayText(type));
  field->setHidden(!manager.isOverlayEnabled(type));
  CATransaction::commit();
}
