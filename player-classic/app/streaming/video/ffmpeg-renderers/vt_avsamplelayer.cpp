#include "vt.h"

#include <Metal/Metal.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

VTRenderer::VTRenderer() : VTBaseRenderer(RendererType::RT_VT_AVSBDL) {}

VTRenderer::~VTRenderer() {
  av_buffer_unref(&m_HwContext);
}

IFFmpegRenderer* VTRendererFactory::createRenderer() {
  return new VTRenderer();
}

bool VTRenderer::initialize(PDECODER_PARAMETERS params) {
  {
    // Only the HEVC Main10 check asks the GPU anything.
    const std::shared_ptr<MTLDevice> device =
        params->videoFormat == VIDEO_FORMAT_H265_MAIN10 ? MTLCreateSystemDefaultDevice() : nullptr;
    if (!checkDecoderCapabilities(device.get(), params)) {
      return false;
    }
  }

  const int err =
      av_hwdevice_ctx_create(&m_HwContext, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, nullptr, nullptr, 0);
  if (err < 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "av_hwdevice_ctx_create() failed for VT decoder: %d",
                err);
    m_InitFailureReason = IFR_NO_DEVICE;
    return false;
  }

  const char* forceIndirect = SDL_getenv("VT_FORCE_INDIRECT");
  if (forceIndirect != nullptr && SDL_strcmp(forceIndirect, "1") == 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Using indirect rendering due to environment variable");
    m_DirectRendering = false;
    return true;
  }
  m_DirectRendering = true;
  if (params->testOnly) {
    return true;
  }
  // The display layer and its view have no counterpart on this platform.
  m_InitFailureReason = IFR_NO_DEVICE;
  return false;
}

bool VTRenderer::prepareDecoderContext(AVCodecContext* context, AVDictionary**) {
  context->hw_device_ctx = av_buffer_ref(m_HwContext);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
              "Using VideoToolbox AVSampleBufferDisplayLayer renderer");
  return true;
}

void VTRenderer::renderFrame(AVFrame*) {}
