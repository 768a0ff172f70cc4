// RTSP message text: any bytes either fail to parse or parse into a record whose text parses
// again into the same shape.
#include <cstdint>
#include <cstdlib>

#include "rtsp_message/rtsp_message.h"

namespace {
int headers(POPTION_ITEM o) {
  int n = 0;
  for (; o; o = o->next) {
    ++n;
  }
  return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) {
    return 0;
  }
  RTSP_MESSAGE msg{};
  if (parseRtspMessage(&msg, reinterpret_cast<const char*>(data), static_cast<int>(size)) != 0) {
    return 0;
  }
  int length = 0;
  char* text = serializeRtspMessage(&msg, &length);
  if (!text) {
    __builtin_trap();
  }
  RTSP_MESSAGE again{};
  if (parseRtspMessage(&again, text, length) != 0 || again.type != msg.type ||
      again.sequenceNumber != msg.sequenceNumber ||
      headers(again.options) != headers(msg.options) || again.payloadLength != msg.payloadLength) {
    __builtin_trap();
  }
  freeMessage(&again);
  free(text);
  freeMessage(&msg);
  return 0;
}
