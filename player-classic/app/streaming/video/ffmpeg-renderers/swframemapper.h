#pragma once
// Turns hardware frames into software frames its owner renderer can upload: mapped when the
// device can map to a format the owner takes, otherwise downloaded in the first transfer
// format the owner takes. The format is chosen once, on the first frame.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

class IFFmpegRenderer;

class SwFrameMapper {
public:
  explicit SwFrameMapper(IFFmpegRenderer* renderer);
  void setVideoFormat(int videoFormat) { m_VideoFormat = videoFormat; }
  // A new software frame the caller frees, or null.
  AVFrame* getSwFrameFromHwFrame(AVFrame* hwFrame);

private:
  bool initializeReadBackFormat(AVBufferRef* hwFrameCtxRef, AVFrame* testFrame);

  IFFmpegRenderer* m_Renderer;
  int m_VideoFormat = 0;
  enum AVPixelFormat m_SwPixelFormat = AV_PIX_FMT_NONE;
  bool m_MapFrame = false;
};
