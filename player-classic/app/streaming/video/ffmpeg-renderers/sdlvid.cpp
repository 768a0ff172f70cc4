#include "sdlvid.h"

#include "streaming/session.h"
#include "streamutils.h"

#include <protocol/qb_protocol.h>

#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

const char* errorText(int err) {
  static thread_local char text[AV_ERROR_MAX_STRING_SIZE];
  return av_make_error_string(text, sizeof(text), err);
}

// No-op free for the FFmpeg buffer that wraps locked texture memory.
void freeNothing(void*, uint8_t*) {}

void flushWindowEvents() {
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_WINDOWEVENT);
}

} // namespace

SdlRenderer::SdlRenderer()
    : IFFmpegRenderer(RendererType::RT_SDL), m_RgbFrame(av_frame_alloc()), m_SwFrameMapper(this) {}

SdlRenderer::~SdlRenderer() {
  for (auto*& texture : m_OverlayTextures) {
    if (texture != nullptr) {
      SDL_DestroyTexture(texture);
    }
  }
  av_frame_free(&m_RgbFrame);
  sws_freeContext(m_SwsContext);
  if (m_Texture != nullptr) {
    SDL_DestroyTexture(m_Texture);
  }
  if (m_Renderer != nullptr) {
    SDL_DestroyRenderer(m_Renderer);
  }
}

bool SdlRenderer::prepareDecoderContext(AVCodecContext*, AVDictionary**) {
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using SDL renderer");
  return true;
}

bool SdlRenderer::isRenderThreadSupported() {
  SDL_RendererInfo info;
  SDL_GetRendererInfo(m_Renderer, &info);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "SDL renderer backend: %s", info.name);
  if (std::strcmp(info.name, "direct3d11") != 0 && std::strcmp(info.name, "direct3d12") != 0 &&
      std::strcmp(info.name, "metal") != 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                "SDL renderer backend requires main thread rendering");
    return false;
  }
  return true;
}

bool SdlRenderer::isPixelFormatSupported(int videoFormat, enum AVPixelFormat pixelFormat) {
  if (videoFormat & (VIDEO_FORMAT_MASK_10BIT | VIDEO_FORMAT_MASK_YUV444)) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixelFormat);
    if (desc == nullptr) {
      return false;
    }
    const int expectedDepth = (videoFormat & VIDEO_FORMAT_MASK_10BIT) ? 10 : 8;
    const int expectedShift = (videoFormat & VIDEO_FORMAT_MASK_YUV444) ? 0 : 1;
    return desc->comp[0].depth == expectedDepth && desc->log2_chroma_w == expectedShift &&
           desc->log2_chroma_h == expectedShift;
  }
  switch (pixelFormat) {
  case AV_PIX_FMT_YUV420P:
  case AV_PIX_FMT_YUVJ420P:
  case AV_PIX_FMT_NV12:
  case AV_PIX_FMT_NV21:
    return true;
  default:
    return false;
  }
}

bool SdlRenderer::initialize(PDECODER_PARAMETERS params) {
  m_VideoFormat = params->videoFormat;
  m_SwFrameMapper.setVideoFormat(m_VideoFormat);

  if (m_VideoFormat & VIDEO_FORMAT_MASK_10BIT) {
    return false;
  }
  if (params->testOnly) {
    return true;
  }

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(params->window, &info)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetWindowWMInfo() failed: %s", SDL_GetError());
    return false;
  }

  Uint32 flags = SDL_RENDERER_ACCELERATED;
  // Wayland's compositor paces presentation itself; V-sync here would add a frame of delay.
  if (info.subsystem != SDL_SYSWM_WAYLAND && params->enableVsync) {
    flags |= SDL_RENDERER_PRESENTVSYNC;
  }

  m_Renderer = SDL_CreateRenderer(params->window, -1, flags);
  // Creating the renderer may resize or re-show the window; those events are not the user's.
  flushWindowEvents();
  if (m_Renderer == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_CreateRenderer() failed: %s", SDL_GetError());
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }
  return true;
}

bool SdlRenderer::testRenderFrame(AVFrame* frame) {
  if (frame->hw_frames_ctx != nullptr) {
    AVFrame* swFrame = m_SwFrameMapper.getSwFrameFromHwFrame(frame);
    if (swFrame == nullptr) {
      return false;
    }
    av_frame_free(&swFrame);
    return true;
  }
  if (!isPixelFormatSupported(m_VideoFormat, static_cast<AVPixelFormat>(frame->format))) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Swframe pixel format unsupported: %d",
                 frame->format);
    return false;
  }
  return true;
}

bool SdlRenderer::notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) {
  return (info->stateChangeFlags & ~(WINDOW_STATE_CHANGE_SIZE | WINDOW_STATE_CHANGE_DISPLAY)) == 0;
}

