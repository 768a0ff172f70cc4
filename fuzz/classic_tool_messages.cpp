// The classic player's in-stream tool messages on arbitrary input: the engine's rewind-state,
// clip-status and input-rights messages and the clip bytes a host sends all come from the
// network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "clipproto.h"
#include "inputrights.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto state = ClipProto::parseState(data, size);
  if (state.has_value() != (size >= ClipProto::k_StateMinLength && data[0] != 0)) {
    std::abort();
  }

  const auto parsed = ClipProto::parseStatus(data, size);
  if (parsed.has_value() != (size >= ClipProto::k_StatusMinLength && data[0] != 0)) {
    std::abort();
  }
  const ClipProto::Status status = parsed.value_or(ClipProto::Status{});
  if (parsed && ClipProto::clipIdHex(status.clipId).size() != 32) {
    std::abort();
  }

  // A request built from the parsed fields keeps them where the engine reads them.
  ClipProto::Request request;
  request.action = status.status;
  request.seq = status.seq;
  request.epoch = state ? state->epoch : 0;
  const auto bytes = ClipProto::serializeRequest(request);
  if (bytes[0] != 1 || bytes[1] != status.status || bytes[2] != (status.seq & 0xFF)) {
    std::abort();
  }

  const auto picture = ClipProto::mp4Size(data, size);
  if (picture && (picture->width == 0 || picture->height == 0)) {
    std::abort();
  }

  // Only the two known bits of a valid input-rights message count.
  const InputRights::Rights rights = InputRights::parseRights(data, size);
  if (rights.valid != (size >= 4 && data[0] != 0) || (rights.granted & ~0x3) != 0 ||
      (rights.off & ~0x3) != 0) {
    std::abort();
  }
  return 0;
}
