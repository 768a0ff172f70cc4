#pragma once
// The control stream (stages 5 and 8): the reliable message channel to the host, its framing
// and envelope, and the reports of the video path.

#include <cstdint>

#include "enet/enet.h"

extern "C" {

// Stage 5 and 8 and their teardown.
int initializeControlStream(void);
int startControlStream(void);
void stopControlStream(void);
void destroyControlStream(void);

// flags: ENET_PACKET_FLAG_RELIABLE, ENET_PACKET_FLAG_UNSEQUENCED or 0 (unreliable).
bool sendControlOneWay(uint16_t type, uint16_t length, const void* payload, uint8_t channel,
                       uint32_t flags, bool moreData);
bool sendControlRequest(uint16_t type, uint16_t length, const void* payload, uint8_t channel);
int sendInputPacketOnControlStream(unsigned char* data, int length, uint8_t channelId,
                                   uint32_t flags, bool moreData);
void flushInputOnControlStream(void);
bool isControlDataInTransit(void);
// Whether the control stream runs and has a transport peer (extension senders need one).
bool isControlPeerConnected(void);

void connectionDetectedFrameLoss(uint32_t startFrame, uint32_t endFrame);
void connectionReceivedCompleteFrame(uint32_t frameIndex, bool isLtrFrame);
void connectionSawFrame(uint32_t frameIndex);
void connectionSendFrameFecStatus(const uint8_t status[21]);
bool isReferenceFrameInvalidationSupportedByDecoder(void);
bool isReferenceFrameInvalidationEnabled(void);

} // extern "C"
