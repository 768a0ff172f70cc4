#include "vt_metal.h"

#include "latencytracker.h"
#include "path.h"
#include "streaming/session.h"
#include "streamutils.h"
#include "vt_metal_params.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreVideo/CVMetalTextureCache.h>
#include <Metal/Metal.h>
#include <Metal/macsim_gl_worker.h>
#include <QuartzCore/QuartzCore.h>

#include <protocol/qb_protocol.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>
#include <utility>
#include <string>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace {

struct Vertex {
  float position[4];
  float texCoord[2];
  float padding[2];
};
static_assert(sizeof(Vertex) == 32, "the vertex shader reads 32 bytes a vertex");

// The quad of a screen rectangle (y downwards) as a triangle strip, row 0 of the texture at
// the top. Device coordinates count y upwards, so the rectangle is turned over first, or the
// status overlay would sit at the top.
void makeQuad(const SDL_Rect& rect, int drawableWidth, int drawableHeight, Vertex out[4]) {
  SDL_FRect ndc;
  SDL_Rect src = rect;
  src.y = drawableHeight - rect.y - rect.h;
  StreamUtils::screenSpaceToNormalizedDeviceCoords(&src, &ndc, drawableWidth, drawableHeight);
  const float left = ndc.x;
  const float bottom = ndc.y;
  const float right = ndc.x + ndc.w;
  const float top = ndc.y + ndc.h;
  out[0] = {{left, bottom, 0, 1}, {0, 1}, {}};
  out[1] = {{left, top, 0, 1}, {0, 0}, {}};
  out[2] = {{right, bottom, 0, 1}, {1, 1}, {}};
  out[3] = {{right, top, 0, 1}, {1, 0}, {}};
}

constexpr MTLResourceOptions kBufferOptions =
    MTLResourceCPUCacheModeWriteCombined | MTLResourceStorageModeManaged;

CVPixelBufferRef pixelBufferOf(const AVFrame* frame) {
  return reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
}

// The layout of a frame's samples. A VideoToolbox frame's is its frames context's software
// format; one made outside FFmpeg's decoder has no frames context, so its pixel buffer's own
// layout stands in.
AVPixelFormat softwareFormatOf(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (format != AV_PIX_FMT_VIDEOTOOLBOX) {
    return format;
  }
  if (frame->hw_frames_ctx != nullptr) {
    return reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data)->sw_format;
  }
  switch (CVPixelBufferGetPixelFormatType(pixelBufferOf(frame))) {
  case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
    return AV_PIX_FMT_NV12;
  case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
    return AV_PIX_FMT_P010;
  case kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarFullRange:
    return AV_PIX_FMT_NV24;
  case kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarFullRange:
    return AV_PIX_FMT_P410;
  default:
    return AV_PIX_FMT_NONE;
  }
}

void releaseTextures(void* textures[3]) {
  for (int i = 0; i < 3; i++) {
    if (textures[i] != nullptr) {
      CFRelease(textures[i]);
      textures[i] = nullptr;
    }
  }
}

} // namespace

IFFmpegRenderer* VTMetalRendererFactory::createRenderer(bool hardwareDecoding) {
  return new VTMetalRenderer(hardwareDecoding);
}

VTMetalRenderer::VTMetalRenderer(bool hardwareDecoding)
    : VTBaseRenderer(RendererType::RT_VT_METAL), m_HwAccel(hardwareDecoding) {}

VTMetalRenderer::~VTMetalRenderer() {
  if (m_Layer != nullptr) {
    // The window is its owner's and goes soon after the renderer: no present may still be
    // drawing to it then.
    const auto worker = m_Layer->macsim_worker();
    worker->run([] {});
  }
  if (m_ReportsDisplayTime) {
    LatencyTracker::instance()->setReportsDisplayTime(false);
  }
  av_buffer_unref(&m_HwContext);
  for (auto& texture : m_OverlayTextures) {
    texture.reset();
  }
  if (m_TextureCache != nullptr) {
    CFRelease(m_TextureCache);
  }
}

