#pragma once
// The interface every video renderer implements, with the defaults a renderer inherits. The
// decoder and the pacer address the operations by their position, so their order is fixed.

#include "overlaymanager.h"
#include "streaming/video/decoder.h"

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Colour spaces and ranges as the host is asked for them.
#define COLORSPACE_REC_601 0
#define COLORSPACE_REC_709 1
#define COLORSPACE_REC_2020 2
#define COLOR_RANGE_LIMITED 0
#define COLOR_RANGE_FULL 1

class IFFmpegRenderer : public Overlay::IOverlayRenderer {
public:
  enum class RendererType {
    RT_UNKNOWN = 0,
    RT_VULKAN,
    RT_CUDA,
    RT_D3D11VA,
    RT_DRM,
    RT_DXVA2,
    RT_EGL,
    RT_MMAL,
    RT_SDL,
    RT_VAAPI,
    RT_VDPAU,
    RT_VT_AVSBDL,
    RT_VT_METAL,
  };

  enum InitFailureReason {
    IFR_NONE = 0,
    IFR_NO_CODEC_SUPPORT = 1,
    IFR_NO_DEVICE = 2,
  };

  // Attribute bits of getRendererAttributes().
  enum RendererAttribute {
    RA_ALWAYS_FULLSCREEN = 0x01,
    RA_LIMITED_RESOLUTION = 0x02,
    RA_HDR = 0x04,
    RA_QUEUE_HINT = 0x08,
    RA_FORCE_PACING = 0x10,
  };

  explicit IFFmpegRenderer(RendererType type);
  ~IFFmpegRenderer() override;
  IFFmpegRenderer(const IFFmpegRenderer&) = delete;
  IFFmpegRenderer& operator=(const IFFmpegRenderer&) = delete;

  void notifyOverlayUpdated(Overlay::OverlayType) override {}
  virtual bool initialize(PDECODER_PARAMETERS params) = 0;
  virtual bool prepareDecoderContext(AVCodecContext* context, AVDictionary** options) = 0;
  virtual void renderFrame(AVFrame* frame) = 0;
  virtual InitFailureReason lastInitFailureReason() { return m_InitFailureReason; }
  virtual void waitToRender() {}
  virtual void cleanupRenderContext() {}
  virtual bool testRenderFrame(AVFrame*) { return true; }
  virtual int getDecoderCapabilities() { return 0; }
  virtual int getRendererAttributes() { return 0; }
  virtual int getDecoderColorspace() { return COLORSPACE_REC_601; }
  virtual int getDecoderColorRange() { return COLOR_RANGE_FULL; }
  virtual int colorspaceOfFrame(const AVFrame* frame);
  virtual bool isFullRangeFrame(const AVFrame* frame);
  virtual bool isRenderThreadSupported() { return true; }
  virtual bool isDirectRenderingSupported() { return true; }
  virtual enum AVPixelFormat getPreferredPixelFormat(int videoFormat);
  virtual bool isPixelFormatSupported(int videoFormat, enum AVPixelFormat pixelFormat) {
    return pixelFormat == getPreferredPixelFormat(videoFormat);
  }
  virtual void setHdrMode(bool) {}
  virtual bool acceptDecoderFormat(AVCodecContext*, enum AVPixelFormat) { return true; }
  virtual bool notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO) { return false; }
  virtual void prepareToRender() {}

  RendererType getRendererType() const { return m_Type; }
  // The name the decoder's log lines use for a renderer type.
  static const char* getRendererName(RendererType type);
  SDL_mutex* getRenderLock() { return m_RenderLock; }

protected:
  // True when the frame's format differs from the last one seen, which is then stored; a
  // hardware frame is compared by its frames context's software format.
  bool hasFrameFormatChanged(const AVFrame* frame);

  InitFailureReason m_InitFailureReason = IFR_NONE;

private:
  RendererType m_Type;
  SDL_mutex* m_RenderLock;

  int m_LastFrameWidth = 0;
  int m_LastFrameHeight = 0;
  int m_LastFramePixelFormat = AV_PIX_FMT_NONE;
  int m_LastColorRange = AVCOL_RANGE_UNSPECIFIED;
  int m_LastColorPrimaries = AVCOL_PRI_UNSPECIFIED;
  int m_LastColorTrc = AVCOL_TRC_UNSPECIFIED;
  int m_LastColorSpace = AVCOL_SPC_UNSPECIFIED;
  int m_LastChromaLocation = AVCHROMA_LOC_UNSPECIFIED;
};
