#include "streaming/video/ffmpegdecoder.h"

#include "streaming/video/envinteger.h"
#include "streaming/video/ffmpeg-renderers/renderer.h"
#include "streaming/video/ffmpeg-renderers/sdlvid.h"
#include "streaming/video/pacer.h"
#include "streaming/video/testframes.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

namespace {

int processorsForSlices()
{
  return std::min(SDL_GetCPUCount(), 4);
}

// Capabilities of hardware decoders that come without a hwaccel configuration, by name.
const std::map<std::string, int>& capabilitiesTable()
{
  static const std::map<std::string, int> table = {
      {"h264_mmal", 0},   {"h264_rkmpp", 0},   {"h264_nvv4l2", 0}, {"h264_nvmpi", 0},
      {"h264_v4l2m2m", 0}, {"h264_omx", 0},    {"hevc_rkmpp", 0},  {"hevc_nvv4l2", 4},
      {"hevc_nvmpi", 0},  {"hevc_v4l2m2m", 0}, {"hevc_omx", 0},
  };
  return table;
}

} // namespace

FFmpegVideoDecoder::FFmpegVideoDecoder(bool testOnly)
    : m_Pkt(av_packet_alloc()), m_DecodeBuffer(1024 * 1024), m_BwTracker(10, 250), m_TestOnly(testOnly)
{
  SDL_AtomicSet(&m_DecoderThreadShouldQuit, 0);
}

FFmpegVideoDecoder::~FFmpegVideoDecoder()
{
  reset();
  av_log_set_level(AV_LOG_INFO);
  av_packet_free(&m_Pkt);
}

int FFmpegVideoDecoder::getAVCodecCapabilities(const AVCodec* codec)
{
  int caps = codec->capabilities;
  const size_t len = std::strlen(codec->name);
  if (len >= 4 && std::strcmp(codec->name + len - 4, "_omx") == 0) {
    caps |= AV_CODEC_CAP_HARDWARE;
  }
  return caps;
}

bool FFmpegVideoDecoder::isHardwareAccelerated()
{
  return m_HwDecodeCfg != nullptr ||
         (m_VideoDecoderCtx != nullptr && m_VideoDecoderCtx->codec != nullptr &&
          (getAVCodecCapabilities(m_VideoDecoderCtx->codec) & AV_CODEC_CAP_HARDWARE) != 0);
}

bool FFmpegVideoDecoder::isAlwaysFullScreen()
{
  return (m_FrontendRenderer->getRendererAttributes() & IFFmpegRenderer::RA_ALWAYS_FULLSCREEN) != 0;
}

bool FFmpegVideoDecoder::isHdrSupported()
{
  return (m_FrontendRenderer->getRendererAttributes() & IFFmpegRenderer::RA_HDR) != 0;
}

DecoderMaxResolution FFmpegVideoDecoder::getDecoderMaxResolution()
{
  if ((m_BackendRenderer->getRendererAttributes() & IFFmpegRenderer::RA_LIMITED_RESOLUTION) != 0) {
    return {1920, 1080};
  }
  return {0, 0};
}

int FFmpegVideoDecoder::getDecoderColorspace()
{
  return m_FrontendRenderer->getDecoderColorspace();
}

int FFmpegVideoDecoder::getDecoderColorRange()
{
  return m_FrontendRenderer->getDecoderColorRange();
}

void FFmpegVideoDecoder::setHdrMode(bool enabled)
{
  SDL_LockMutex(m_FrontendRenderer->getRenderLock());
  m_FrontendRenderer->setHdrMode(enabled);
  SDL_UnlockMutex(m_FrontendRenderer->getRenderLock());
}

bool FFmpegVideoDecoder::notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info)
{
  SDL_LockMutex(m_FrontendRenderer->getRenderLock());
  const bool handled = m_FrontendRenderer->notifyWindowChanged(info);
  SDL_UnlockMutex(m_FrontendRenderer->getRenderLock());
  return handled;
}

void FFmpegVideoDecoder::renderFrameOnMainThread()
{
  if (m_Pacer != nullptr) {
    m_Pacer->renderOnMainThread();
  }
}

