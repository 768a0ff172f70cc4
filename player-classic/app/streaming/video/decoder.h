#pragma once
// What the session hands the video decoder and its renderers: the decoder parameters, the
// window change notice and the video statistics window.

#include <SDL.h>

#include <cstdint>

typedef struct _DECODER_PARAMETERS {
  SDL_Window* window;
  int vds;               // StreamingPreferences::VideoDecoderSelection
  int rendererSelection; // StreamingPreferences::RendererSelection
  int videoFormat;       // one VIDEO_FORMAT_* bit
  int width;
  int height;
  int frameRate;
  bool enableVsync;
  bool enableFramePacing;
  bool testOnly;
} DECODER_PARAMETERS, *PDECODER_PARAMETERS;

#define WINDOW_STATE_CHANGE_SIZE 0x01
#define WINDOW_STATE_CHANGE_DISPLAY 0x02

typedef struct _WINDOW_STATE_CHANGE_INFO {
  SDL_Window* window;
  Uint32 stateChangeFlags;
  int width;        // with WINDOW_STATE_CHANGE_SIZE
  int height;       // with WINDOW_STATE_CHANGE_SIZE
  int displayIndex; // with WINDOW_STATE_CHANGE_DISPLAY
} WINDOW_STATE_CHANGE_INFO, *PWINDOW_STATE_CHANGE_INFO;

// One statistics window of the decoder. The pacer adds the rendered, dropped, pacer-time and
// render-time fields from its own thread without a lock, so those sums are approximate across
// a window boundary.
typedef struct _VIDEO_STATS {
  std::uint32_t receivedFrames;
  std::uint32_t decodedFrames;
  std::uint32_t renderedFrames;
  std::uint32_t totalFrames;
  std::uint32_t networkDroppedFrames;
  std::uint32_t pacerDroppedFrames;
  std::uint16_t minHostProcessingLatency; // tenths of a millisecond
  std::uint16_t maxHostProcessingLatency;
  std::uint32_t totalHostProcessingLatency;
  std::uint32_t framesWithHostProcessingLatency;
  std::uint64_t totalReassemblyTime; // microseconds
  std::uint64_t totalDecodeTime;
  std::uint64_t totalPacerTime;
  std::uint64_t totalRenderTime;
  std::uint32_t lastRtt; // milliseconds
  std::uint32_t lastRttVariance;
  double totalFps;
  double receivedFps;
  double decodedFps;
  double renderedFps;
  std::uint64_t measurementStart; // microseconds on the protocol library's clock
} VIDEO_STATS, *PVIDEO_STATS;

struct _DECODE_UNIT;
class IFFmpegRenderer;

// A largest decodable picture; (0, 0) means no limit.
struct DecoderMaxResolution {
  int width;
  int height;
};

// How the session talks to video decoding. The only implementation decodes with FFmpeg.
class IVideoDecoder {
public:
  virtual ~IVideoDecoder() = default;
  virtual bool initialize(PDECODER_PARAMETERS params) = 0;
  virtual bool isHardwareAccelerated() = 0;
  virtual bool isAlwaysFullScreen() = 0;
  virtual bool isHdrSupported() = 0;
  virtual int getDecoderCapabilities() = 0;
  virtual int getDecoderColorspace() = 0;
  virtual int getDecoderColorRange() = 0;
  virtual DecoderMaxResolution getDecoderMaxResolution() = 0;
  // 0 accepted, -1 an IDR frame is needed.
  virtual int submitDecodeUnit(_DECODE_UNIT* du) = 0;
  virtual void renderFrameOnMainThread() = 0;
  virtual void setHdrMode(bool enabled) = 0;
  virtual bool notifyWindowChanged(PWINDOW_STATE_CHANGE_INFO info) = 0;
  virtual IFFmpegRenderer* getBackendRenderer() = 0;
};
