// The classic player's in-stream tool messages on arbitrary input: the engine's rewind-state,
// clip-status and input-rights messages and the clip bytes a host sends all come from the
// network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "clipproto.h"
#include "inputrights.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ClipProto::State state = ClipProto::parseState(data, size);
  if (state.valid != (size >= ClipProto::k_StateMinLength && data[0] != 0)) {
    std::abort();
  }

  const ClipProto::Status status = ClipProto::parseStatus(data, size);
  if (status.valid != (size >= ClipProto::k_StatusMinLength && data[0] != 0)) {
    std::abort();
  }
  if (status.valid && ClipProto::clipIdHex(status.clipId).size() != 32) {
    std::abort();
  }

  // A request built from the parsed fields keeps them where the engine reads them.
  ClipProto::Request request;
  request.action = status.code;
  request.sequence = status.sequence;
  request.epoch = state.epoch;
  const auto bytes = ClipProto::serializeRequest(request);
  if (bytes[0] != 1 || bytes[1] != status.code || bytes[2] != (status.sequence & 0xFF)) {
    std::abort();
  }

  const ClipProto::Mp4Size picture = ClipProto::mp4Size(data, size);
  if (picture.ok != (picture.width > 0 && picture.height > 0)) {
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
