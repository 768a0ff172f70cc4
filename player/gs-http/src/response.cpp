#include "gs_http/response.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "gs_http/qtext.h"

#include "ascii.h"

namespace gs_http {

namespace {

constexpr std::size_t read_size = 16384;

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_ascii_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// An unsigned number with an optional leading '+', nothing else.
std::optional<std::uint64_t> unsigned_number(std::string_view s, unsigned base) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d = 99;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    }
    if (d >= base || v > (UINT64_MAX - d) / base) {
      return std::nullopt;
    }
    v = v * base + d;
  }
  return v;
}

std::size_t find(std::span<const std::uint8_t> bytes, std::string_view needle, std::size_t from) {
  const auto* begin = bytes.data();
  const auto* end = begin + bytes.size();
  if (from > bytes.size()) {
    return std::string_view::npos;
  }
  const auto* it = std::search(begin + from, end, needle.begin(), needle.end(),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return it == end ? std::string_view::npos : static_cast<std::size_t>(it - begin);
}

HttpError invalid_data(std::string message) {
  return HttpError::network(IoKind::InvalidData, std::move(message));
}

} // namespace

Result<void> ReplyAccumulator::append(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > limit_ - received_.size()) {
    return invalid_data("HTTP reply larger than " + std::to_string(limit_) + " bytes");
  }
  const std::size_t before = received_.size();
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  if (!header_end_) {
    // Only where the new bytes could complete "\r\n\r\n" is searched again.
    const auto at = find(received_, "\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (at != std::string_view::npos) {
      header_end_ = at + 4;
      header_ = qtext::utf8(std::span{received_}.first(*header_end_), true);
      for (auto& c : header_) {
        if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c - 'A' + 'a');
        }
      }
      chunk_search_from_ = *header_end_;
    }
  }
  return {};
}

bool ReplyAccumulator::complete() {
  if (!header_end_) {
    return false;
  }
  const std::size_t body_size = received_.size() - *header_end_;
  // The first Content-Length line decides when its value reads and enough bytes are there.
  std::string_view lines{header_};
  while (!lines.empty()) {
    const auto lf = lines.find('\n');
    auto line = lines.substr(0, lf);
    lines.remove_prefix(lf == std::string_view::npos ? lines.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.starts_with("content-length:")) {
      continue;
    }
    const auto length = unsigned_number(trim(line.substr(15)), 10);
    if (length && body_size >= *length) {
      received_.resize(*header_end_ + static_cast<std::size_t>(*length));
      return true;
    }
    break;
  }
  if (header_.find("transfer-encoding: chunked") != std::string::npos && body_size >= 5) {
    const auto at = find(received_, "0\r\n\r\n", chunk_search_from_);
    if (at != std::string_view::npos) {
      return true;
    }
    chunk_search_from_ = std::max(*header_end_, received_.size() - 4);
  }
  return false;
}

Result<Reply> ReplyAccumulator::finish() const {
  // The second word of the header text.
  std::string_view rest{header_};
  std::string_view words[2];
  for (auto& word : words) {
    while (!rest.empty() && is_ascii_space(rest.front())) {
      rest.remove_prefix(1);
    }
    std::size_t n = 0;
    while (n < rest.size() && !is_ascii_space(rest[n])) {
      ++n;
    }
    word = rest.substr(0, n);
    rest.remove_prefix(n);
  }
  const auto status = unsigned_number(words[1], 10);
  if (!status || *status > 65535) {
    return invalid_data("bad status line");
  }
  Reply reply;
  reply.status = static_cast<std::uint16_t>(*status);
  const auto body = std::span{received_}.subspan(*header_end_);
  if (header_.find("transfer-encoding: chunked") != std::string::npos) {
    reply.body = decode_chunked(body);
  } else {
    reply.body.assign(body.begin(), body.end());
  }
  return reply;
}

std::vector<std::uint8_t> decode_chunked(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  while (pos < body.size() && body.size() - pos > 1) {
    const auto crlf = find(body, "\r\n", pos);
    if (crlf == std::string_view::npos) {
      break;
    }
    auto line = qtext::utf8(body.subspan(pos, crlf - pos), true);
    std::string_view size_text{line};
    size_text = trim(size_text.substr(0, size_text.find(';'))); // extensions are ignored
    const auto size = unsigned_number(size_text, 16);
    if (!size || *size == 0) {
      break;
    }
    const std::size_t data = crlf + 2;
    if (body.size() - data < *size) {
      break; // a chunk cut short
    }
    const auto n = static_cast<std::size_t>(*size);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(data),
               body.begin() + static_cast<std::ptrdiff_t>(data + n));
    pos = data + n + 2;
  }
  return out;
}

Result<Reply> read_response(const ReadFn& read, std::size_t max_reply_bytes) {
  ReplyAccumulator reply{max_reply_bytes};
  std::array<std::uint8_t, read_size> buffer;
  for (;;) {
    const auto got = read(buffer);
    if (got.error) {
      const bool closed_after_header =
          reply.header_found() &&
          (got.error->kind == IoKind::UnexpectedEof ||
           // A host that answers before reading the request (an untrusted client's 401)
           // resets the connection once it closes; what it wrote is the reply.
           (got.error->kind == IoKind::Os && got.error->os_error == ECONNRESET));
      if (closed_after_header) {
        break;
      }
      return HttpError{*got.error};
    }
    if (got.bytes == 0) {
      if (!reply.header_found()) {
        return invalid_data("no HTTP response");
      }
      break;
    }
    if (auto appended = reply.append(std::span{buffer}.first(got.bytes)); !appended) {
      return appended.error();
    }
    if (reply.complete()) {
      break;
    }
  }
  return reply.finish();
}

} // namespace gs_http
