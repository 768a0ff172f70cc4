#pragma once
// The stream description sent with ANNOUNCE.

extern "C" {
// The SDP text (the caller frees it) and its length, or null when memory runs out or a line
// does not fit. Settles the encryption, audio duration and surround values for the streams.
char* getSdpPayloadForStreamConfig(int rtspClientVersion, int* length);
}
