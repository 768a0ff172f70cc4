#include "genhwaccel.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

GenericHwAccelRenderer::GenericHwAccelRenderer(AVHWDeviceType hwDeviceType)
    : IFFmpegRenderer(RendererType::RT_UNKNOWN), m_HwDeviceType(hwDeviceType) {}

GenericHwAccelRenderer::~GenericHwAccelRenderer() {
  av_buffer_unref(&m_HwContext);
}

bool GenericHwAccelRenderer::initialize(PDECODER_PARAMETERS) {
  const int err = av_hwdevice_ctx_create(&m_HwContext, m_HwDeviceType, nullptr, nullptr, 0);
  if (err != 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "av_hwdevice_ctx_create(%u) failed: %d",
                m_HwDeviceType, err);
    return false;
  }
  return true;
}

bool GenericHwAccelRenderer::prepareDecoderContext(AVCodecContext* context, AVDictionary**) {
  context->hw_device_ctx = av_buffer_ref(m_HwContext);
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
              "Using generic FFmpeg hwaccel backend (type: %u). Performance may not be optimal!",
              m_HwDeviceType);
  return true;
}

void GenericHwAccelRenderer::renderFrame(AVFrame*) {}

bool GenericHwAccelRenderer::isDirectRenderingSupported() {
  return false;
}

int GenericHwAccelRenderer::getDecoderCapabilities() {
  // A value that is not a whole number counts as unset.
  const char* value = SDL_getenv("GENHWACCEL_CAPS");
  if (value != nullptr && value[0] != '\0') {
    char* end = nullptr;
    errno = 0;
    const long caps = std::strtol(value, &end, 0);
    if (*end == '\0' && errno == 0 && caps >= INT_MIN && caps <= INT_MAX) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                  "Using GENHWACCEL_CAPS for decoder capabilities: %x",
                  static_cast<unsigned>(caps));
      return static_cast<int>(caps);
    }
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
              "Assuming default decoder capabilities. Set GENHWACCEL_CAPS to override.");
  return 0;
}
