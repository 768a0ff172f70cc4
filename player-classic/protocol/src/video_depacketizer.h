#pragma once
// The video depacketizer: the in-order data packets of each complete frame become one decode
// unit (frame header cut off, parameter sets in buffers of their own, key frames typed), and
// the loss-recovery state of the video stream (wait for an IDR frame or for a reference-frame
// invalidation). Frame assembly runs on the video receive thread; the pull and refresh
// functions run on the decoder's thread and meet it at the decode-unit queue and the atomic
// wait flags.

#include <cstdint>

#include "rtp_video_queue.h"

extern "C" {

void initializeVideoDepacketizer(int pktSize);
// Wakes every thread waiting for a decode unit; later waits return at once.
void stopVideoDepacketizer(void);
void destroyVideoDepacketizer(void);
// Takes one data packet of a completed frame; owns it from then on.
void queueRtpPacket(PRTPV_QUEUE_ENTRY entry);
void notifyFrameLost(unsigned int frameNumber, bool speculative);

} // extern "C"

// The queue bound of decode units waiting for the decoder.
inline constexpr int decode_unit_queue_depth = 15;
