#pragma once
// Reading one HTTP/1.1 reply: the header end, Content-Length, the chunked transfer coding and
// the status line. No socket here: the bytes come from a read function.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gs_http/error.h"

namespace gs_http {

// A reply: the HTTP status and the body bytes.
struct Reply {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
};

// Replies are held whole in memory; a host (or anyone between it and the player, since plain
// server information is unauthenticated) must not be able to fill it. The GameStream calls
// answer with small XML documents; the clip call may carry a whole clip.
inline constexpr std::size_t xml_reply_limit = std::size_t{4} << 20;
inline constexpr std::size_t json_reply_limit = std::size_t{1} << 30;

// What one read gave: a byte count (0 at the end of the stream) or an I/O error.
struct ReadOutcome {
  std::size_t bytes = 0;
  std::optional<IoError> error;
};
using ReadFn = std::function<ReadOutcome(std::span<std::uint8_t> into)>;

// Reads until the reply is complete (by Content-Length, by the last chunk, or by the end of
// the stream) and decodes it. Fails with "no HTTP response" when the stream ends before the
// header end, "bad status line", or a size error above max_reply_bytes.
Result<Reply> read_response(const ReadFn& read, std::size_t max_reply_bytes);

// Where a streamed reply's body goes, piece by piece as it arrives, with the reply's status;
// false stops the transfer.
using BodySink = std::function<bool(std::uint16_t status, std::span<const std::uint8_t> piece)>;

// Reads one reply as read_response does, but hands its body to `sink` as it arrives: only the
// header (up to max_header_bytes) and one read are ever held. The reply's status. Besides
// read_response's errors, a body that the end of the stream cuts short of its Content-Length
// or last chunk is an error here (what came of it is no reply), and so is a sink that stops.
Result<std::uint16_t> stream_response(const ReadFn& read, const BodySink& sink, std::size_t max_header_bytes);

// Incremental form of read_response over a byte buffer.
class ReplyAccumulator {
public:
  explicit ReplyAccumulator(std::size_t max_reply_bytes) : limit_{max_reply_bytes} {}

  // Appends bytes; an error when the reply grows beyond the limit.
  Result<void> append(std::span<const std::uint8_t> bytes);
  bool header_found() const { return header_end_.has_value(); }
  // Content-Length reached (the bytes are then cut to it) or the last chunk arrived.
  bool complete();
  // The status and body of what was received; needs the header.
  Result<Reply> finish() const;

private:
  std::size_t limit_;
  std::vector<std::uint8_t> received_;
  std::optional<std::size_t> header_end_;
  std::string header_; // lower-cased header text
  std::size_t chunk_search_from_ = 0;
};

// The chunks of a chunked body, up to the last one or up to where it stops making sense.
std::vector<std::uint8_t> decode_chunked(std::span<const std::uint8_t> body);

} // namespace gs_http
