// The decode path: the "FFDecoder" thread pulling units from the protocol library, the decode
// buffer, post-processing of decoded frames and the statistics windows.

#include "streaming/video/ffmpegdecoder.h"

#include "coachview.h"
#include "latencytracker.h"
#include "playerbudget.h"
#include "playerstats.h"
#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/renderer.h"
#include "streaming/video/h264spsfixup.h"
#include "streaming/video/pacer.h"

#include <protocol/tf_extension.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace {

// Room for a rewritten SPS to grow, and FFmpeg's zeroed input padding after the data.
constexpr int kSpsGrowthBytes = 16;
constexpr int kWindowUs = 1'000'000;
constexpr int kMaxConsecutiveFailures = 20;

bool carriesSps(const DECODE_UNIT* du)
{
  for (PLENTRY entry = du->bufferList; entry != nullptr; entry = entry->next) {
    if (entry->bufferType == BUFFER_TYPE_SPS) {
      return true;
    }
  }
  return false;
}

} // namespace

int FFmpegVideoDecoder::decoderThreadProcThunk(void* context)
{
  static_cast<FFmpegVideoDecoder*>(context)->decoderThreadProc();
  return 0;
}

void FFmpegVideoDecoder::submitAndComplete(VIDEO_FRAME_HANDLE handle, PDECODE_UNIT du)
{
  const int result = submitDecodeUnit(du);
  QbCompleteVideoFrame(handle, result);
}

void FFmpegVideoDecoder::countFailedDecode()
{
  if (++m_ConsecutiveFailedDecodes == kMaxConsecutiveFailures) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Resetting decoder due to consistent failure");
    SDL_Event event{};
    event.type = SDL_RENDER_DEVICE_RESET;
    SDL_PushEvent(&event);
    SDL_AtomicSet(&m_DecoderThreadShouldQuit, 1);
  }
}

void FFmpegVideoDecoder::decoderThreadProc()
{
  while (SDL_AtomicGet(&m_DecoderThreadShouldQuit) == 0) {
    if (m_FramesIn == m_FramesOut) {
      VIDEO_FRAME_HANDLE handle;
      PDECODE_UNIT du;
      if (QbWaitForNextVideoFrame(&handle, &du)) {
        submitAndComplete(handle, du);
      } else if (SDL_AtomicGet(&m_DecoderThreadShouldQuit) == 0) {
        // A queue that was shut down answers at once; don't spin on it until the reset.
        SDL_Delay(2);
      }
    }
    if (m_FramesIn == m_FramesOut) {
      continue;
    }

    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Failed to allocate frame");
      continue;
    }

    for (;;) {
      const int err = avcodec_receive_frame(m_VideoDecoderCtx, frame);
      if (err == AVERROR(EAGAIN)) {
        VIDEO_FRAME_HANDLE handle;
        PDECODE_UNIT du;
        if (QbPollNextVideoFrame(&handle, &du)) {
          submitAndComplete(handle, du);
        } else {
          SDL_Delay(2);
        }
        if (SDL_AtomicGet(&m_DecoderThreadShouldQuit) != 0) {
          av_frame_free(&frame);
          return;
        }
        continue;
      }
      if (err < 0) {
        char errorText[AV_ERROR_MAX_STRING_SIZE];
        av_strerror(err, errorText, sizeof(errorText));
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "avcodec_receive_frame() failed: %s (frame %d)", errorText,
                    m_PendingDecodeUnits.empty() ? -1 : static_cast<int>(m_PendingDecodeUnits.front().frameNumber));
        countFailedDecode();
        QbRequestIdrFrame();
        av_frame_free(&frame);
      } else {
        postProcessFrame(frame);
        m_Pacer->submitFrame(frame);
      }
      break;
    }
  }
}

