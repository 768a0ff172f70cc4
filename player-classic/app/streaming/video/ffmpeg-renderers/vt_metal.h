#pragma once
// Draws decoded video with Metal into a layer on the stream window: YUV to RGB in a fragment
// shader with a colour matrix made on the CPU, overlays as blended quads. Software frames are
// uploaded into its own plane textures; VideoToolbox frames come through the texture cache.

#include "vt.h"

#include <SDL_atomic.h>

#include <memory>

class CAMetalLayer;
class CAMetalDrawable;
class MTLBuffer;
class MTLCommandQueue;
class MTLLibrary;
class MTLRenderPipelineState;
class MTLTexture;

class VTMetalRenderer final : public VTBaseRenderer {
public:
  explicit VTMetalRenderer(bool hardwareDecoding);
  ~VTMetalRenderer() override;

  bool initialize(PDECODER_PARAMETERS params) override;
  bool prepareDecoderContext(AVCodecContext* context, AVDictionary** options) override;
  void renderFrame(AVFrame* frame) override;
  bool testRenderFrame(AVFrame* frame) override;
  void notifyOverlayUpdated(Overlay::OverlayType type) override;
  int getDecoderCapabilities() override { return 0x44; }
  int getRendererAttributes() override { return RA_HDR; }
  int getDecoderColorspace() override { return COLORSPACE_REC_601; }
  bool isPixelFormatSupported(int videoFormat, enum AVPixelFormat pixelFormat) override;
  bool notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) override;

  // Draws one frame into the drawable and presents it.
  void drawFrame(AVFrame* frame, const std::shared_ptr<CAMetalDrawable>& drawable);

  // What the tests look at.
  const std::shared_ptr<CAMetalLayer>& layer() const { return m_Layer; }

private:
  bool updateColorSpaceForFrame(AVFrame* frame);
  bool updateVideoRegionSizeForFrame(AVFrame* frame);
  bool uploadSoftwarePlanes(AVFrame* frame);
  // The planes of a VideoToolbox frame's pixel buffer as textures of the cache; false (with
  // the reason logged and nothing kept) when a plane cannot become one.
  bool mapVideoToolboxPlanes(AVFrame* frame, void* textures[3], size_t* planes);

  bool m_HwAccel;
  SDL_Window* m_Window = nullptr;
  AVBufferRef* m_HwContext = nullptr;
  std::shared_ptr<CAMetalLayer> m_Layer;
  // Set once the layer is up: each drawn frame then reports when it reached the screen.
  bool m_ReportsDisplayTime = false;
  std::shared_ptr<class MTLDevice> m_Device;
  void* m_TextureCache = nullptr;
  std::shared_ptr<MTLBuffer> m_CscParamsBuffer;
  std::shared_ptr<MTLBuffer> m_VideoVertexBuffer;
  // Cleared while the colour set-up has not completed, so that a frame after a failed one
  // tries again rather than drawing with half of it.
  bool m_ColorSetUp = false;
  std::shared_ptr<MTLTexture> m_OverlayTextures[Overlay::OverlayMax];
  // Where each overlay texture's first pixel sits in its picture: the coach picture covers the
  // window but is mostly transparent, so only its painted part is kept and drawn.
  SDL_Point m_OverlayOrigins[Overlay::OverlayMax] = {};
  SDL_SpinLock m_OverlayLock = 0;
  std::shared_ptr<MTLRenderPipelineState> m_VideoPipelineState;
  std::shared_ptr<MTLRenderPipelineState> m_OverlayPipelineState;
  std::shared_ptr<MTLLibrary> m_ShaderLibrary;
  std::shared_ptr<MTLCommandQueue> m_CommandQueue;
  std::shared_ptr<MTLTexture> m_SwMappingTextures[3];
  int m_LastFrameWidth = -1;
  int m_LastFrameHeight = -1;
  int m_LastDrawableWidth = -1;
  int m_LastDrawableHeight = -1;
};

class VTMetalRendererFactory {
public:
  static IFFmpegRenderer* createRenderer(bool hardwareDecoding);
};
