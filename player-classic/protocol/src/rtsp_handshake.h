#pragma once
// Stage 4: the RTSP exchange that sets up one stream.

#include <cstdint>

#include "protocol/qb_protocol.h"

extern "C" {
// 0, an error number, -1, a negative parse code or the failing request's RTSP status.
int performRtspHandshake(PSERVER_INFORMATION serverInfo);
// The number after `name` and the next ':' (base from its prefix); false when either is missing.
bool parseSdpAttributeToUInt(const char* payload, const char* name, unsigned int* val);
bool parseSdpAttributeToInt(const char* payload, const char* name, int* val);
}
