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

// The header text, lower-cased.
std::string lower_header(std::span<const std::uint8_t> header) {
  std::string text = qtext::utf8(header, true);
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The value of the first Content-Length line of a lower-cased header, when it reads.
std::optional<std::uint64_t> content_length(std::string_view header) {
  while (!header.empty()) {
    const auto lf = header.find('\n');
    auto line = header.substr(0, lf);
    header.remove_prefix(lf == std::string_view::npos ? header.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.starts_with("content-length:")) {
      return unsigned_number(trim(line.substr(15)), 10);
    }
  }
  return std::nullopt;
}

bool is_chunked(std::string_view header) { return header.find("transfer-encoding: chunked") != std::string::npos; }

// A chunked body decoded as it comes, by decode_chunked's rules: a size line that does not
// read, or size 0, ends it.
class ChunkDecoder {
public:
  // The decoded bytes of `in` go to `out`; false when `out` refused them.
  template <class Out> bool feed(std::span<const std::uint8_t> in, Out&& out) {
    while (!in.empty() && state_ != State::Done) {
      switch (state_) {
      case State::Size: {
        const std::uint8_t c = in.front();
        in = in.subspan(1);
        if (c != '\n') {
          // A size line longer than any size and its extensions ends the body.
          if (line_.size() < 1024) {
            line_.push_back(static_cast<char>(c));
          } else {
            state_ = State::Done;
          }
          break;
        }
        std::string_view size_text{line_};
        if (!size_text.empty() && size_text.back() == '\r') {
          size_text.remove_suffix(1);
        }
        size_text = trim(size_text.substr(0, size_text.find(';')));
        const auto size = unsigned_number(size_text, 16);
        line_.clear();
        if (!size || *size == 0) {
          state_ = State::Done;
        } else {
          left_ = *size;
          state_ = State::Data;
        }
        break;
      }
      case State::Data: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size()));
        if (!out(in.first(n))) {
          return false;
        }
        in = in.subspan(n);
        left_ -= n;
        if (left_ == 0) {
          state_ = State::DataEnd;
          crlf_ = 2;
        }
        break;
      }
      case State::DataEnd: {
        const std::size_t n = std::min<std::size_t>(crlf_, in.size());
        in = in.subspan(n);
        crlf_ -= n;
        if (crlf_ == 0) {
          state_ = State::Size;
        }
        break;
      }
      case State::Done:
        break;
      }
    }
    return true;
  }
  bool done() const { return state_ == State::Done; }

private:
  enum class State { Size, Data, DataEnd, Done };
  State state_ = State::Size;
  std::string line_;
  std::uint64_t left_ = 0;
  std::size_t crlf_ = 0;
};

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
      header_ = lower_header(std::span{received_}.first(*header_end_));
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
  if (const auto length = content_length(header_); length && body_size >= *length) {
    received_.resize(*header_end_ + static_cast<std::size_t>(*length));
    return true;
  }
  if (is_chunked(header_) && body_size >= 5) {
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
  if (is_chunked(header_)) {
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

Result<std::uint16_t> stream_response(const ReadFn& read, const BodySink& sink, std::size_t max_header_bytes) {
  // The header is gathered (with the first body bytes of its last read); its status line is
  // read as read_response reads it.
  std::vector<std::uint8_t> head;
  std::array<std::uint8_t, read_size> buffer;
  std::uint16_t status = 0;
  std::optional<std::uint64_t> left; // body bytes still due by Content-Length
  bool chunked = false;
  ChunkDecoder chunks;
  bool started = false, complete = false;
  const auto give = [&](std::span<const std::uint8_t> piece) { return piece.empty() || sink(status, piece); };
  const auto body = [&](std::span<const std::uint8_t> bytes) {
    if (chunked) {
      const bool ok = chunks.feed(bytes, give);
      complete = chunks.done();
      return ok;
    }
    if (left) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*left, bytes.size()));
      *left -= n;
      complete = *left == 0;
      return give(bytes.first(n));
    }
    return give(bytes);
  };
  for (;;) {
    const auto got = read(buffer);
    bool ended = got.bytes == 0;
    if (got.error) {
      const bool closed_after_header =
          started && (got.error->kind == IoKind::UnexpectedEof ||
                      (got.error->kind == IoKind::Os && got.error->os_error == ECONNRESET));
      if (!closed_after_header) {
        return HttpError{*got.error};
      }
      ended = true;
    }
    if (ended) {
      if (!started) {
        return invalid_data("no HTTP response");
      }
      if ((left || chunked) && !complete) {
        return invalid_data("the HTTP reply ended before its body was complete");
      }
      return status;
    }
    const auto bytes = std::span<const std::uint8_t>{buffer}.first(got.bytes);
    if (!started) {
      const std::size_t before = head.size();
      head.insert(head.end(), bytes.begin(), bytes.end());
      const std::size_t at = find(head, "\r\n\r\n", before >= 3 ? before - 3 : 0);
      if (at == std::string_view::npos) {
        if (head.size() > max_header_bytes) {
          return invalid_data("HTTP reply header larger than " + std::to_string(max_header_bytes) + " bytes");
        }
        continue;
      }
      const std::size_t end = at + 4;
      ReplyAccumulator status_line{end};
      if (auto appended = status_line.append(std::span{head}.first(end)); !appended) {
        return appended.error();
      }
      auto reply = status_line.finish();
      if (!reply) {
        return reply.error();
      }
      started = true;
      status = reply->status;
      const std::string header = lower_header(std::span{head}.first(end));
      chunked = is_chunked(header);
      if (!chunked) {
        left = content_length(header);
        complete = left && *left == 0;
      }
      const bool taken = body(std::span{head}.subspan(end));
      head = {};
      if (!taken) {
        break;
      }
    } else if (!body(bytes)) {
      break;
    }
    if (complete) {
      return status;
    }
  }
  return HttpError::message("the reply's receiver stopped it");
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