void FFmpegVideoDecoder::postProcessFrame(AVFrame* frame)
{
  m_FramesOut++;

  HDR_METADATA hdr;
  if (QbGetHdrMetadata(&hdr)) {
    if (av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA) == nullptr) {
      AVMasteringDisplayMetadata* mdm = av_mastering_display_metadata_create_side_data(frame);
      if (mdm != nullptr) {
        for (int i = 0; i < 3; i++) {
          mdm->display_primaries[i][0] = av_make_q(hdr.displayPrimaries[i].x, 50000);
          mdm->display_primaries[i][1] = av_make_q(hdr.displayPrimaries[i].y, 50000);
        }
        mdm->white_point[0] = av_make_q(hdr.whitePoint.x, 50000);
        mdm->white_point[1] = av_make_q(hdr.whitePoint.y, 50000);
        mdm->min_luminance = av_make_q(hdr.minDisplayLuminance, 10000);
        mdm->max_luminance = av_make_q(hdr.maxDisplayLuminance, 1);
        mdm->has_primaries = hdr.displayPrimaries[0].x != 0;
        mdm->has_luminance = hdr.maxDisplayLuminance != 0;
      }
    }
    if ((hdr.maxContentLightLevel != 0 || hdr.maxFrameAverageLightLevel != 0) &&
        av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL) == nullptr) {
      AVContentLightMetadata* clm = av_content_light_metadata_create_side_data(frame);
      if (clm != nullptr) {
        clm->MaxCLL = hdr.maxContentLightLevel;
        clm->MaxFALL = hdr.maxFrameAverageLightLevel;
      }
    }
  }

  // Encoders pad to whole macroblocks or coding blocks; small excesses are that padding.
  const unsigned excessWidth = static_cast<unsigned>(frame->width - m_Width);
  const unsigned excessHeight = static_cast<unsigned>(frame->height - m_Height);
  if ((frame->width != m_Width || frame->height != m_Height) && excessWidth <= 63 && excessHeight <= 63) {
    if (m_FramesOut == 1) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cropping incoming frames from (%d, %d) to (%d, %d)", frame->width,
                  frame->height, m_Width, m_Height);
    }
    frame->crop_right = excessWidth;
    frame->crop_bottom = excessHeight;
    av_frame_apply_cropping(frame, 0);
  }

  const bool hostHdr = QbGetCurrentHostDisplayHdrMode();
  if (frame->color_range == AVCOL_RANGE_UNSPECIFIED) {
    frame->color_range = getDecoderColorRange() == COLOR_RANGE_FULL ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  if (frame->colorspace == AVCOL_SPC_UNSPECIFIED) {
    switch (getDecoderColorspace()) {
    case COLORSPACE_REC_709: frame->colorspace = AVCOL_SPC_BT709; break;
    case COLORSPACE_REC_2020: frame->colorspace = AVCOL_SPC_BT2020_NCL; break;
    default: frame->colorspace = AVCOL_SPC_SMPTE170M; break;
    }
    if (hostHdr) {
      frame->colorspace = AVCOL_SPC_BT2020_NCL;
    }
  }
  if (frame->color_primaries == AVCOL_PRI_UNSPECIFIED) {
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: frame->color_primaries = AVCOL_PRI_BT709; break;
    case AVCOL_SPC_SMPTE170M: frame->color_primaries = AVCOL_PRI_SMPTE170M; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: frame->color_primaries = AVCOL_PRI_BT2020; break;
    default: break;
    }
  }
  if (frame->color_trc == AVCOL_TRC_UNSPECIFIED) {
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: frame->color_trc = AVCOL_TRC_BT709; break;
    case AVCOL_SPC_SMPTE170M: frame->color_trc = AVCOL_TRC_SMPTE170M; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: frame->color_trc = AVCOL_TRC_BT2020_10; break;
    default: break;
    }
    if (hostHdr) {
      frame->color_trc = AVCOL_TRC_SMPTE2084;
    }
  }

  m_ConsecutiveFailedDecodes = 0;
  av_log_set_level(AV_LOG_INFO);

  const std::uint64_t now = QbGetMicroseconds();
  frame->pkt_dts = static_cast<std::int64_t>(now);
  if (!m_PendingDecodeUnits.empty()) {
    const DECODE_UNIT du = m_PendingDecodeUnits.front();
    m_PendingDecodeUnits.pop_front();
    m_ActiveWndVideoStats.totalDecodeTime += now - du.enqueueTimeUs;
    frame->pts = du.rtpTimestamp;
    // Clips end at, and marks are stamped with, the frame on screen; 0 when it came untimed.
    CoachView::noteDecodedFrame(du.hostFrameTimeUs);
    if (du.hostFrameTimeUs != 0) {
      FrameTimes times;
      times.captureLocalUs = du.hostFrameTimeUs;
      times.hostUs = du.hostTimingValue;
      times.firstPacketUs = du.receiveTimeUs;
      times.queuedUs = du.enqueueTimeUs;
      times.decodedUs = now;
      LatencyTracker::instance()->onDecoded(du.rtpTimestamp, times);
    }
  }
  m_ActiveWndVideoStats.decodedFrames++;
}