bool VTMetalRenderer::initialize(PDECODER_PARAMETERS params) {
  m_Window = params->window;

  const char* forceMetal = SDL_getenv("VT_FORCE_METAL");
  if (forceMetal != nullptr && SDL_strcmp(forceMetal, "0") == 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                "Avoiding Metal renderer due to VT_FORCE_METAL=0 override.");
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }

  // A low-power or unified-memory GPU first, then a built-in one, then the default.
  const auto devices = MTLCopyAllDevices();
  for (const auto& device : devices) {
    if (device->isLowPower() || device->hasUnifiedMemory()) {
      m_Device = device;
      break;
    }
  }
  for (size_t i = 0; m_Device == nullptr && i < devices.size(); i++) {
    if (!devices[i]->isRemovable()) {
      m_Device = devices[i];
    }
  }
  if (m_Device == nullptr) {
    m_Device = MTLCreateSystemDefaultDevice();
  }
  if (m_Device == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "No Metal device found!");
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Selected Metal device: %s",
              m_Device->name().c_str());

  // The FFmpeg of this platform has no VideoToolbox device, so only hardware decoding, which
  // needs it, makes one (and stops there); software frames need none.
  if (m_HwAccel) {
    if (!checkDecoderCapabilities(m_Device.get(), params)) {
      return false;
    }
    const int err =
        av_hwdevice_ctx_create(&m_HwContext, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, nullptr, nullptr, 0);
    if (err < 0) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "av_hwdevice_ctx_create() failed for VT decoder: %d", err);
      m_InitFailureReason = IFR_NO_DEVICE;
      return false;
    }
  }

  {
    const std::int64_t usage = 1; // shader read
    CFNumberRef usageNumber = CFNumberCreate(nullptr, kCFNumberSInt64Type, &usage);
    const void* keys[] = {kCVMetalTextureUsage};
    const void* values[] = {usageNumber};
    CFDictionaryRef attributes = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CVMetalTextureCacheRef cache = nullptr;
    const CVReturn status = CVMetalTextureCacheCreate(nullptr, attributes, m_Device, nullptr, &cache);
    CFRelease(attributes);
    CFRelease(usageNumber);
    if (status != kCVReturnSuccess) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "CVMetalTextureCacheCreate() failed: %d", status);
      return false;
    }
    m_TextureCache = cache;
  }

  const QByteArray source = Path::readDataFile(QStringLiteral("vt_renderer.metal"));
  std::string error;
  m_ShaderLibrary = source.isEmpty() ? nullptr
                                     : m_Device->newLibraryWithSource(source.toStdString(), &error);
  if (m_ShaderLibrary == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to compile shaders");
    return false;
  }
  m_CommandQueue = m_Device->newCommandQueue();

  if (params->testOnly) {
    return true;
  }

  // The layer covers the window as a Metal view would.
  m_Layer = CAMetalLayer::layer();
  if (!m_Layer->macsim_showInWindow(m_Window)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_Metal_CreateView() failed: %s",
                 "the window is not one of the GL worker's");
    m_Layer.reset();
    return false;
  }
  int width = 0;
  int height = 0;
  m_Layer->macsim_worker()->run(
      [&] { m_Layer->macsim_worker()->window_size(m_Window, &width, &height); });
  m_Layer->setDrawableSize(CGSize{static_cast<double>(width), static_cast<double>(height)});
  m_Layer->setDevice(m_Device);
  m_Layer->setWantsExtendedDynamicRangeContent((params->videoFormat & VIDEO_FORMAT_MASK_10BIT) != 0);
  m_Layer->setDisplaySyncEnabled(params->enableVsync);
  m_ReportsDisplayTime = true;
  LatencyTracker::instance()->setReportsDisplayTime(true);
  return true;
}

bool VTMetalRenderer::prepareDecoderContext(AVCodecContext* context, AVDictionary**) {
  if (m_HwAccel) {
    context->hw_device_ctx = av_buffer_ref(m_HwContext);
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using Metal renderer with %s decoding",
              m_HwAccel ? "hardware" : "software");
  return true;
}

bool VTMetalRenderer::isPixelFormatSupported(int videoFormat, enum AVPixelFormat pixelFormat) {
  return VTMetalParams::isPixelFormatSupported(m_HwAccel, videoFormat, pixelFormat);
}

bool VTMetalRenderer::notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) {
  return (info->stateChangeFlags & ~(WINDOW_STATE_CHANGE_SIZE | WINDOW_STATE_CHANGE_DISPLAY)) == 0;
}

