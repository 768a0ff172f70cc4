#pragma once
// The engine's three clip messages (rewind state in, clip request out, clip status in) and
// the picture size read from a clip's MP4 track headers. Plain byte work, free of I/O, so the
// fuzzers reach it alone.

#include <rewind_proto/rewind_proto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ClipProto {

// Flags of a rewind state.
constexpr std::uint8_t k_FlagClipsPossible = 0x04;
constexpr std::uint8_t k_FlagAsksOwner = 0x08;

// Request actions. The engine takes any value but the cancel bit as a request, so players that
// still send 0 get their clips too.
constexpr std::uint8_t k_ActionTake = 1;
constexpr std::uint8_t k_ActionCancel = rewind_proto::clip_flag::cancel;

constexpr std::size_t k_StateMinLength = 52;
constexpr std::size_t k_StateExtendedLength = 56;
constexpr std::size_t k_RequestLength = rewind_proto::clip_request_size;
constexpr std::size_t k_StatusMinLength = rewind_proto::clip_status_min_size;

struct State {
  std::uint8_t flags = 0;
  std::uint8_t mode = 0;
  std::uint8_t byte3 = 0;
  std::uint32_t epoch = 0;
  std::array<std::uint8_t, 24> bytes8to31{};
  std::uint32_t u32At48 = 0;
  std::uint8_t byte52 = 0; // 0 when the message is shorter than 56 bytes
};

struct Request {
  std::uint8_t action = k_ActionTake;
  std::uint16_t seq = 0;
  std::uint32_t epoch = 0;
  std::uint64_t fromUs = 0; // host clock
  std::uint64_t toUs = 0;
};

struct Status {
  std::uint8_t status = 0;
  std::uint16_t seq = 0;
  std::uint32_t u32At4 = 0;
  std::uint32_t durationMs = 0;
  std::array<unsigned char, 16> clipId{};
};

struct Mp4Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// None without data, below the minimum length or with version byte 0.
std::optional<State> parseState(const unsigned char* data, std::size_t length);
std::optional<Status> parseStatus(const unsigned char* data, std::size_t length);
// A request to take the 30 seconds up to the frame on screen (host clock), or up to the host's
// clock now while no timed frame was shown; with neither time known it covers all the host has.
Request takeRequest(std::uint16_t sequence, std::uint32_t epoch, std::uint64_t shownHostUs,
                    std::uint64_t hostNowUs);
// The 44 bytes of the request message.
std::array<unsigned char, k_RequestLength> serializeRequest(const Request& request);
// 32 lower-case hexadecimal digits, high nibble first.
std::string clipIdHex(const std::array<unsigned char, 16>& id);
// The first track header (moov > trak > tkhd) with a non-zero width and height.
std::optional<Mp4Size> mp4Size(const unsigned char* data, std::size_t length);

} // namespace ClipProto