int FFmpegVideoDecoder::getDecoderCapabilities()
{
  int capabilities = 0;
  if (envInteger("DECODER_CAPS", capabilities)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Using decoder capability override: 0x%x", capabilities);
  } else {
    capabilities = m_BackendRenderer->getDecoderCapabilities();
    if (!isHardwareAccelerated()) {
      const int slices = processorsForSlices();
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Encoder configured for %d slices per frame", slices);
      capabilities |= CAPABILITY_SLICES_PER_FRAME(slices);
      // Software decoders recover from lost reference frames in HEVC and AV1 by themselves.
      capabilities |= CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC | CAPABILITY_REFERENCE_FRAME_INVALIDATION_AV1;
    } else if (m_HwDecodeCfg == nullptr) {
      const char* name = m_VideoDecoderCtx->codec->name;
      const auto& table = capabilitiesTable();
      const auto it = table.find(name);
      capabilities = it != table.end() ? it->second : 0;
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using capabilities table for decoder: %s -> %d", name, capabilities);
    }
  }
  return capabilities | CAPABILITY_PULL_RENDERER;
}

enum AVPixelFormat FFmpegVideoDecoder::ffGetFormat(AVCodecContext* context, const enum AVPixelFormat* pixFmts)
{
  auto* decoder = static_cast<FFmpegVideoDecoder*>(context->opaque);
  enum AVPixelFormat wanted;
  if (decoder->m_HwDecodeCfg != nullptr) {
    wanted = decoder->m_HwDecodeCfg->pix_fmt;
  } else if (decoder->m_RequiredPixelFormat != AV_PIX_FMT_NONE) {
    wanted = decoder->m_RequiredPixelFormat;
  } else {
    wanted = decoder->m_FrontendRenderer->getPreferredPixelFormat(decoder->m_VideoFormat);
  }

  for (const enum AVPixelFormat* p = pixFmts; *p != AV_PIX_FMT_NONE; p++) {
    if (*p == wanted && decoder->m_BackendRenderer->acceptDecoderFormat(context, *p)) {
      return *p;
    }
  }
  if (decoder->m_HwDecodeCfg != nullptr || decoder->m_RequiredPixelFormat != AV_PIX_FMT_NONE) {
    return AV_PIX_FMT_NONE;
  }
  for (const enum AVPixelFormat* p = pixFmts; *p != AV_PIX_FMT_NONE; p++) {
    if (decoder->m_FrontendRenderer->isPixelFormatSupported(decoder->m_VideoFormat, *p) &&
        decoder->m_BackendRenderer->acceptDecoderFormat(context, *p)) {
      return *p;
    }
  }
  return AV_PIX_FMT_NONE;
}

void FFmpegVideoDecoder::setBackendRenderer(IFFmpegRenderer* renderer, const AVCodecHWConfig* hwConfig)
{
  m_BackendRenderer = renderer;
  m_HwDecodeCfg = hwConfig;
}

bool FFmpegVideoDecoder::initializeRendererInternal(IFFmpegRenderer* renderer, PDECODER_PARAMETERS params)
{
  const auto type = renderer->getRendererType();
  const char* name = IFFmpegRenderer::getRendererName(type);
  if (m_FailedRenderers.count(static_cast<int>(type)) != 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Skipping '%s' due to prior failure", name);
    return false;
  }
  if (renderer->initialize(params)) {
    return true;
  }
  if (renderer->lastInitFailureReason() == IFFmpegRenderer::IFR_NO_DEVICE) {
    m_FailedRenderers.insert(static_cast<int>(type));
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "'%s' failed to initialize. It will not be tried again.", name);
  }
  return false;
}

bool FFmpegVideoDecoder::createFrontendRenderer(PDECODER_PARAMETERS params, bool)
{
  if (m_BackendRenderer->isDirectRenderingSupported()) {
    m_FrontendRenderer = m_BackendRenderer;
    return true;
  }
  m_FrontendRenderer = new SdlRenderer();
  return initializeRendererInternal(m_FrontendRenderer, params);
}

