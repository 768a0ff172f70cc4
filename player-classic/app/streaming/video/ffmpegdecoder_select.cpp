// The search for a decoder, hardware configuration and renderer that pass a real test
// decode, in a fixed order: hinted decoders, hwaccel decoders, hardware decoders of their own,
// then software decoders with a renderer chosen by the pixel formats they output.

#include "streaming/video/ffmpegdecoder.h"

#include "streaming/video/envinteger.h"
#include "streaming/video/ffmpeg-renderers/genhwaccel.h"
#include "streaming/video/ffmpeg-renderers/plvk.h"
#include "streaming/video/ffmpeg-renderers/sdlvid.h"
#include "streaming/video/ffmpeg-renderers/vt.h"
#include "streaming/video/ffmpeg-renderers/vt_metal.h"
#include "streamingpreferences.h"
#include "wmutils.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

bool isSlow(const char* variable)
{
  int value = 0;
  if (envInteger(variable, value)) {
    return value != 0;
  }
  return WMUtils::isGpuSlow();
}

bool isDecoderMatchForParams(const AVCodec* codec, PDECODER_PARAMETERS params)
{
  if (!av_codec_is_decoder(codec)) {
    return false;
  }
  return ((params->videoFormat & VIDEO_FORMAT_MASK_H264) != 0 && codec->id == AV_CODEC_ID_H264) ||
         ((params->videoFormat & VIDEO_FORMAT_MASK_H265) != 0 && codec->id == AV_CODEC_ID_HEVC) ||
         ((params->videoFormat & VIDEO_FORMAT_MASK_AV1) != 0 && codec->id == AV_CODEC_ID_AV1);
}

IFFmpegRenderer* createVulkanRenderer(AVHWDeviceType type)
{
  return new PlVkRenderer(type, nullptr);
}

} // namespace

bool FFmpegVideoDecoder::isZeroCopyFormat(enum AVPixelFormat format)
{
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0;
}

bool FFmpegVideoDecoder::isSeparateTestDecoderRequired(const AVCodec* codec)
{
  int value = 0;
  if (envInteger("SEPARATE_TEST_DECODER", value)) {
    return value != 0;
  }
  return (getAVCodecCapabilities(codec) & AV_CODEC_CAP_HARDWARE) != 0 || std::strcmp(codec->name, "av1") == 0;
}

IFFmpegRenderer* FFmpegVideoDecoder::createHwAccelRenderer(const AVCodecHWConfig* hwConfig,
                                                           PDECODER_PARAMETERS params, int pass)
{
  if ((hwConfig->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) == 0) {
    return nullptr;
  }
  const AVHWDeviceType type = hwConfig->device_type;
  if (pass == 0) {
    if (type == AV_HWDEVICE_TYPE_VULKAN) {
      return createVulkanRenderer(AV_HWDEVICE_TYPE_VULKAN);
    }
    if (type == AV_HWDEVICE_TYPE_VIDEOTOOLBOX) {
      switch (params->rendererSelection) {
      case StreamingPreferences::RS_AUTO:
      case StreamingPreferences::RS_VULKAN: return createVulkanRenderer(AV_HWDEVICE_TYPE_VIDEOTOOLBOX);
      case StreamingPreferences::RS_AVSBDL: return VTRendererFactory::createRenderer();
      default: return VTMetalRendererFactory::createRenderer(true);
      }
    }
    return nullptr;
  }
  if (pass == 1) {
    return type == AV_HWDEVICE_TYPE_VIDEOTOOLBOX ? VTRendererFactory::createRenderer() : nullptr;
  }
  if (pass == 2) {
    switch (type) {
    case AV_HWDEVICE_TYPE_VDPAU:
    case AV_HWDEVICE_TYPE_CUDA:
    case AV_HWDEVICE_TYPE_VAAPI:
    case AV_HWDEVICE_TYPE_DXVA2:
    case AV_HWDEVICE_TYPE_QSV:
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX:
    case AV_HWDEVICE_TYPE_D3D11VA:
    case AV_HWDEVICE_TYPE_DRM:
    case AV_HWDEVICE_TYPE_VULKAN: return nullptr;
    default: break;
    }
    // FFmpeg 5.1 has no D3D12VA device type to exclude.
    if (hwConfig->pix_fmt == AV_PIX_FMT_DRM_PRIME) {
      return nullptr;
    }
    return new GenericHwAccelRenderer(type);
  }
  return nullptr;
}

