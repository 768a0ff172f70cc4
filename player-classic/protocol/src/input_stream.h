#pragma once
// The input stream's stages: the holder pool and packet queue, the "InputSend" thread that
// paces, merges, splits and (for older hosts) encrypts packets on their way to the control
// stream, and the start-up packet.

#include <cstdint>

extern "C" {
void initializeInputStream(void);
int startInputStream(void);
void stopInputStream(void);
void destroyInputStream(void);
}

// Where "InputSend" hands each finished packet (the control stream by default): the bytes,
// their count, the control channel, 1 for reliable, and whether more input follows at once.
// Tests observe the packets here; null restores the control stream.
using input_packet_sender_t = int (*)(unsigned char* data, int length, uint8_t channelId,
                                      uint32_t flags, bool moreData);
void setInputPacketSender(input_packet_sender_t sender);
