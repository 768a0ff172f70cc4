#include "clipproto.h"

#include "byteorder.h"

#include <byte_order/byte_order.h>
#include <rewind_proto/rewind_proto.h>

#include <cstring>
#include <limits>

namespace ClipProto {

namespace {

using ByteOrder::le32;
using byte_order::load_be32;
using byte_order::load_be64;

// The integer part of a 16.16 fixed-point value.
int fixedInt(const unsigned char* p)
{
  return byte_order::load_be16(p);
}

std::optional<Mp4Size> trackHeader(const unsigned char* payload, std::size_t length)
{
  if (length == 0) {
    return std::nullopt;
  }
  const bool v1 = payload[0] == 1;
  const std::size_t needed = v1 ? 96 : 84;
  const std::size_t at = v1 ? 88 : 76;
  if (length < needed) {
    return std::nullopt;
  }
  const Mp4Size size{static_cast<std::uint32_t>(fixedInt(payload + at)), static_cast<std::uint32_t>(fixedInt(payload + at + 4))};
  if (size.width == 0 || size.height == 0) {
    return std::nullopt;
  }
  return size;
}

// Walks the boxes of one level; depth 0 is the file, 1 inside "moov", 2 inside a "trak".
std::optional<Mp4Size> walk(const unsigned char* data, std::size_t length, int depth)
{
  std::size_t pos = 0;
  while (length - pos >= 8) {
    const unsigned char* box = data + pos;
    const std::size_t left = length - pos;
    std::uint64_t size = load_be32(box);
    std::size_t header = 8;
    if (size == 1) {
      if (left < 16) {
        break;
      }
      size = load_be64(box + 8);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    if (size < header || size > left) {
      break;
    }
    const unsigned char* payload = box + header;
    const std::size_t payloadLength = static_cast<std::size_t>(size) - header;
    std::optional<Mp4Size> found;
    if (depth == 0 && std::memcmp(box + 4, "moov", 4) == 0) {
      found = walk(payload, payloadLength, 1);
    } else if (depth == 1 && std::memcmp(box + 4, "trak", 4) == 0) {
      found = walk(payload, payloadLength, 2);
    } else if (depth == 2 && std::memcmp(box + 4, "tkhd", 4) == 0) {
      found = trackHeader(payload, payloadLength);
    }
    if (found) {
      return found;
    }
    pos += static_cast<std::size_t>(size);
  }
  return {};
}

} // namespace

std::optional<State> parseState(const unsigned char* data, std::size_t length)
{
  if (data == nullptr || length < k_StateMinLength || data[0] == 0) {
    return std::nullopt;
  }
  State state;
  state.flags = data[1];
  state.mode = data[2];
  state.byte3 = data[3];
  state.epoch = le32(data + 4);
  std::memcpy(state.bytes8to31.data(), data + 8, state.bytes8to31.size());
  state.u32At48 = le32(data + 48);
  state.byte52 = length >= k_StateExtendedLength ? data[52] : 0;
  return state;
}

std::optional<Status> parseStatus(const unsigned char* data, std::size_t length)
{
  if (data == nullptr) {
    return std::nullopt;
  }
  const auto read = rewind_proto::parse_clip_status_message({data, length});
  if (!read) {
    return std::nullopt;
  }
  Status status;
  status.status = read->status;
  status.seq = read->tag;
  status.u32At4 = read->bytes;
  status.durationMs = read->duration_ms;
  status.clipId = read->id;
  return status;
}

Request takeRequest(std::uint16_t sequence, std::uint32_t epoch, std::uint64_t shownHostUs,
                    std::uint64_t hostNowUs)
{
  constexpr std::uint64_t spanUs = 30000000;
  Request request;
  request.action = k_ActionTake;
  request.seq = sequence;
  request.epoch = epoch;
  // Before any timed picture the clip ends at the host's newest, now on its clock: from 0 on it
  // would be all the host holds, twice what was asked for.
  const std::uint64_t endUs = shownHostUs != 0 ? shownHostUs : hostNowUs;
  request.fromUs = endUs < spanUs ? 0 : endUs - spanUs;
  request.toUs = endUs == 0 ? std::numeric_limits<std::uint64_t>::max() : endUs;
  return request;
}

std::array<unsigned char, k_RequestLength> serializeRequest(const Request& request)
{
  return rewind_proto::encode_clip_request_message({.flags = request.action,
                                                    .tag = request.seq,
                                                    .clip_epoch = request.epoch,
                                                    .start_us = request.fromUs,
                                                    .end_us = request.toUs});
}

std::string clipIdHex(const std::array<unsigned char, 16>& id)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (unsigned char byte : id) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

std::optional<Mp4Size> mp4Size(const unsigned char* data, std::size_t length)
{
  if (data == nullptr) {
    return std::nullopt;
  }
  return walk(data, length, 0);
}

} // namespace ClipProto
