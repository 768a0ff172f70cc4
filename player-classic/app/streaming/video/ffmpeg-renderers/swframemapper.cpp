#include "swframemapper.h"

#include "renderer.h"

SwFrameMapper::SwFrameMapper(IFFmpegRenderer* renderer) : m_Renderer(renderer) {}

bool SwFrameMapper::initializeReadBackFormat(AVBufferRef* hwFrameCtxRef, AVFrame* testFrame) {
  auto* hwFrameCtx = reinterpret_cast<AVHWFramesContext*>(hwFrameCtxRef->data);

  AVFrame* outputFrame = av_frame_alloc();
  if (outputFrame == nullptr) {
    return false;
  }
  int err = av_hwframe_map(outputFrame, testFrame, AV_HWFRAME_MAP_READ);
  if (err == 0) {
    const auto mapped = static_cast<enum AVPixelFormat>(outputFrame->format);
    if (m_Renderer->isPixelFormatSupported(m_VideoFormat, mapped)) {
      m_SwPixelFormat = mapped;
      m_MapFrame = true;
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Skipping unsupported hwframe mapping format: %d",
                  mapped);
    }
  } else {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "av_hwframe_map() is unsupported (error: %d)", err);
  }
  av_frame_free(&outputFrame);

  if (m_SwPixelFormat == AV_PIX_FMT_NONE) {
    enum AVPixelFormat* formats = nullptr;
    err = av_hwframe_transfer_get_formats(hwFrameCtxRef, AV_HWFRAME_TRANSFER_DIRECTION_FROM,
                                          &formats, 0);
    if (err == 0) {
      for (int i = 0; formats[i] != AV_PIX_FMT_NONE; i++) {
        if (m_Renderer->isPixelFormatSupported(m_VideoFormat, formats[i])) {
          m_SwPixelFormat = formats[i];
          break;
        }
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Skipping unsupported hwframe transfer format %d",
                    formats[i]);
      }
      av_freep(&formats);
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "av_hwframe_transfer_get_formats() failed: %d",
                  err);
    }
  }

  if (m_SwPixelFormat == AV_PIX_FMT_NONE) {
    if (m_Renderer->isPixelFormatSupported(m_VideoFormat, hwFrameCtx->sw_format)) {
      m_SwPixelFormat = hwFrameCtx->sw_format;
    } else {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                   "Unable to find compatible hwframe transfer format (sw_format = %d)",
                   hwFrameCtx->sw_format);
      return false;
    }
  }

  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Selected hwframe->swframe format: %d (mapping: %s)",
              m_SwPixelFormat, m_MapFrame ? "yes" : "no");
  return true;
}

AVFrame* SwFrameMapper::getSwFrameFromHwFrame(AVFrame* hwFrame) {
  if (hwFrame->hw_frames_ctx == nullptr) {
    return nullptr;
  }
  if (m_SwPixelFormat == AV_PIX_FMT_NONE &&
      !initializeReadBackFormat(hwFrame->hw_frames_ctx, hwFrame)) {
    return nullptr;
  }

  AVFrame* swFrame = av_frame_alloc();
  if (swFrame == nullptr) {
    return nullptr;
  }
  swFrame->format = m_SwPixelFormat;

  int err;
  if (m_MapFrame) {
    err = av_hwframe_map(swFrame, hwFrame, AV_HWFRAME_MAP_READ);
    if (err < 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "av_hwframe_map() failed: %d", err);
      av_frame_free(&swFrame);
      return nullptr;
    }
  } else {
    err = av_hwframe_transfer_data(swFrame, hwFrame, 0);
    if (err < 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "av_hwframe_transfer_data() failed: %d", err);
      av_frame_free(&swFrame);
      return nullptr;
    }
    av_frame_copy_props(swFrame, hwFrame);
  }
  return swFrame;
}
