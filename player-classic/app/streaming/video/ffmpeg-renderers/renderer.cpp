#include "renderer.h"

#include <protocol/qb_protocol.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

IFFmpegRenderer::IFFmpegRenderer(RendererType type)
    : m_Type(type), m_RenderLock(SDL_CreateMutex()) {}

IFFmpegRenderer::~IFFmpegRenderer() {
  SDL_DestroyMutex(m_RenderLock);
}

const char* IFFmpegRenderer::getRendererName(RendererType type) {
  switch (type) {
  case RendererType::RT_VULKAN:
    return "Vulkan (libplacebo)";
  case RendererType::RT_CUDA:
    return "CUDA";
  case RendererType::RT_D3D11VA:
    return "D3D11VA";
  case RendererType::RT_DRM:
    return "DRM";
  case RendererType::RT_DXVA2:
    return "DXVA2 (D3D9)";
  case RendererType::RT_EGL:
    return "EGL/GLES";
  case RendererType::RT_MMAL:
    return "MMAL";
  case RendererType::RT_SDL:
    return "SDL";
  case RendererType::RT_VAAPI:
    return "VAAPI";
  case RendererType::RT_VDPAU:
    return "VDPAU";
  case RendererType::RT_VT_AVSBDL:
    return "VideoToolbox (AVSampleBufferDisplayLayer)";
  case RendererType::RT_VT_METAL:
    return "VideoToolbox (Metal)";
  default:
    return "Unknown";
  }
}

int IFFmpegRenderer::colorspaceOfFrame(const AVFrame* frame) {
  switch (frame->colorspace) {
  case AVCOL_SPC_BT709:
    return COLORSPACE_REC_709;
  case AVCOL_SPC_BT470BG:
  case AVCOL_SPC_SMPTE170M:
    return COLORSPACE_REC_601;
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL:
    return COLORSPACE_REC_2020;
  default:
    return getDecoderColorspace();
  }
}

bool IFFmpegRenderer::isFullRangeFrame(const AVFrame* frame) {
  switch (frame->color_range) {
  case AVCOL_RANGE_JPEG:
    return true;
  case AVCOL_RANGE_MPEG:
    return false;
  default:
    return getDecoderColorRange() == COLOR_RANGE_FULL;
  }
}

enum AVPixelFormat IFFmpegRenderer::getPreferredPixelFormat(int videoFormat) {
  if (videoFormat & VIDEO_FORMAT_MASK_10BIT) {
    return (videoFormat & VIDEO_FORMAT_MASK_YUV444) ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_P010LE;
  }
  if (videoFormat & VIDEO_FORMAT_MASK_YUV444) {
    return AV_PIX_FMT_YUV444P;
  }
  return AV_PIX_FMT_YUV420P;
}

bool IFFmpegRenderer::hasFrameFormatChanged(const AVFrame* frame) {
  int format = frame->format;
  if (frame->hw_frames_ctx != nullptr) {
    format = reinterpret_cast<AVHWFramesContext*>(frame->hw_frames_ctx->data)->sw_format;
  }
  if (frame->width == m_LastFrameWidth && frame->height == m_LastFrameHeight &&
      format == m_LastFramePixelFormat && frame->color_range == m_LastColorRange &&
      frame->color_primaries == m_LastColorPrimaries && frame->color_trc == m_LastColorTrc &&
      frame->colorspace == m_LastColorSpace && frame->chroma_location == m_LastChromaLocation) {
    return false;
  }
  m_LastFrameWidth = frame->width;
  m_LastFrameHeight = frame->height;
  m_LastFramePixelFormat = format;
  m_LastColorRange = frame->color_range;
  m_LastColorPrimaries = frame->color_primaries;
  m_LastColorTrc = frame->color_trc;
  m_LastColorSpace = frame->colorspace;
  m_LastChromaLocation = frame->chroma_location;
  return true;
}