void FFmpegVideoDecoder::writeBuffer(PLENTRY entry, int& offset)
{
  std::uint8_t* out = m_DecodeBuffer.data() + offset;
  if (m_NeedsSpsFixup && entry->bufferType == BUFFER_TYPE_SPS) {
    const std::size_t room = static_cast<std::size_t>(entry->length) + kSpsGrowthBytes;
    const std::size_t written =
        H264SpsFixup::rewrite(reinterpret_cast<const std::uint8_t*>(entry->data),
                              static_cast<std::size_t>(entry->length), out, room);
    if (written > 0) {
      offset += static_cast<int>(written);
      return;
    }
  }
  std::memcpy(out, entry->data, static_cast<std::size_t>(entry->length));
  offset += entry->length;
}

void FFmpegVideoDecoder::closeStatsWindow(std::uint64_t now)
{
  const LatencyWindow latency = LatencyTracker::instance()->closeWindow();
  LatencyTracker::instance()->flushLog();
  PlayerStatus::onStatsWindow(m_ActiveWndVideoStats, now, m_WindowBytes, m_VideoFormat);
  m_WindowBytes = 0;

  Session* session = Session::s_ActiveSession.load();
  if (session != nullptr && session->getOverlayManager().isOverlayEnabled(Overlay::OverlayStats)) {
    Overlay::OverlayManager& overlays = session->getOverlayManager();
    VIDEO_STATS summed{};
    addVideoStats(m_LastWndVideoStats, summed);
    addVideoStats(m_ActiveWndVideoStats, summed);
    char* text = overlays.getOverlayText(Overlay::OverlayStats);
    const int maxLength = overlays.getOverlayMaxTextLength();
    stringifyVideoStats(summed, text, maxLength);
    std::int64_t offsetUs = 0;
    std::int32_t uncertaintyUs = 0;
    const bool synced = QbGetTallowfenClockOffset(&offsetUs, &uncertaintyUs);
    const std::uint64_t uncertainty = synced && uncertaintyUs > 0 ? static_cast<std::uint64_t>(uncertaintyUs) : 0;
    std::string extra = LatencyTracker::overlayText(latency, synced, uncertainty);
    TF_HOST_TIMING timing{};
    if (QbGetTallowfenHostTiming(&timing) && timing.frames > 0) {
      char line[192];
      std::snprintf(line, sizeof line,
                    "Host: capture to encode %.1f, encode %.1f (max %.1f), packetize %.1f, send %.1f ms\n",
                    timing.captureToEncode.averageUs / 1000.0, timing.encode.averageUs / 1000.0,
                    timing.encode.maximumUs / 1000.0, timing.packetize.averageUs / 1000.0,
                    timing.send.averageUs / 1000.0);
      extra += line;
    }
    PlayerStatus::BudgetReport budget;
    if (PlayerStatus::getBudget(&budget)) {
      QualityPlan::OverlayView view = budget.viewFacts;
      view.nowWidth = m_Width;
      extra += QualityPlan::overlayLine(budget.plan, budget.goal, budget.host, m_Height, summed.renderedFps,
                                        m_BwTracker.GetAverageMbps(), view);
    }
    // The extra lines go in whole or not at all.
    const std::size_t length = std::strlen(text);
    if (length + extra.size() + 1 < static_cast<std::size_t>(maxLength)) {
      std::memcpy(text + length, extra.c_str(), extra.size() + 1);
    }
    overlays.setOverlayTextUpdated(Overlay::OverlayStats);
  }

  if (PlayerStatus::g_StatsEnabled.load() != 0) {
    PlayerStatus::publishVideoStats(m_ActiveWndVideoStats, now, m_VideoFormat, m_Width, m_Height,
                                    m_BwTracker.GetAverageMbps(), latency);
  }

  addVideoStats(m_ActiveWndVideoStats, m_GlobalVideoStats);
  m_LastWndVideoStats = m_ActiveWndVideoStats;
  m_ActiveWndVideoStats = VIDEO_STATS{};
  m_ActiveWndVideoStats.measurementStart = now;
}

