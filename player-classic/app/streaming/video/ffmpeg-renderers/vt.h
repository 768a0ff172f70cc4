#pragma once
// What the VideoToolbox renderers share: the HDR records attached to each frame and the check
// that the machine can decode the stream in hardware.

#include "renderer.h"

#include <AVFoundation/AVSampleBufferDisplayLayer.h>
#include <AppKit/NSTextField.h>
#include <AppKit/NSWindow.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CVDisplayLink.h>

#include <protocol/qb_protocol.h>

#include <memory>
#include <mutex>
#include <string>

class MTLDevice;

class VTBaseRenderer : public IFFmpegRenderer {
public:
  explicit VTBaseRenderer(RendererType type);
  ~VTBaseRenderer() override;

  void setHdrMode(bool enabled) override;

  static bool isAppleSilicon();
  // Whether the stream's codec decodes in hardware on this machine (and, for HEVC Main10, on
  // this GPU); each refusal is logged.
  static bool checkDecoderCapabilities(const MTLDevice* device, PDECODER_PARAMETERS params);
  // The GPU part of the HEVC Main10 check, by the device's family support and name.
  static bool checkHevcMain10Gpu(bool supportsMac2, const std::string& deviceName);

  // The two big-endian HDR records (ISO/IEC 23001-8 layouts) made from the host's metadata, or
  // null when the metadata does not fill them.
  static CFDataRef createMasteringDisplayColorVolume(const HDR_METADATA& metadata);
  static CFDataRef createContentLightLevelInfo(const HDR_METADATA& metadata);

protected:
  // setHdrMode's work, with the host's metadata (null when there is none).
  void applyHdrMetadata(bool enabled, const HDR_METADATA* metadata);
  // Asks the session to make its decoder and renderer anew.
  static void pushRenderDeviceReset();

  bool m_HdrMetadataChanged = false;
  CFDataRef m_MasteringDisplayColorVolume = nullptr;
  CFDataRef m_ContentLightLevelInfo = nullptr;
};

// Shows VideoToolbox frames through the system's sample-buffer display layer, in a view over
// the window's content, with the overlays as text fields in that view. On this platform
// FFmpeg has no VideoToolbox device, so initialize stops at its device step; the steps after
// it are initializeDisplay.
class VTRenderer : public VTBaseRenderer {
public:
  VTRenderer();
  ~VTRenderer() override;
  bool initialize(PDECODER_PARAMETERS params) override;
  bool prepareDecoderContext(AVCodecContext* context, AVDictionary** options) override;
  void renderFrame(AVFrame* frame) override;
  void waitToRender() override;
  void notifyOverlayUpdated(Overlay::OverlayType type) override;
  int getDecoderCapabilities() override { return 0x44; }
  int getRendererAttributes() override { return RA_HDR; }
  int getDecoderColorspace() override { return COLORSPACE_REC_601; }
  int getDecoderColorRange() override { return COLOR_RANGE_LIMITED; }
  bool isDirectRenderingSupported() override { return m_DirectRendering; }

  // What follows the device context: the direct-rendering choice, the view with its display
  // layer on the window, and the display link when frames are paced.
  bool initializeDisplay(PDECODER_PARAMETERS params);

  // What the tests look at.
  const std::shared_ptr<AVSampleBufferDisplayLayer>& displayLayer() const { return m_DisplayLayer; }
  const std::shared_ptr<NSTextField>& overlayTextField(Overlay::OverlayType type) const {
    return m_OverlayTextFields[type];
  }
  bool hasDisplayLink() const { return m_DisplayLink != nullptr; }

private:
  bool startDisplayLink();
  void updateOverlayOnMainThread(Overlay::OverlayType type);
  static CVReturn displayLinkOutputCallback(CVDisplayLinkRef displayLink, const CVTimeStamp* now,
                                            const CVTimeStamp* outputTime, CVOptionFlags flagsIn,
                                            CVOptionFlags* flagsOut, void* context);

  AVBufferRef* m_HwContext = nullptr;
  std::shared_ptr<AVSampleBufferDisplayLayer> m_DisplayLayer;
  CMVideoFormatDescriptionRef m_FormatDesc = nullptr;
  std::shared_ptr<NSWindow> m_Window;
  std::shared_ptr<NSView> m_StreamView;
  // The overlay blocks queued on the main queue run only while this is set (under its lock):
  // clearing it cancels the ones still waiting.
  struct OverlayBlocks {
    std::mutex lock;
    bool live = true;
  };
  std::shared_ptr<OverlayBlocks> m_OverlayBlocks = std::make_shared<OverlayBlocks>();
  std::shared_ptr<NSTextField> m_OverlayTextFields[Overlay::OverlayMax];
  CVDisplayLinkRef m_DisplayLink = nullptr;
  SDL_mutex* m_VsyncMutex = nullptr;
  SDL_cond* m_VsyncSignal = nullptr;
  int m_LastColorSpace = -1;
  bool m_LastColorSpacePq = false;
  CGColorSpaceRef m_ColorSpace = nullptr;
  bool m_DirectRendering = false;
};

class VTRendererFactory {
public:
  static IFFmpegRenderer* createRenderer();
};