bool FFmpegVideoDecoder::runTestDecode()
{
  const TestFrame* testFrame = findTestFrame(m_VideoFormat);
  if (testFrame == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "No test frame for format: %x", m_VideoFormat);
    return false;
  }
  // FFmpeg reads up to its padding past the end of its input, so the frame is sent from a
  // padded copy rather than from the constant itself.
  std::vector<std::uint8_t> padded(testFrame->size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), testFrame->data, testFrame->size);
  m_Pkt->data = padded.data();
  m_Pkt->size = static_cast<int>(testFrame->size);
  m_Pkt->flags = AV_PKT_FLAG_KEY;

  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to allocate frame");
    return false;
  }
  char errorText[AV_ERROR_MAX_STRING_SIZE];
  int err = 0;
  // FFmpeg 5.1 has no synchronous receive: a plain receive, retried while it says "again".
  for (int attempt = 0; attempt < 5; attempt++) {
    err = avcodec_send_packet(m_VideoDecoderCtx, m_Pkt);
    if (err < 0) {
      av_frame_free(&frame);
      av_strerror(err, errorText, sizeof(errorText));
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Test decode failed (avcodec_send_packet): %s", errorText);
      return false;
    }
    err = avcodec_receive_frame(m_VideoDecoderCtx, frame);
    if (err != AVERROR(EAGAIN)) {
      break;
    }
    SDL_Delay(100);
  }
  if (err < 0) {
    av_strerror(err, errorText, sizeof(errorText));
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Test decode failed (avcodec_receive_frame): %s", errorText);
    av_frame_free(&frame);
    return false;
  }
  if (!m_FrontendRenderer->testRenderFrame(frame)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Test decode failed (testRenderFrame)");
    av_frame_free(&frame);
    return false;
  }
  av_frame_free(&frame);
  av_packet_unref(m_Pkt);
  return true;
}

