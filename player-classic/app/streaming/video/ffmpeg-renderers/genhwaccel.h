#pragma once
// A renderer that only supplies an FFmpeg hardware device to the decoder and never presents;
// the decoder puts a presenting renderer in front of it.

#include "renderer.h"

class GenericHwAccelRenderer : public IFFmpegRenderer {
public:
  explicit GenericHwAccelRenderer(AVHWDeviceType hwDeviceType);
  ~GenericHwAccelRenderer() override;
  bool initialize(PDECODER_PARAMETERS params) override;
  bool prepareDecoderContext(AVCodecContext* context, AVDictionary** options) override;
  void renderFrame(AVFrame* frame) override;
  bool isDirectRenderingSupported() override;
  int getDecoderCapabilities() override;

private:
  AVHWDeviceType m_HwDeviceType;
  AVBufferRef* m_HwContext = nullptr;
};