bool VTMetalRenderer::testRenderFrame(AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_VIDEOTOOLBOX) {
    return true;
  }
  void* textures[3] = {};
  size_t planes = 0;
  const bool mapped = mapVideoToolboxPlanes(frame, textures, &planes);
  releaseTextures(textures);
  return mapped;
}

bool VTMetalRenderer::mapVideoToolboxPlanes(AVFrame* frame, void* textures[3], size_t* planes) {
  CVPixelBufferRef buffer = pixelBufferOf(frame);
  const OSType type = CVPixelBufferGetPixelFormatType(buffer);
  MTLPixelFormat lumaFormat;
  MTLPixelFormat chromaFormat;
  switch (type) {
  case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
  case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarFullRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange:
    lumaFormat = MTLPixelFormat::R8Unorm;
    chromaFormat = MTLPixelFormat::RG8Unorm;
    break;
  case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarFullRange:
    lumaFormat = MTLPixelFormat::R16Unorm;
    chromaFormat = MTLPixelFormat::RG16Unorm;
    break;
  default:
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unknown pixel format: %x", type);
    return false;
  }
  *planes = std::min<size_t>(CVPixelBufferGetPlaneCount(buffer), 3);
  for (size_t i = 0; i < *planes; i++) {
    CVMetalTextureRef texture = nullptr;
    const CVReturn err = CVMetalTextureCacheCreateTextureFromImage(
        kCFAllocatorDefault, static_cast<CVMetalTextureCacheRef>(m_TextureCache), buffer, nullptr,
        i == 0 ? lumaFormat : chromaFormat, CVPixelBufferGetWidthOfPlane(buffer, i),
        CVPixelBufferGetHeightOfPlane(buffer, i), i, &texture);
    if (err != kCVReturnSuccess) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                   "CVMetalTextureCacheCreateTextureFromImage() failed: %d", err);
      releaseTextures(textures);
      return false;
    }
    textures[i] = texture;
  }
  return true;
}