bool FFmpegVideoDecoder::tryInitializeRenderer(const AVCodec* codec, enum AVPixelFormat requiredFormat,
                                               PDECODER_PARAMETERS params, const AVCodecHWConfig* hwConfig,
                                               IFFmpegRenderer::InitFailureReason* failureReason,
                                               const RendererFactory& factory)
{
  DECODER_PARAMETERS testParams = *params;
  const bool separateTest = isSeparateTestDecoderRequired(codec);
  if (separateTest) {
    testParams.width = 1280;
    testParams.height = 720;
    // The test decoder never shows a frame, so its renderers stay off the stream window. An
    // SDL renderer made there turns the Vulkan window into a GL one for good, and hardware
    // decoders mostly fail only when opened: one that did would leave every later candidate
    // without the Vulkan renderer. The real set-up below makes the SDL renderer once the
    // decoder has passed.
    testParams.testOnly = true;
  }

  m_HwDecodeCfg = hwConfig;
  if (failureReason != nullptr) {
    *failureReason = IFFmpegRenderer::IFR_NONE;
  }

  m_BackendRenderer = factory();
  if (m_BackendRenderer == nullptr) {
    return false;
  }

  const TestMode mode = (m_TestOnly || separateTest) ? TM_TEST_ONLY : TM_TEST_AND_RUN;
  if (initializeRendererInternal(m_BackendRenderer, &testParams) &&
      completeInitialization(codec, requiredFormat, &testParams, mode, false)) {
    if (!separateTest || m_TestOnly) {
      return true;
    }
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Not reusing test decoder for %s", codec->name);
    reset();
    m_HwDecodeCfg = hwConfig;
    m_BackendRenderer = factory();
    if (m_BackendRenderer == nullptr) {
      return false;
    }
    if (initializeRendererInternal(m_BackendRenderer, params) &&
        completeInitialization(codec, requiredFormat, params, TM_NONE, false)) {
      return true;
    }
    SDL_LogCritical(SDL_LOG_CATEGORY_APPLICATION, "Decoder failed to initialize after successful test");
  }

  if (failureReason != nullptr && m_BackendRenderer != nullptr) {
    *failureReason = m_BackendRenderer->lastInitFailureReason();
  }
  reset();
  return false;
}

bool FFmpegVideoDecoder::tryInitializeHwAccelDecoder(PDECODER_PARAMETERS params, int pass,
                                                     std::set<const AVCodec*>& failedDecoders)
{
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (!isDecoderMatchForParams(codec, params) || (getAVCodecCapabilities(codec) & AV_CODEC_CAP_HARDWARE) != 0 ||
        failedDecoders.count(codec) != 0) {
      continue;
    }
    for (int i = 0;; i++) {
      const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
      if (config == nullptr) {
        break;
      }
      IFFmpegRenderer::InitFailureReason reason;
      if (tryInitializeRenderer(codec, AV_PIX_FMT_NONE, params, config, &reason,
                                [&] { return createHwAccelRenderer(config, params, pass); })) {
        return true;
      }
      if (reason == IFFmpegRenderer::IFR_NO_CODEC_SUPPORT) {
        failedDecoders.insert(codec);
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                    "Skipping remaining hwaccels due lack of hardware support for specified codec");
        break;
      }
    }
  }
  return false;
}

