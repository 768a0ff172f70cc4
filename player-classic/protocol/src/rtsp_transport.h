#pragma once
// One RTSP request and its reply: over a TCP connection of its own (optionally inside the
// AES-GCM envelope) or over the reliable-UDP transport for older hosts.

#include <cstddef>
#include <cstdint>

#include "rtsp_message/rtsp_message.h"

extern "C" {

#define RTSP_MAX_RESP_SIZE 1048576
#define RTSP_RECEIVE_BUFFER_STEP 16384
#define RTSP_ENVELOPE_HEADER_SIZE 24
#define RTSP_ENVELOPE_ENCRYPTED_FLAG 0x80000000u

// Opens the transport of one handshake; for the reliable-UDP form this connects to the RTSP
// port. 0 or -1.
int rtspTransportOpen(bool overEnet, bool encrypted);
// Disconnects and frees what rtspTransportOpen made.
void rtspTransportClose(void);
// Sends the request and parses the reply into response; false with *error set on failure.
bool transactRtspMessage(PRTSP_MESSAGE request, PRTSP_MESSAGE response, bool expectingPayload,
                         int* error);

// The envelope, both ways (the key is the stream's remote input key). Seal returns the
// envelope's length (24 + plaintext) or -1; open returns the plaintext length or -1 after
// logging why the reply was rejected. `out` needs room for the result.
int sealRtspEnvelope(const uint8_t key[16], uint32_t sequence, const char* plaintext, int length,
                     uint8_t* out);
int openRtspEnvelope(const uint8_t key[16], const uint8_t* data, int length, char* out);

} // extern "C"
