#pragma once
// The video stream's stages: the RTP socket and its three threads, "VideoRecv" (receive,
// decrypt, queue), "VideoPing" (keeps the host's sender pointed here) and "VideoDec" (hands
// queued decode units to submitDecodeUnit when the decoder neither takes them directly nor
// pulls them).

#include <cstdint>

extern "C" {
void initializeVideoStream(void);
int startVideoStream(void* rendererContext, int drFlags);
void stopVideoStream(void);
void destroyVideoStream(void);
// The depacketizer delivered a key frame: the stream is watchable.
void notifyKeyFrameReceived(void);
}

// Loss on demand for the tests: called with every datagram the receive thread got (after
// decryption, before anything reads it); returning true drops it. Null turns it off.
using media_datagram_filter_t = bool (*)(const uint8_t* datagram, int length, void* context);
void setVideoReceiveFilter(media_datagram_filter_t filter, void* context);