bool FFmpegVideoDecoder::completeInitialization(const AVCodec* decoder, enum AVPixelFormat requiredFormat,
                                                PDECODER_PARAMETERS params, TestMode testMode,
                                                bool useAlternateFrontend)
{
  if (!createFrontendRenderer(params, useAlternateFrontend)) {
    return false;
  }

  m_RequiredPixelFormat = requiredFormat;
  m_StreamFps = params->frameRate;
  m_Width = params->width;
  m_Height = params->height;
  m_VideoFormat = params->videoFormat;
  m_TestMode = testMode;

  m_VideoDecoderCtx = avcodec_alloc_context3(decoder);
  if (m_VideoDecoderCtx == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unable to allocate video decoder context");
    return false;
  }

  // Show each frame as soon as it is decoded, even damaged, and fail loudly on bad input so a
  // lost reference asks the host for a key frame at once.
  m_VideoDecoderCtx->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
  m_VideoDecoderCtx->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
  m_VideoDecoderCtx->err_recognition = AV_EF_EXPLODE;
  if (isHardwareAccelerated()) {
    m_VideoDecoderCtx->thread_count = 1;
  } else {
    // Slice threads add no frame of delay, unlike frame threads.
    m_VideoDecoderCtx->thread_type = FF_THREAD_SLICE;
    m_VideoDecoderCtx->thread_count = processorsForSlices();
  }
  m_VideoDecoderCtx->width = params->width;
  m_VideoDecoderCtx->height = params->height;
  m_VideoDecoderCtx->get_format = ffGetFormat;
  m_VideoDecoderCtx->pkt_timebase = AVRational{1, 90000};
  m_VideoDecoderCtx->extra_hw_frames = 5;
  if (m_HwDecodeCfg == nullptr) {
    m_VideoDecoderCtx->pix_fmt = requiredFormat != AV_PIX_FMT_NONE
                                     ? requiredFormat
                                     : m_FrontendRenderer->getPreferredPixelFormat(params->videoFormat);
  }

  AVDictionary* options = nullptr;
  if (!m_BackendRenderer->prepareDecoderContext(m_VideoDecoderCtx, &options)) {
    av_dict_free(&options);
    return false;
  }

  std::string overrideName = decoder->name;
  std::transform(overrideName.begin(), overrideName.end(), overrideName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  overrideName += "_AVOPTIONS";
  if (const char* overrides = SDL_getenv(overrideName.c_str())) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Applying FFmpeg option overrides for %s: %s", overrideName.c_str(),
                overrides);
    av_dict_parse_string(&options, overrides, "=", ":", 0);
  }

  m_VideoDecoderCtx->opaque = this;
  const int err = avcodec_open2(m_VideoDecoderCtx, decoder, &options);
  av_dict_free(&options);
  if (err < 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unable to open decoder for format: %x", params->videoFormat);
    return false;
  }

  if (testMode != TM_NONE) {
    // The built-in test frame declares no reorder limit, so decoding it raises the context's
    // reorder delay to what its level allows (two frames at 1080p), and the decoder only ever
    // raises it: the stream, whose own parameter sets say how many frames it reorders, would
    // see every picture two frames late.
    const int reorderDelay = m_VideoDecoderCtx->has_b_frames;
    if (!runTestDecode()) {
      return false;
    }
    if (testMode == TM_TEST_ONLY) {
      return true;
    }
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Test decode successful");
    avcodec_flush_buffers(m_VideoDecoderCtx);
    m_VideoDecoderCtx->has_b_frames = reorderDelay;
  }

  if ((params->videoFormat & VIDEO_FORMAT_MASK_H264) != 0 &&
      (m_BackendRenderer->getDecoderCapabilities() & CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC) == 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using H.264 SPS fixup");
    m_NeedsSpsFixup = true;
  } else {
    m_NeedsSpsFixup = false;
  }

  m_Pacer = new Pacer(m_FrontendRenderer, &m_ActiveWndVideoStats);
  const bool pacing =
      params->enableFramePacing ||
      (params->enableVsync && (m_FrontendRenderer->getRendererAttributes() & IFFmpegRenderer::RA_FORCE_PACING) != 0);
  if (!m_Pacer->initialize(params->window, m_StreamFps, pacing)) {
    return false;
  }

  m_DecoderThread = SDL_CreateThread(FFmpegVideoDecoder::decoderThreadProcThunk, "FFDecoder", this);
  if (m_DecoderThread == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create decoder thread: %s", SDL_GetError());
    return false;
  }

  if (m_FrontendRenderer->getRendererType() == m_BackendRenderer->getRendererType()) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Renderer '%s' chosen",
                IFFmpegRenderer::getRendererName(m_FrontendRenderer->getRendererType()));
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Renderer '%s' with '%s' backend chosen",
                IFFmpegRenderer::getRendererName(m_FrontendRenderer->getRendererType()),
                IFFmpegRenderer::getRendererName(m_BackendRenderer->getRendererType()));
  }
  return true;
}

void FFmpegVideoDecoder::reset()
{
  if (m_DecoderThread != nullptr) {
    SDL_AtomicSet(&m_DecoderThreadShouldQuit, 1);
    QbWakeWaitForVideoFrame();
    SDL_WaitThread(m_DecoderThread, nullptr);
    m_DecoderThread = nullptr;
    SDL_AtomicSet(&m_DecoderThreadShouldQuit, 0);
  }

  m_FramesIn = 0;
  m_FramesOut = 0;
  m_PendingDecodeUnits.clear();

  delete m_Pacer;
  m_Pacer = nullptr;
  avcodec_free_context(&m_VideoDecoderCtx);

  if (m_FrontendRenderer != m_BackendRenderer) {
    delete m_FrontendRenderer;
  }
  m_FrontendRenderer = nullptr;
  delete m_BackendRenderer;
  m_BackendRenderer = nullptr;
  m_HwDecodeCfg = nullptr;

  if (m_TestMode != TM_TEST_ONLY &&
      (m_GlobalVideoStats.renderedFps > 0 || m_GlobalVideoStats.renderedFrames > 0)) {
    logVideoStats(m_GlobalVideoStats, "Global video stats");
  }
}