bool FFmpegVideoDecoder::tryInitializeNonHwAccelDecoder(PDECODER_PARAMETERS params, bool requireZeroCopyFormat,
                                                        std::set<const AVCodec*>& failedDecoders)
{
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (!isDecoderMatchForParams(codec, params) || (getAVCodecCapabilities(codec) & AV_CODEC_CAP_HARDWARE) == 0) {
      continue;
    }
    if (requireZeroCopyFormat) {
      bool zeroCopy = false;
      for (const enum AVPixelFormat* p = codec->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; p++) {
        zeroCopy = zeroCopy || isZeroCopyFormat(*p);
      }
      if (!zeroCopy) {
        continue;
      }
    }
    if (failedDecoders.count(codec) != 0) {
      continue;
    }
    if (tryInitializeRendererForUnknownDecoder(codec, params, true)) {
      return true;
    }
  }
  return false;
}

bool FFmpegVideoDecoder::tryInitializeRendererForUnknownDecoder(const AVCodec* codec, PDECODER_PARAMETERS params,
                                                                bool tryHwAccel)
{
  if (codec == nullptr) {
    return false;
  }
  const bool glIsSlow = isSlow("GL_IS_SLOW");
  const bool vulkanIsSlow = isSlow("VULKAN_IS_SLOW");
  // FFmpeg 5.1 has no supported-configuration query; the codec's own format list serves.
  const enum AVPixelFormat* formats = codec->pix_fmts;

  if (tryHwAccel) {
    for (int pass = 0; pass <= 2; pass++) {
      for (int i = 0;; i++) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (config == nullptr) {
          break;
        }
        IFFmpegRenderer::InitFailureReason reason;
        if (tryInitializeRenderer(codec, AV_PIX_FMT_NONE, params, config, &reason,
                                  [&] { return createHwAccelRenderer(config, params, pass); })) {
          return true;
        }
        if (reason == IFFmpegRenderer::IFR_NO_CODEC_SUPPORT) {
          SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                      "Skipping remaining hwaccels due lack of hardware support for specified codec");
          return false;
        }
      }
    }
  }

  if (formats == nullptr) {
    if (!vulkanIsSlow &&
        tryInitializeRenderer(codec, AV_PIX_FMT_NONE, params, nullptr, nullptr,
                              [] { return createVulkanRenderer(AV_HWDEVICE_TYPE_NONE); })) {
      return true;
    }
    if (tryInitializeRenderer(codec, AV_PIX_FMT_NONE, params, nullptr, nullptr, [] { return VTMetalRendererFactory::createRenderer(false); })) {
      return true;
    }
    return tryInitializeRenderer(codec, AV_PIX_FMT_NONE, params, nullptr, nullptr,
                                 []() -> IFFmpegRenderer* { return new SdlRenderer(); });
  }

  if (std::strcmp(codec->name, "h264_mmal") == 0) {
    return false;
  }

  // Uninitialised renderers answer which formats they prefer and take.
  PlVkRenderer vulkanProbe(AV_HWDEVICE_TYPE_NONE, nullptr);
  SdlRenderer sdlProbe;
  const enum AVPixelFormat vulkanPreferred = vulkanProbe.getPreferredPixelFormat(params->videoFormat);
  const enum AVPixelFormat sdlPreferred = sdlProbe.getPreferredPixelFormat(params->videoFormat);

  // One attempt with one renderer kind for one format; `compatible` picks the log wording.
  auto attempt = [&](bool vulkan, enum AVPixelFormat format, bool compatible) {
    const char* name = vulkan ? "PlVkRenderer" : "SdlRenderer";
    const char* why = compatible ? "compatible" : "preferred";
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Trying %s for codec %s due to %s pixel format: 0x%x", name,
                codec->name, why, format);
    const bool ok = tryInitializeRenderer(codec, format, params, nullptr, nullptr, [vulkan]() -> IFFmpegRenderer* {
      return vulkan ? createVulkanRenderer(AV_HWDEVICE_TYPE_NONE) : new SdlRenderer();
    });
    if (ok) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Chose %s for codec %s due to %s pixel format: 0x%x", name,
                  codec->name, why, format);
    }
    return ok;
  };
  auto tryPreferred = [&](bool vulkan, enum AVPixelFormat format) {
    return format == (vulkan ? vulkanPreferred : sdlPreferred) && attempt(vulkan, format, false);
  };
  auto tryCompatible = [&](bool vulkan, enum AVPixelFormat format) {
    IFFmpegRenderer& probe = vulkan ? static_cast<IFFmpegRenderer&>(vulkanProbe) : sdlProbe;
    return format != (vulkan ? vulkanPreferred : sdlPreferred) &&
           probe.isPixelFormatSupported(params->videoFormat, format) && attempt(vulkan, format, true);
  };

  for (const enum AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; p++) {
    if ((!vulkanIsSlow && tryPreferred(true, *p)) || (!glIsSlow && tryPreferred(false, *p))) {
      return true;
    }
  }
  for (const enum AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; p++) {
    if ((!vulkanIsSlow && tryCompatible(true, *p)) || (!glIsSlow && tryCompatible(false, *p))) {
      return true;
    }
  }
  // Slow back-ends come last, each over all formats: preferred first, then compatible.
  auto slowPasses = [&](bool vulkan) {
    for (const enum AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; p++) {
      if (tryPreferred(vulkan, *p)) {
        return true;
      }
    }
    for (const enum AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; p++) {
      if (tryCompatible(vulkan, *p)) {
        return true;
      }
    }
    return false;
  };
  if (vulkanIsSlow && slowPasses(true)) {
    return true;
  }
  if (glIsSlow && slowPasses(false)) {
    return true;
  }

  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No renderer can handle output from decoder: %s", codec->name);
  return false;
}

