#pragma once
// The renderer of last resort: SDL's own renderer on the stream window. 8-bit 4:2:0 frames go
// straight into YUV or NV textures; anything else is converted to RGB on the CPU. It also
// presents for renderers that cannot present by themselves.

#include "renderer.h"
#include "swframemapper.h"

struct SwsContext;

class SdlRenderer final : public IFFmpegRenderer {
public:
  SdlRenderer();
  ~SdlRenderer() override;
  bool initialize(PDECODER_PARAMETERS params) override;
  bool prepareDecoderContext(AVCodecContext* context, AVDictionary** options) override;
  void renderFrame(AVFrame* frame) override;
  bool testRenderFrame(AVFrame* frame) override;
  int getDecoderCapabilities() override { return 0; }
  int getDecoderColorspace() override { return COLORSPACE_REC_601; }
  int getDecoderColorRange() override { return COLOR_RANGE_FULL; }
  bool isRenderThreadSupported() override;
  bool isPixelFormatSupported(int videoFormat, enum AVPixelFormat pixelFormat) override;
  bool notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) override;
  void prepareToRender() override;

private:
  void renderOverlay(Overlay::OverlayType type);
  // Builds the texture (and the CPU conversion when SDL has no texture format for the
  // frame); false drops the frame.
  bool createTexture(AVFrame* frame);
  bool uploadFrame(AVFrame* frame);

  int m_VideoFormat = 0;
  SDL_Renderer* m_Renderer = nullptr;
  SDL_Texture* m_Texture = nullptr;
  SDL_Texture* m_OverlayTextures[Overlay::OverlayMax] = {};
  SDL_Rect m_OverlayRects[Overlay::OverlayMax] = {};
  bool m_NeedsCpuConversion = false;
  SwsContext* m_SwsContext = nullptr;
  AVFrame* m_RgbFrame;
  SwFrameMapper m_SwFrameMapper;
};
