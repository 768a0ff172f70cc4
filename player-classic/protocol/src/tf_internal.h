#pragma once
// The engine extension's library-internal side: settings reset, per-session state, the
// control stream's dispatch of extension messages and the timing thread.

#include <cstdint>

#include "protocol/tf_extension.h"

extern "C" {

void tfResetConfiguration(void);
void tfInitializeSession(void);
void tfHandleControlMessage(uint16_t type, const uint8_t* payload, uint16_t length,
                            uint64_t nowUs);
int tfStartTimingThread(void);
void tfStopTimingThread(void);
// Any length from 0 to 32767; channel 0, reliable or unsequenced.
int tfSendControlMessage(uint16_t type, const void* payload, uint16_t length, bool unreliable);

uint64_t tfHostToLocalUs(uint64_t hostUs);
bool tfFrameTimingEnabled(void);
bool tfCoachEnabled(void);
bool tfIsTallowfenHost(void);
int tfGetGoal(void);

} // extern "C"