bool FFmpegVideoDecoder::initialize(PDECODER_PARAMETERS params)
{
  av_log_set_level(AV_LOG_DEBUG);

  struct Hint {
    int mask;
    const char* variable;
    const char* success;
    const char* failure;
  };
  static const Hint hints[] = {
      {VIDEO_FORMAT_MASK_H264, "H264_DECODER_HINT", "Using custom H.264 decoder (H264_DECODER_HINT): %s",
       "Custom H.264 decoder (H264_DECODER_HINT) failed to load: %s"},
      {VIDEO_FORMAT_MASK_H265, "HEVC_DECODER_HINT", "Using custom HEVC decoder (HEVC_DECODER_HINT): %s",
       "Custom HEVC decoder (HEVC_DECODER_HINT) failed to load: %s"},
      {VIDEO_FORMAT_MASK_AV1, "AV1_DECODER_HINT", "Using custom AV1 decoder (AV1_DECODER_HINT): %s",
       "Custom AV1 decoder (AV1_DECODER_HINT) failed to load: %s"},
  };
  for (const Hint& hint : hints) {
    const char* name = SDL_getenv(hint.variable);
    if ((params->videoFormat & hint.mask) == 0 || name == nullptr || *name == '\0') {
      continue;
    }
    if (tryInitializeRendererForUnknownDecoder(avcodec_find_decoder_by_name(name), params, true)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, hint.success, name);
      return true;
    }
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, hint.failure, name);
  }

  if (params->vds != StreamingPreferences::VDS_FORCE_SOFTWARE) {
    std::set<const AVCodec*> failedDecoders;
    if (tryInitializeHwAccelDecoder(params, 0, failedDecoders) ||
        tryInitializeNonHwAccelDecoder(params, true, failedDecoders) ||
        tryInitializeNonHwAccelDecoder(params, false, failedDecoders) ||
        tryInitializeHwAccelDecoder(params, 1, failedDecoders) || tryInitializeHwAccelDecoder(params, 2, failedDecoders)) {
      return true;
    }
    if (params->vds == StreamingPreferences::VDS_FORCE_HARDWARE) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unable to find working decoder for format: %x", params->videoFormat);
      return false;
    }
  }

  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (isDecoderMatchForParams(codec, params) && (getAVCodecCapabilities(codec) & AV_CODEC_CAP_HARDWARE) == 0 &&
        tryInitializeRendererForUnknownDecoder(codec, params, false)) {
      return true;
    }
  }
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unable to find working decoder for format: %x", params->videoFormat);
  return false;
}