int FFmpegVideoDecoder::submitDecodeUnit(PDECODE_UNIT du)
{
  // Nothing decodes before a key frame; refusing asks the host for one.
  if (m_FramesIn == 0 && du->frameType != FRAME_TYPE_IDR) {
    return DR_NEED_IDR;
  }

  // The windows run on when each frame was received, not on when this thread got to it: frames
  // that wait in the queue while decoding lags would otherwise all count in the window that
  // takes them, and a steady stream would read as a burst.
  const std::uint64_t now = du->enqueueTimeUs != 0 ? du->enqueueTimeUs : QbGetMicroseconds();
  if (m_LastFrameNumber != 0) {
    const std::uint32_t gap = du->frameNumber - m_LastFrameNumber - 1;
    m_ActiveWndVideoStats.totalFrames += gap;
    m_ActiveWndVideoStats.networkDroppedFrames += gap;
  } else {
    m_ActiveWndVideoStats.measurementStart = now;
  }
  m_LastFrameNumber = du->frameNumber;

  m_BwTracker.AddBytes(static_cast<std::uint64_t>(du->fullLength));
  m_WindowBytes += static_cast<std::uint64_t>(du->fullLength);

  if (now > m_ActiveWndVideoStats.measurementStart + kWindowUs) {
    closeStatsWindow(now);
  }

  if (du->frameHostProcessingLatency != 0) {
    if (m_ActiveWndVideoStats.minHostProcessingLatency == 0 ||
        m_ActiveWndVideoStats.minHostProcessingLatency > du->frameHostProcessingLatency) {
      m_ActiveWndVideoStats.minHostProcessingLatency = du->frameHostProcessingLatency;
    }
    m_ActiveWndVideoStats.framesWithHostProcessingLatency++;
  }
  m_ActiveWndVideoStats.maxHostProcessingLatency =
      std::max(m_ActiveWndVideoStats.maxHostProcessingLatency, du->frameHostProcessingLatency);
  m_ActiveWndVideoStats.totalHostProcessingLatency += du->frameHostProcessingLatency;
  m_ActiveWndVideoStats.receivedFrames++;
  m_ActiveWndVideoStats.totalFrames++;

  // Any unit with an SPS may have it rewritten longer, not only IDR frames; the padding after
  // the data is zeroed each time so no stale bytes of a longer frame are left in it.
  const int growth = carriesSps(du) ? kSpsGrowthBytes : 0;
  const std::size_t needed = static_cast<std::size_t>(du->fullLength) + growth + AV_INPUT_BUFFER_PADDING_SIZE;
  if (m_DecodeBuffer.size() < needed) {
    m_DecodeBuffer.resize(needed);
  }
  int offset = 0;
  for (PLENTRY entry = du->bufferList; entry != nullptr; entry = entry->next) {
    writeBuffer(entry, offset);
  }
  std::memset(m_DecodeBuffer.data() + offset, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  m_Pkt->data = m_DecodeBuffer.data();
  m_Pkt->size = offset;
  m_Pkt->flags = du->frameType == FRAME_TYPE_IDR ? AV_PKT_FLAG_KEY : 0;

  m_ActiveWndVideoStats.totalReassemblyTime += du->enqueueTimeUs - du->receiveTimeUs;

  const int err = avcodec_send_packet(m_VideoDecoderCtx, m_Pkt);
  if (err < 0) {
    char errorText[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(err, errorText, sizeof(errorText));
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "avcodec_send_packet() failed: %s (frame %d)", errorText,
                static_cast<int>(du->frameNumber));
    countFailedDecode();
    return DR_NEED_IDR;
  }

  m_PendingDecodeUnits.push_back(*du);
  m_FramesIn++;
  return DR_OK;
}