void SdlRenderer::prepareToRender() {
  SDL_SetRenderDrawColor(m_Renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
  SDL_RenderClear(m_Renderer);
  SDL_RenderPresent(m_Renderer);
}

void SdlRenderer::renderOverlay(Overlay::OverlayType type) {
  Session* session = Session::s_ActiveSession.load();
  if (session == nullptr) {
    return;
  }
  Overlay::OverlayManager* overlays = &session->getOverlayManager();
  if (!overlays->isOverlayEnabled(type)) {
    return;
  }

  SDL_Surface* newSurface = overlays->getUpdatedOverlaySurface(type);
  if (newSurface != nullptr) {
    if (m_OverlayTextures[type] != nullptr) {
      SDL_DestroyTexture(m_OverlayTextures[type]);
    }
    if (type == Overlay::OverlayStatus) {
      // The status message sits at the bottom left of the whole output.
      SDL_Rect viewport;
      SDL_RenderGetViewport(m_Renderer, &viewport);
      m_OverlayRects[type].x = 0;
      m_OverlayRects[type].y = viewport.h - newSurface->h;
    } else {
      m_OverlayRects[type].x = 0;
      m_OverlayRects[type].y = 0;
    }
    m_OverlayRects[type].w = newSurface->w;
    m_OverlayRects[type].h = newSurface->h;
    m_OverlayTextures[type] = SDL_CreateTextureFromSurface(m_Renderer, newSurface);
    SDL_FreeSurface(newSurface);
    if (m_OverlayTextures[type] != nullptr) {
      SDL_SetTextureScaleMode(m_OverlayTextures[type], SDL_ScaleModeNearest);
    }
  }

  if (m_OverlayTextures[type] != nullptr) {
    SDL_RenderCopy(m_Renderer, m_OverlayTextures[type], nullptr, &m_OverlayRects[type]);
  }
}

bool SdlRenderer::createTexture(AVFrame* frame) {
  Uint32 sdlFormat;
  m_NeedsCpuConversion = false;
  switch (frame->format) {
  case AV_PIX_FMT_YUV420P:
  case AV_PIX_FMT_YUVJ420P:
    sdlFormat = SDL_PIXELFORMAT_YV12;
    break;
  case AV_PIX_FMT_NV12:
  case AV_PIX_FMT_CUDA:
    sdlFormat = SDL_PIXELFORMAT_NV12;
    break;
  case AV_PIX_FMT_NV21:
    sdlFormat = SDL_PIXELFORMAT_NV21;
    break;
  default: {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                "Performing color conversion on CPU due to lack of SDL support for format: %s",
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
    m_NeedsCpuConversion = true;
    m_RgbFrame->width = frame->width;
    m_RgbFrame->height = frame->height;
    m_RgbFrame->format = AV_PIX_FMT_BGR0;

    sws_freeContext(m_SwsContext);
    m_SwsContext = sws_alloc_context();
    if (m_SwsContext == nullptr) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "sws_alloc_context() failed");
      return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "srcw", frame->width, 0);
    av_dict_set_int(&options, "srch", frame->height, 0);
    av_dict_set_int(&options, "src_format", frame->format, 0);
    av_dict_set_int(&options, "src_range", isFullRangeFrame(frame), 0);
    av_dict_set_int(&options, "dstw", m_RgbFrame->width, 0);
    av_dict_set_int(&options, "dsth", m_RgbFrame->height, 0);
    av_dict_set_int(&options, "dst_format", m_RgbFrame->format, 0);
    av_dict_set_int(&options, "dst_range", 1, 0);
    av_dict_set_int(&options, "threads", std::min(SDL_GetCPUCount(), 4), 0);
    int err = av_opt_set_dict(m_SwsContext, &options);
    av_dict_free(&options);
    if (err < 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "av_opt_set_dict() failed: %s", errorText(err));
      sws_freeContext(m_SwsContext);
      m_SwsContext = nullptr;
      return false;
    }
    err = sws_init_context(m_SwsContext, nullptr, nullptr);
    if (err < 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "sws_init_context() failed: %s", errorText(err));
      sws_freeContext(m_SwsContext);
      m_SwsContext = nullptr;
      return false;
    }
    sdlFormat = SDL_PIXELFORMAT_RGB888;
    break;
  }
  }

  if (!m_NeedsCpuConversion) {
    switch (colorspaceOfFrame(frame)) {
    case COLORSPACE_REC_709:
      SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT709);
      break;
    case COLORSPACE_REC_601:
      SDL_SetYUVConversionMode(isFullRangeFrame(frame) ? SDL_YUV_CONVERSION_JPEG
                                                       : SDL_YUV_CONVERSION_BT601);
      break;
    default:
      break;
    }
  }

  m_Texture = SDL_CreateTexture(m_Renderer, sdlFormat, SDL_TEXTUREACCESS_STREAMING, frame->width,
                                frame->height);
  if (m_Texture == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_CreateTexture() failed: %s", SDL_GetError());
    return false;
  }
  SDL_SetTextureBlendMode(m_Texture, SDL_BLENDMODE_NONE);
  return true;
}

