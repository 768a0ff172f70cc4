#pragma once
// What the VideoToolbox renderers share: the HDR records attached to each frame and the check
// that the machine can decode the stream in hardware.

#include "renderer.h"

#include <CoreFoundation/CoreFoundation.h>

#include <protocol/qb_protocol.h>

#include <memory>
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

  bool m_HdrMetadataChanged = false;
  CFDataRef m_MasteringDisplayColorVolume = nullptr;
  CFDataRef m_ContentLightLevelInfo = nullptr;
};

// Shows VideoToolbox frames through the system's sample-buffer display layer. On this
// platform FFmpeg has no VideoToolbox device, so it stops at its device step.
class VTRenderer final : public VTBaseRenderer {
public:
  VTRenderer();
  ~VTRenderer() override;
  bool initialize(PDECODER_PARAMETERS params) override;
  bool prepareDecoderContext(AVCodecContext* context, AVDictionary** options) override;
  void renderFrame(AVFrame* frame) override;
  int getDecoderCapabilities() override { return 0x44; }
  int getRendererAttributes() override { return RA_HDR; }
  int getDecoderColorspace() override { return COLORSPACE_REC_601; }
  int getDecoderColorRange() override { return COLOR_RANGE_LIMITED; }
  bool isDirectRenderingSupported() override { return m_DirectRendering; }

private:
  AVBufferRef* m_HwContext = nullptr;
  bool m_DirectRendering = false;
};

class VTRendererFactory {
public:
  static IFFmpegRenderer* createRenderer();
};