bool VTMetalRenderer::updateColorSpaceForFrame(AVFrame* frame) {
  const bool formatChanged = hasFrameFormatChanged(frame);
  if (!formatChanged && !m_HdrMetadataChanged && m_ColorSetUp) {
    return true;
  }
  m_ColorSetUp = false;
  const int colorspace = colorspaceOfFrame(frame);
  CFStringRef spaceName = kCGColorSpaceSRGB;
  MTLPixelFormat layerFormat = MTLPixelFormat::BGRA8Unorm;
  if (colorspace == COLORSPACE_REC_2020) {
    // The layer of this platform has no 10-bit BGR format; half floats keep the precision.
    layerFormat = MTLPixelFormat::RGBA16Float;
    spaceName = frame->color_trc == AVCOL_TRC_SMPTE2084 ? kCGColorSpaceITUR_2100_PQ
                                                        : kCGColorSpaceITUR_2020;
  } else if (colorspace == COLORSPACE_REC_709) {
    spaceName = kCGColorSpaceITUR_709;
  }
  m_Layer->setPixelFormat(layerFormat);
  CGColorSpaceRef space = CGColorSpaceCreateWithName(spaceName);
  m_Layer->setColorspace(space);
  CGColorSpaceRelease(space);

  // HDR10 metadata for PQ frames when the host sent its mastering display; none otherwise.
  std::shared_ptr<const CAEDRMetadata> edr;
  if (frame->color_trc == AVCOL_TRC_SMPTE2084 && m_MasteringDisplayColorVolume != nullptr) {
    const UInt8* display = CFDataGetBytePtr(m_MasteringDisplayColorVolume);
    std::optional<std::vector<std::uint8_t>> content;
    if (m_ContentLightLevelInfo != nullptr) {
      const UInt8* light = CFDataGetBytePtr(m_ContentLightLevelInfo);
      content.emplace(light, light + CFDataGetLength(m_ContentLightLevelInfo));
    }
    edr = CAEDRMetadata::HDR10MetadataWithDisplayInfo(
        std::vector<std::uint8_t>(display, display + CFDataGetLength(m_MasteringDisplayColorVolume)),
        content, 203.0f);
  }
  m_Layer->setEDRMetadata(edr);

  const bool videoToolbox = frame->format == AV_PIX_FMT_VIDEOTOOLBOX;
  const AVPixelFormat format = softwareFormatOf(frame);
  float chromaOffset[2];
  VTMetalParams::chromaOffsetOf(frame->chroma_location, format, chromaOffset);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  const int bitDepth = desc != nullptr ? desc->comp[0].depth : 8;
  // A pixel buffer's 16-bit planes hold their samples in the high bits: they span the range.
  CscParams params = VTMetalParams::makeCscParams(
      colorspace, isFullRangeFrame(frame), bitDepth, chromaOffset,
      videoToolbox ? 1.0f : VTMetalParams::bitnessScaleOf(format));
  if (desc != nullptr && desc->comp[1].offset > desc->comp[2].offset) {
    // V before U in the chroma plane (NV21, NV42): the shader reads them as Cb, Cr, so the
    // matrix takes its inputs the other way round.
    for (auto& column : params.matrix) {
      std::swap(column[1], column[2]);
    }
  }
  m_CscParamsBuffer = m_Device->newBufferWithBytes(&params, sizeof(params), kBufferOptions);
  if (m_CscParamsBuffer == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create CSC parameters buffer");
    return false;
  }

  const size_t planes = videoToolbox ? CVPixelBufferGetPlaneCount(pixelBufferOf(frame))
                                     : static_cast<size_t>(av_pix_fmt_count_planes(format));
  const std::shared_ptr<MTLFunction> vertex = m_ShaderLibrary->newFunctionWithName("vs_draw");
  MTLRenderPipelineDescriptor video;
  video.vertexFunction = m_ShaderLibrary->newFunctionWithName("vs_draw_yuv");
  video.fragmentFunction =
      m_ShaderLibrary->newFunctionWithName(planes == 2 ? "ps_draw_biplanar" : "ps_draw_triplanar");
  video.colorAttachments[0].pixelFormat = m_Layer->pixelFormat();
  std::string error;
  m_VideoPipelineState = m_Device->newRenderPipelineStateWithDescriptor(video, &error);
  if (m_VideoPipelineState == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create video pipeline state");
    return false;
  }

  MTLRenderPipelineDescriptor overlay;
  overlay.vertexFunction = vertex;
  overlay.fragmentFunction = m_ShaderLibrary->newFunctionWithName("ps_draw_rgb");
  auto& blend = overlay.colorAttachments[0];
  blend.pixelFormat = m_Layer->pixelFormat();
  blend.blendingEnabled = true;
  blend.sourceRGBBlendFactor = MTLBlendFactor::SourceAlpha;
  blend.sourceAlphaBlendFactor = MTLBlendFactor::SourceAlpha;
  blend.destinationRGBBlendFactor = MTLBlendFactor::OneMinusSourceAlpha;
  blend.destinationAlphaBlendFactor = MTLBlendFactor::OneMinusSourceAlpha;
  m_OverlayPipelineState = m_Device->newRenderPipelineStateWithDescriptor(overlay, &error);
  if (m_OverlayPipelineState == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create overlay pipeline state");
    return false;
  }
  m_HdrMetadataChanged = false;
  m_ColorSetUp = true;
  return true;
}

bool VTMetalRenderer::updateVideoRegionSizeForFrame(AVFrame* frame) {
  const CGSize size = m_Layer->drawableSize();
  const int drawableWidth = static_cast<int>(size.width);
  const int drawableHeight = static_cast<int>(size.height);
  if (m_VideoVertexBuffer != nullptr && frame->width == m_LastFrameWidth &&
      frame->height == m_LastFrameHeight && drawableWidth == m_LastDrawableWidth &&
      drawableHeight == m_LastDrawableHeight) {
    return true;
  }
  SDL_Rect src{0, 0, frame->width, frame->height};
  SDL_Rect dst{0, 0, drawableWidth, drawableHeight};
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  Vertex vertices[4];
  makeQuad(dst, drawableWidth, drawableHeight, vertices);
  m_VideoVertexBuffer = m_Device->newBufferWithBytes(vertices, sizeof(vertices), kBufferOptions);
  if (m_VideoVertexBuffer == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create video vertex buffer");
    return false;
  }
  m_LastFrameWidth = frame->width;
  m_LastFrameHeight = frame->height;
  m_LastDrawableWidth = drawableWidth;
  m_LastDrawableHeight = drawableHeight;
  return true;
}

