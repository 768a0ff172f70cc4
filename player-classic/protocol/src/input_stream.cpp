// The input stream's stages as far as they are built: nothing is sent yet, so every send
// reports the stream as not started.

#include "input_stream.h"

#include "protocol/qb_protocol.h"

namespace {

constexpr int input_not_started = -2;

} // namespace

extern "C" {

void initializeInputStream(void) {}

int startInputStream(void) {
  return 0;
}

void stopInputStream(void) {}

void destroyInputStream(void) {}

int QbSendMouseMoveEvent(short, short) {
  return input_not_started;
}

} // extern "C"
