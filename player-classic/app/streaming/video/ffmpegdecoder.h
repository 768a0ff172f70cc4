#pragma once
// The FFmpeg video decoder: sets up a decoder context with a backend renderer (which owns the
// decoding device) and a frontend renderer (which draws), proves the pair with a test decode
// of a built-in key frame, then pulls frames from the protocol library on the "FFDecoder"
// thread and hands decoded pictures to the pacer.

#include "bandwidthtracker.h"
#include "streaming/video/decoder.h"
#include "streaming/video/ffmpeg-renderers/renderer.h"

#include <protocol/qb_protocol.h>

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

class Pacer;

class FFmpegVideoDecoder : public IVideoDecoder {
public:
  enum TestMode { TM_NONE = 0, TM_TEST_ONLY = 1, TM_TEST_AND_RUN = 2 };

  explicit FFmpegVideoDecoder(bool testOnly);
  ~FFmpegVideoDecoder() override;
  FFmpegVideoDecoder(const FFmpegVideoDecoder&) = delete;
  FFmpegVideoDecoder& operator=(const FFmpegVideoDecoder&) = delete;

  bool initialize(PDECODER_PARAMETERS params) override;
  bool isHardwareAccelerated() override;
  bool isAlwaysFullScreen() override;
  bool isHdrSupported() override;
  int getDecoderCapabilities() override;
  int getDecoderColorspace() override;
  int getDecoderColorRange() override;
  DecoderMaxResolution getDecoderMaxResolution() override;
  int submitDecodeUnit(_DECODE_UNIT* du) override;
  void renderFrameOnMainThread() override;
  void setHdrMode(bool enabled) override;
  bool notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) override;
  IFFmpegRenderer* getBackendRenderer() override { return m_BackendRenderer; }

  // The codec's capability flags, with hardware added for the "_omx" wrappers.
  static int getAVCodecCapabilities(const AVCodec* codec);

  // The set-up of one decoder context with the backend renderer and hardware configuration
  // already in place.
  bool completeInitialization(const AVCodec* decoder, enum AVPixelFormat requiredFormat, PDECODER_PARAMETERS params,
                              TestMode testMode, bool useAlternateFrontend);
  bool initializeRendererInternal(IFFmpegRenderer* renderer, PDECODER_PARAMETERS params);
  // Stops the thread, frees the context, the pacer and the renderers; keeps the failed
  // renderer types and the statistics.
  void reset();

  // Hands the backend renderer (owned from here) and hardware configuration to the object
  // before completeInitialization.
  void setBackendRenderer(IFFmpegRenderer* renderer, const AVCodecHWConfig* hwConfig);

  bool needsSpsFixup() const { return m_NeedsSpsFixup; }
  // Tests hand units to a test-only decoder, which never turns the SPS rewrite on by itself.
  void setNeedsSpsFixup(bool needs) { m_NeedsSpsFixup = needs; }
  // The packet last given to the decoder context; its data lies in the decode buffer.
  const AVPacket* lastPacket() const { return m_Pkt; }
  bool hasDecoderThread() const { return m_DecoderThread != nullptr; }
  Pacer* pacer() const { return m_Pacer; }
  // Pictures the decoder context holds back for reordering before it outputs one.
  int reorderDelay() const { return m_VideoDecoderCtx != nullptr ? m_VideoDecoderCtx->has_b_frames : -1; }
  const VIDEO_STATS& globalStats() const { return m_GlobalVideoStats; }
  const VIDEO_STATS& activeStats() const { return m_ActiveWndVideoStats; }

  // What happens to a frame between the decoder context and the pacer: HDR side data,
  // cropping of encoder padding, colour defaults and time stamps.
  void postProcessFrame(AVFrame* frame);

  // One statistics record as text, cut where the next piece no longer fits.
  void stringifyVideoStats(const VIDEO_STATS& stats, char* output, int length);
  void logVideoStats(const VIDEO_STATS& stats, const char* title);
  static void addVideoStats(const VIDEO_STATS& src, VIDEO_STATS& dst);
  static const char* getCodecName(int videoFormat, bool hdr);

  using RendererFactory = std::function<IFFmpegRenderer*()>;
  static IFFmpegRenderer* createHwAccelRenderer(const AVCodecHWConfig* hwConfig, PDECODER_PARAMETERS params, int pass);
  static bool isSeparateTestDecoderRequired(const AVCodec* codec);
  static bool isZeroCopyFormat(enum AVPixelFormat format);

private:
  bool tryInitializeHwAccelDecoder(PDECODER_PARAMETERS params, int pass, std::set<const AVCodec*>& failedDecoders);
  bool tryInitializeNonHwAccelDecoder(PDECODER_PARAMETERS params, bool requireZeroCopyFormat,
                                      std::set<const AVCodec*>& failedDecoders);
  bool tryInitializeRendererForUnknownDecoder(const AVCodec* codec, PDECODER_PARAMETERS params, bool tryHwAccel);
  bool tryInitializeRenderer(const AVCodec* codec, enum AVPixelFormat requiredFormat, PDECODER_PARAMETERS params,
                             const AVCodecHWConfig* hwConfig, IFFmpegRenderer::InitFailureReason* failureReason,
                             const RendererFactory& factory);
  static enum AVPixelFormat ffGetFormat(AVCodecContext* context, const enum AVPixelFormat* pixFmts);
  bool createFrontendRenderer(PDECODER_PARAMETERS params, bool useAlternateFrontend);
  bool runTestDecode();

  static int decoderThreadProcThunk(void* context);
  void decoderThreadProc();
  void submitAndComplete(VIDEO_FRAME_HANDLE handle, PDECODE_UNIT du);
  void countFailedDecode();
  void closeStatsWindow(std::uint64_t now);
  void writeBuffer(PLENTRY entry, int& offset);

  AVPacket* m_Pkt;
  AVCodecContext* m_VideoDecoderCtx = nullptr;
  enum AVPixelFormat m_RequiredPixelFormat = AV_PIX_FMT_NONE;
  std::vector<std::uint8_t> m_DecodeBuffer;
  const AVCodecHWConfig* m_HwDecodeCfg = nullptr;
  IFFmpegRenderer* m_BackendRenderer = nullptr;
  IFFmpegRenderer* m_FrontendRenderer = nullptr;
  Pacer* m_Pacer = nullptr;
  BandwidthTracker m_BwTracker;
  std::uint64_t m_WindowBytes = 0;
  VIDEO_STATS m_ActiveWndVideoStats{};
  VIDEO_STATS m_LastWndVideoStats{};
  VIDEO_STATS m_GlobalVideoStats{};
  int m_ConsecutiveFailedDecodes = 0;
  std::set<int> m_FailedRenderers;
  int m_StreamFps = 0;
  int m_VideoFormat = 0;
  int m_Width = 0;
  int m_Height = 0;
  std::uint32_t m_LastFrameNumber = 0; // 0 = none yet
  int m_FramesIn = 0;
  int m_FramesOut = 0;
  bool m_NeedsSpsFixup = false;
  bool m_TestOnly;
  TestMode m_TestMode = TM_TEST_ONLY;
  SDL_Thread* m_DecoderThread = nullptr;
  SDL_atomic_t m_DecoderThreadShouldQuit;
  std::deque<DECODE_UNIT> m_PendingDecodeUnits;
};
