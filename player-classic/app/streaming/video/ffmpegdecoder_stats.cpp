// The video statistics: summing windows, their text for the overlay and the log, and the
// codec names.

#include "streaming/video/ffmpegdecoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// Appends one formatted piece; false (and nothing appended) when it does not fit whole.
bool appendPiece(char* output, int length, int& used, const char* format, ...)
{
  if (used >= length) {
    return false;
  }
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(output + used, static_cast<std::size_t>(length - used), format, args);
  va_end(args);
  if (n < 0 || n >= length - used) {
    output[used] = '\0';
    return false;
  }
  used += n;
  return true;
}

} // namespace

void FFmpegVideoDecoder::addVideoStats(const VIDEO_STATS& src, VIDEO_STATS& dst)
{
  dst.receivedFrames += src.receivedFrames;
  dst.decodedFrames += src.decodedFrames;
  dst.renderedFrames += src.renderedFrames;
  dst.totalFrames += src.totalFrames;
  dst.networkDroppedFrames += src.networkDroppedFrames;
  dst.pacerDroppedFrames += src.pacerDroppedFrames;
  dst.totalReassemblyTime += src.totalReassemblyTime;
  dst.totalDecodeTime += src.totalDecodeTime;
  dst.totalPacerTime += src.totalPacerTime;
  dst.totalRenderTime += src.totalRenderTime;
  dst.totalHostProcessingLatency += src.totalHostProcessingLatency;
  dst.framesWithHostProcessingLatency += src.framesWithHostProcessingLatency;

  if (dst.minHostProcessingLatency == 0) {
    dst.minHostProcessingLatency = src.minHostProcessingLatency;
  } else if (src.minHostProcessingLatency != 0) {
    dst.minHostProcessingLatency = std::min(dst.minHostProcessingLatency, src.minHostProcessingLatency);
  }
  dst.maxHostProcessingLatency = std::max(dst.maxHostProcessingLatency, src.maxHostProcessingLatency);

  if (!QbGetEstimatedRttInfo(&dst.lastRtt, &dst.lastRttVariance)) {
    dst.lastRtt = 0;
    dst.lastRttVariance = 0;
  }
  if (dst.measurementStart == 0) {
    dst.measurementStart = src.measurementStart;
  }

  const double elapsed = static_cast<double>(QbGetMicroseconds() - dst.measurementStart) / 1000000.0;
  if (elapsed > 0) {
    dst.totalFps = dst.totalFrames / elapsed;
    dst.receivedFps = dst.receivedFrames / elapsed;
    dst.decodedFps = dst.decodedFrames / elapsed;
    dst.renderedFps = dst.renderedFrames / elapsed;
  }
}

const char* FFmpegVideoDecoder::getCodecName(int videoFormat, bool hdr)
{
  switch (videoFormat) {
  case VIDEO_FORMAT_H264: return "H.264";
  case VIDEO_FORMAT_H264_HIGH8_444: return "H.264 4:4:4";
  case VIDEO_FORMAT_H265: return "HEVC";
  case VIDEO_FORMAT_H265_REXT8_444: return "HEVC 4:4:4";
  case VIDEO_FORMAT_H265_MAIN10: return hdr ? "HEVC 10-bit HDR" : "HEVC 10-bit SDR";
  case VIDEO_FORMAT_H265_REXT10_444: return hdr ? "HEVC 10-bit HDR 4:4:4" : "HEVC 10-bit SDR 4:4:4";
  case VIDEO_FORMAT_AV1_MAIN8: return "AV1";
  case VIDEO_FORMAT_AV1_HIGH8_444: return "AV1 4:4:4";
  case VIDEO_FORMAT_AV1_MAIN10: return hdr ? "AV1 10-bit HDR" : "AV1 10-bit SDR";
  case VIDEO_FORMAT_AV1_HIGH10_444: return hdr ? "AV1 10-bit HDR 4:4:4" : "AV1 10-bit SDR 4:4:4";
  default: return "UNKNOWN";
  }
}

void FFmpegVideoDecoder::stringifyVideoStats(const VIDEO_STATS& stats, char* output, int length)
{
  if (length <= 0) {
    return;
  }
  output[0] = '\0';
  int used = 0;
  if (stats.receivedFps > 0) {
    if (m_VideoDecoderCtx != nullptr &&
        !appendPiece(output, length, used, "Video stream: %dx%d %.2f FPS (Codec: %s)\n", m_VideoDecoderCtx->width,
                     m_VideoDecoderCtx->height, stats.totalFps,
                     getCodecName(m_VideoFormat, QbGetCurrentHostDisplayHdrMode()))) {
      return;
    }
    if (!appendPiece(output, length, used,
                     "Incoming frame rate from network: %.2f FPS\nDecoding frame rate: %.2f FPS\n"
                     "Rendering frame rate: %.2f FPS\n",
                     stats.receivedFps, stats.decodedFps, stats.renderedFps)) {
      return;
    }
  }
  if (stats.framesWithHostProcessingLatency > 0 &&
      !appendPiece(output, length, used, "Host processing latency min/max/average: %.1f/%.1f/%.1f ms\n",
                   stats.minHostProcessingLatency / 10.0, stats.maxHostProcessingLatency / 10.0,
                   static_cast<double>(stats.totalHostProcessingLatency) / 10.0 /
                       stats.framesWithHostProcessingLatency)) {
    return;
  }
  if (stats.renderedFrames > 0) {
    char rttText[64];
    if (stats.lastRtt != 0) {
      std::snprintf(rttText, sizeof(rttText), "%u ms (variance: %u ms)", stats.lastRtt, stats.lastRttVariance);
    } else {
      std::snprintf(rttText, sizeof(rttText), "N/A");
    }
    const float networkDropped =
        stats.totalFrames != 0 ? static_cast<float>(stats.networkDroppedFrames) / stats.totalFrames * 100 : 0.0f;
    const float pacerDropped =
        stats.decodedFrames != 0 ? static_cast<float>(stats.pacerDroppedFrames) / stats.decodedFrames * 100 : 0.0f;
    appendPiece(output, length, used,
                "Frames dropped by your network connection: %.2f%%\nFrames dropped due to network jitter: %.2f%%\n"
                "Average network latency: %s\nAverage decoding time: %.2f ms\nAverage frame queue delay: %.2f ms\n"
                "Average rendering time (including monitor V-sync latency): %.2f ms\n",
                static_cast<double>(networkDropped), static_cast<double>(pacerDropped), rttText,
                stats.decodedFrames != 0 ? static_cast<double>(stats.totalDecodeTime) / 1000.0 / stats.decodedFrames
                                         : 0.0,
                static_cast<double>(stats.totalPacerTime) / 1000.0 / stats.renderedFrames,
                static_cast<double>(stats.totalRenderTime) / 1000.0 / stats.renderedFrames);
  }
}

void FFmpegVideoDecoder::logVideoStats(const VIDEO_STATS& stats, const char* title)
{
  char text[512];
  stringifyVideoStats(stats, text, sizeof(text));
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "\n%s\n------------------\n%s", title, text);
}