void VTMetalRenderer::renderFrame(AVFrame* frame) {
  if (m_Layer == nullptr) {
    return;
  }
  if (!updateColorSpaceForFrame(frame) || !updateVideoRegionSizeForFrame(frame)) {
    pushRenderDeviceReset();
    return;
  }
  // The display link is only made on Arm machines, which this platform is not.
  std::shared_ptr<CAMetalDrawable> drawable = m_Layer->nextDrawable();
  if (drawable != nullptr) {
    drawFrame(frame, drawable);
  }
}

bool VTMetalRenderer::uploadSoftwarePlanes(AVFrame* frame) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (desc == nullptr) {
    return false;
  }
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format));
  for (int i = 0; i < planes && i < 3; i++) {
    const int width = i == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
    const int height = i == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
    // A two-plane format carries both chroma samples in plane 1: two channels of the
    // component's own size.
    const int step = desc->comp[i].step;
    const bool interleaved = planes == 2 && i == 1;
    MTLPixelFormat format;
    if (step == 1) {
      format = MTLPixelFormat::R8Unorm;
    } else if (step == 2) {
      format = interleaved ? MTLPixelFormat::RG8Unorm : MTLPixelFormat::R16Unorm;
    } else if (step == 4 && interleaved) {
      format = MTLPixelFormat::RG16Unorm;
    } else {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unhandled plane step: %d (plane: %d)", step, i);
      return false;
    }
    std::shared_ptr<MTLTexture>& texture = m_SwMappingTextures[i];
    if (texture == nullptr || texture->width() != static_cast<size_t>(width) ||
        texture->height() != static_cast<size_t>(height) || texture->pixelFormat() != format) {
      MTLTextureDescriptor descriptor;
      descriptor.pixelFormat = format;
      descriptor.width = static_cast<size_t>(width);
      descriptor.height = static_cast<size_t>(height);
      texture = m_Device->newTextureWithDescriptor(descriptor);
      if (texture == nullptr) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to allocate software frame texture");
        return false;
      }
    }
    texture->replaceRegion(MTLRegion{0, 0, static_cast<size_t>(width), static_cast<size_t>(height)},
                           frame->data[i], static_cast<size_t>(frame->linesize[i]));
  }
  return true;
}

void VTMetalRenderer::drawFrame(AVFrame* frame, const std::shared_ptr<CAMetalDrawable>& drawable) {
  if (m_CscParamsBuffer == nullptr || m_VideoVertexBuffer == nullptr) {
    return;
  }
  std::shared_ptr<MTLTexture> planeTextures[3];
  size_t planes = 0;
  void* cacheTextures[3] = {};
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    if (!mapVideoToolboxPlanes(frame, cacheTextures, &planes)) {
      return;
    }
    for (size_t i = 0; i < planes; i++) {
      planeTextures[i] = CVMetalTextureGetTexture(static_cast<CVMetalTextureRef>(cacheTextures[i]));
    }
  } else {
    if (!uploadSoftwarePlanes(frame)) {
      return;
    }
    planes = std::min(av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format)), 3);
    for (size_t i = 0; i < planes; i++) {
      planeTextures[i] = m_SwMappingTextures[i];
    }
  }
  std::shared_ptr<MTLCommandBuffer> commands = m_CommandQueue->commandBuffer();
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = drawable->texture();
  pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
  pass.colorAttachments[0].clearColor = MTLClearColor{0, 0, 0, 0};
  pass.colorAttachments[0].storeAction = MTLStoreAction::Store;
  std::shared_ptr<MTLRenderCommandEncoder> encoder =
      commands->renderCommandEncoderWithDescriptor(pass);
  if (encoder == nullptr) {
    releaseTextures(cacheTextures);
    return;
  }
  if (cacheTextures[0] != nullptr) {
    // The cache may hand the textures out again once the GPU is done with them.
    std::array<void*, 3> owned{cacheTextures[0], cacheTextures[1], cacheTextures[2]};
    commands->addCompletedHandler([owned](MTLCommandBuffer&) mutable { releaseTextures(owned.data()); });
  }
  encoder->setRenderPipelineState(m_VideoPipelineState);
  for (size_t i = 0; i < planes; i++) {
    encoder->setFragmentTexture(planeTextures[i], i);
  }
  encoder->setFragmentBuffer(m_CscParamsBuffer, 0, 0);
  encoder->setVertexBuffer(m_VideoVertexBuffer, 0, 0);
  encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);

  const int drawableWidth = static_cast<int>(drawable->texture()->width());
  const int drawableHeight = static_cast<int>(drawable->texture()->height());
  for (int type = 0; type < Overlay::OverlayMax; type++) {
    SDL_AtomicLock(&m_OverlayLock);
    std::shared_ptr<MTLTexture> texture = m_OverlayTextures[type];
    const SDL_Point origin = m_OverlayOrigins[type];
    SDL_AtomicUnlock(&m_OverlayLock);
    if (texture == nullptr) {
      continue;
    }
    SDL_Rect rect =
        VTMetalParams::overlayRect(type, static_cast<int>(texture->width()),
                                   static_cast<int>(texture->height()), drawableHeight);
    rect.x += origin.x;
    rect.y += origin.y;
    Vertex vertices[4];
    makeQuad(rect, drawableWidth, drawableHeight, vertices);
    encoder->setRenderPipelineState(m_OverlayPipelineState);
    encoder->setFragmentTexture(texture, 0);
    encoder->setVertexBytes(vertices, sizeof(vertices), 0);
    encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);
  }
  encoder->endEncoding();

  if (m_ReportsDisplayTime) {
    const auto timestamp = static_cast<std::uint32_t>(frame->pts);
    drawable->addPresentedHandler([timestamp](CAMetalDrawable& shown) {
      const double presented = shown.presentedTime();
      std::uint64_t displayedUs = 0;
      if (presented > 0) {
        // The presented time is on the media clock; carry its age over to the shared one.
        const auto ageUs = static_cast<std::uint64_t>(
            std::max(0.0, (CACurrentMediaTime() - presented) * 1'000'000.0));
        const std::uint64_t nowUs = QbGetMicroseconds();
        displayedUs = ageUs < nowUs ? nowUs - ageUs : 0;
      }
      LatencyTracker::instance()->onDisplayed(timestamp, displayedUs);
    });
  }

  commands->presentDrawable(drawable);
  commands->commit();
  commands->waitUntilCompleted();
}