bool SdlRenderer::uploadFrame(AVFrame* frame) {
  if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
    SDL_UpdateYUVTexture(m_Texture, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                         frame->linesize[1], frame->data[2], frame->linesize[2]);
    return true;
  }
  if (frame->format == AV_PIX_FMT_CUDA) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Got CUDA frame, but not built with CUDA support!");
    return false;
  }

  void* pixels;
  int texturePitch;
  if (m_NeedsCpuConversion) {
    if (SDL_LockTexture(m_Texture, nullptr, &pixels, &texturePitch) != 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_LockTexture() failed: %s", SDL_GetError());
      return false;
    }
    m_RgbFrame->buf[0] = av_buffer_create(
        static_cast<uint8_t*>(pixels), texturePitch * m_RgbFrame->height, freeNothing, nullptr, 0);
    m_RgbFrame->data[0] = static_cast<uint8_t*>(pixels);
    m_RgbFrame->linesize[0] = texturePitch;
    const int err = sws_scale_frame(m_SwsContext, m_RgbFrame, frame);
    av_buffer_unref(&m_RgbFrame->buf[0]);
    m_RgbFrame->data[0] = nullptr;
    SDL_UnlockTexture(m_Texture);
    if (err < 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "sws_scale_frame() failed: %s", errorText(err));
      return false;
    }
    return true;
  }

  // NV12 and NV21
  if (SDL_UpdateNVTexture(m_Texture, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                          frame->linesize[1]) == 0) {
    return true;
  }
  if (SDL_LockTexture(m_Texture, nullptr, &pixels, &texturePitch) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_LockTexture() failed: %s", SDL_GetError());
    return false;
  }
  auto* dst = static_cast<uint8_t*>(pixels);
  const auto copyPlane = [&](uint8_t* to, const uint8_t* from, int fromPitch, int rows) {
    if (fromPitch == texturePitch) {
      std::memcpy(to, from, static_cast<size_t>(texturePitch) * rows);
      return;
    }
    const int rowBytes = std::min(fromPitch, texturePitch);
    for (int row = 0; row < rows; row++) {
      std::memcpy(to + static_cast<ptrdiff_t>(row) * texturePitch,
                  from + static_cast<ptrdiff_t>(row) * fromPitch, rowBytes);
    }
  };
  copyPlane(dst, frame->data[0], frame->linesize[0], frame->height);
  copyPlane(dst + static_cast<ptrdiff_t>(texturePitch) * frame->height, frame->data[1],
            frame->linesize[1], frame->height / 2);
  SDL_UnlockTexture(m_Texture);
  return true;
}

void SdlRenderer::renderFrame(AVFrame* frame) {
  AVFrame* swFrame = nullptr;
  if (frame->hw_frames_ctx != nullptr && frame->format != AV_PIX_FMT_CUDA) {
    swFrame = m_SwFrameMapper.getSwFrameFromHwFrame(frame);
    if (swFrame == nullptr) {
      return;
    }
    frame = swFrame;
  }

  if (hasFrameFormatChanged(frame) && m_Texture != nullptr) {
    SDL_DestroyTexture(m_Texture);
    m_Texture = nullptr;
  }
  if (m_Texture == nullptr && !createTexture(frame)) {
    av_frame_free(&swFrame);
    return;
  }
  if (!uploadFrame(frame)) {
    av_frame_free(&swFrame);
    return;
  }

  SDL_SetRenderDrawColor(m_Renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
  SDL_RenderClear(m_Renderer);

  SDL_Rect src{0, 0, frame->width, frame->height};
  SDL_Rect dst{0, 0, 0, 0};
  SDL_GetRendererOutputSize(m_Renderer, &dst.w, &dst.h);
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  SDL_RenderSetViewport(m_Renderer, &dst);
  SDL_RenderCopy(m_Renderer, m_Texture, nullptr, nullptr);
  SDL_RenderSetViewport(m_Renderer, nullptr);

  for (int type = 0; type < Overlay::OverlayMax; type++) {
    renderOverlay(static_cast<Overlay::OverlayType>(type));
  }
  SDL_RenderPresent(m_Renderer);
  av_frame_free(&swFrame);
}