void VTMetalRenderer::notifyOverlayUpdated(Overlay::OverlayType type) {
  Session* session = Session::s_ActiveSession.load();
  if (session == nullptr || m_Device == nullptr) {
    return;
  }
  Overlay::OverlayManager& manager = session->getOverlayManager();
  SDL_Surface* surface = manager.getUpdatedOverlaySurface(type);
  const bool enabled = manager.isOverlayEnabled(type);
  if (surface == nullptr && enabled) {
    return;
  }
  SDL_AtomicLock(&m_OverlayLock);
  std::shared_ptr<MTLTexture> old = std::move(m_OverlayTextures[type]);
  m_OverlayTextures[type] = nullptr;
  SDL_AtomicUnlock(&m_OverlayLock);
  old.reset();

  if (surface == nullptr) {
    return;
  }
  if (!enabled) {
    SDL_FreeSurface(surface);
    return;
  }
  // The coach picture is the window's size, its marks and the tools' handle a small part of
  // it: blending the transparent rest onto every frame would cost as much as the frame.
  const SDL_Rect kept = type == Overlay::OverlayCoach ? VTMetalParams::paintedBounds(surface)
                                                      : SDL_Rect{0, 0, surface->w, surface->h};
  std::shared_ptr<MTLTexture> texture;
  if (kept.w > 0 && kept.h > 0) {
    MTLTextureDescriptor descriptor;
    descriptor.pixelFormat = MTLPixelFormat::BGRA8Unorm;
    descriptor.width = static_cast<size_t>(kept.w);
    descriptor.height = static_cast<size_t>(kept.h);
    texture = m_Device->newTextureWithDescriptor(descriptor);
    if (texture != nullptr) {
      const auto* first = static_cast<const std::uint8_t*>(surface->pixels) +
                          static_cast<std::ptrdiff_t>(kept.y) * surface->pitch + static_cast<std::ptrdiff_t>(kept.x) * 4;
      texture->replaceRegion(MTLRegion{0, 0, descriptor.width, descriptor.height}, first,
                             static_cast<size_t>(surface->pitch));
    }
  }
  SDL_FreeSurface(surface);
  SDL_AtomicLock(&m_OverlayLock);
  m_OverlayTextures[type] = std::move(texture);
  m_OverlayOrigins[type] = SDL_Point{kept.x, kept.y};
  SDL_AtomicUnlock(&m_OverlayLock);
}
