#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>

#include "bytes_text.h"
#include "gs_http/response.h"

using namespace gs_http;

namespace {

using gs_http_test::text;

// A stream that delivers the given pieces one read at a time, then the end (or an error).
struct pieces_t {
  explicit pieces_t(std::deque<std::string> p = {}, std::optional<IoError> end = {})
      : pieces{std::move(p)}, at_end{std::move(end)} {}
  std::deque<std::string> pieces;
  std::optional<IoError> at_end;
  int reads = 0;
  ReadOutcome operator()(std::span<std::uint8_t> into) {
    ++reads;
    if (pieces.empty()) {
      return at_end ? ReadOutcome{0, at_end} : ReadOutcome{0, std::nullopt};
    }
    auto& front = pieces.front();
    const auto n = std::min(front.size(), into.size());
    std::copy_n(front.begin(), n, into.begin());
    front.erase(0, n);
    if (front.empty()) {
      pieces.pop_front();
    }
    return {n, std::nullopt};
  }
};

Result<Reply> read(pieces_t stream, std::size_t limit = xml_reply_limit) {
  return read_response(std::ref(stream), limit);
}

} // namespace

TEST(Response, ContentLengthCutsExtraBytesAndStopsReading) {
  pieces_t stream{{"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:  +5 \r\n\r\nhelloEXTRA", "never read"}};
  auto r = read_response(std::ref(stream), xml_reply_limit);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(text(r->body), "hello");
  EXPECT_EQ(stream.reads, 1);
}

TEST(Response, HeaderAndBodyInSmallPieces) {
  auto r = read(pieces_t{{"HTTP/1.1 20", "0 OK\r", "\nContent-Length: 3\r\n\r", "\nab", "c"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text(r->body), "abc");
}

TEST(Response, ChunkedBodies) {
  struct row_t {
    const char* name;
    std::vector<std::string> pieces;
    std::string body;
  };
  const row_t rows[] = {
      {"extensions", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=1\r\nefg\r\n0\r\n\r\n"}, "abcdefg"},
      {"last chunk split over reads", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r", "\n\r\n"}, "hi"},
      {"upper-case digits", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n"}, "0123456789"},
      {"cut-short last chunk, then the end", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n10\r\nshort"}, "abcd"},
      {"unreadable size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\nzz\r\nxx\r\n"}, "abcd"},
      {"bad Content-Length is read as chunked", {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n"}, "xyz"},
      {"bad Content-Length runs to the end", {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nall ", "of it"}, "all of it"},
      {"too short a Content-Length body runs to the end", {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npartial"}, "partial"},
  };
  for (const auto& row : rows) {
    auto r = read(pieces_t{std::deque<std::string>{row.pieces.begin(), row.pieces.end()}});
    ASSERT_TRUE(r) << row.name << ": " << r.error();
    EXPECT_EQ(text(r->body), row.body) << row.name;
  }
  EXPECT_EQ(text(decode_chunked(std::vector<std::uint8_t>{'5'})), "");
}

TEST(Response, StatusLine) {
  auto r = read(pieces_t{{"HTTP/1.1 401 Unauthorized\r\n\r\n"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  for (const char* head : {"HTTP/1.1\r\n\r\n", "HTTP/1.1 OK\r\n\r\n", "HTTP/1.1 70000 Big\r\n\r\n",
                           "HTTP/1.1 -1 X\r\n\r\n", "\r\n\r\n"}) {
    r = read(pieces_t{{head}});
    ASSERT_FALSE(r) << head;
    ASSERT_TRUE(r.error().as_network());
    EXPECT_EQ(r.error().as_network()->kind, IoKind::InvalidData);
    EXPECT_EQ(r.error().text(), "bad status line") << head;
  }
}

TEST(Response, EndsAndErrorsBeforeAndAfterTheHeader) {
  auto r = read(pieces_t{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no HTTP response");
  r = read(pieces_t{{"HTTP/1.1 200 OK\r\nContent-Le"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no HTTP response");

  // Before the header, any read error is returned.
  r = read(pieces_t{{"HTTP/1.1 200"}, IoError::from_errno(ECONNRESET)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().as_network()->os_error, ECONNRESET);

  // After it, an unexpected end (TLS without its close) or a reset completes the reply ...
  for (auto end : {IoError{IoKind::UnexpectedEof, 0, "eof"}, IoError::from_errno(ECONNRESET)}) {
    r = read(pieces_t{{"HTTP/1.1 200 OK\r\n\r\n<root status_code=\"401\"/>"}, end});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(text(r->body), "<root status_code=\"401\"/>");
  }
  // ... and another error is returned.
  r = read(pieces_t{{"HTTP/1.1 200 OK\r\n\r\npart"}, IoError::from_errno(EAGAIN)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().as_network()->os_error, EAGAIN);
}

TEST(Response, RepliesAboveTheLimitFail) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  auto r = read(pieces_t{{head, std::string(100, 'x')}}, head.size() + 99);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "HTTP reply larger than " + std::to_string(head.size() + 99) + " bytes");
  EXPECT_EQ(r.error().as_network()->kind, IoKind::InvalidData);
  // Exactly at the limit is fine.
  r = read(pieces_t{{head, std::string(100, 'x')}}, head.size() + 100);
  ASSERT_TRUE(r);
  // A header that never ends is bounded too.
  r = read(pieces_t{{std::string(64, 'h'), std::string(64, 'h')}}, 100);
  ASSERT_FALSE(r);
}

namespace {

// A streamed reply's status and the body its sink got.
struct streamed_t {
  Result<std::uint16_t> status = HttpError::message("not read");
  std::string body;
};

streamed_t stream(pieces_t pieces, std::size_t max_header = xml_reply_limit) {
  streamed_t out;
  out.status = stream_response(
      std::ref(pieces),
      [&](std::uint16_t, std::span<const std::uint8_t> piece) {
        out.body.append(piece.begin(), piece.end());
        return true;
      },
      max_header);
  return out;
}

// A reply of `body_size` bytes of 'x' made as it is read, by Content-Length or in chunks of
// `chunk` bytes: nothing of it is ever held whole, by the test either.
struct big_reply_t {
  std::uint64_t body_size = 0;
  std::size_t chunk = 0; // 0: by Content-Length
  std::string pending;
  std::uint64_t made = 0;
  bool ended = false;
  ReadOutcome operator()(std::span<std::uint8_t> into) {
    if (pending.empty() && !ended) {
      if (made == 0 && pending.empty()) {
        pending = chunk == 0 ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n"
                             : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        made = 1; // the header is out; body bytes count from here
      } else if (made - 1 < body_size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk == 0 ? 65536 : chunk, body_size - (made - 1)));
        pending = chunk == 0 ? std::string(n, 'x') : to_hex(n) + "\r\n" + std::string(n, 'x') + "\r\n";
        made += n;
      } else {
        pending = chunk == 0 ? "" : "0\r\n\r\n";
        ended = true;
      }
    }
    const auto n = std::min(pending.size(), into.size());
    std::copy_n(pending.begin(), n, into.begin());
    pending.erase(0, n);
    return {n, std::nullopt};
  }
  static std::string to_hex(std::size_t n) {
    char text[24];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
  }
};

} // namespace

// The streamed reader decodes as read_response does, handing the body on as it comes; a body
// that the end cuts short is no reply here, as what came of it is no whole clip.
TEST(StreamedResponse, BodiesAsTheyComeAndCutShortBodiesFail) {
  struct row_t {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> body; // none: an error
  };
  const row_t rows[] = {
      {"by length, extra bytes cut", {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:  +5 \r\n\r\nhelloEXTRA", "never read"}, "hello"},
      {"header and body in small pieces", {"HTTP/1.1 20", "0 OK\r", "\nContent-Length: 3\r\n\r", "\nab", "c"}, "abc"},
      {"empty by length", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "never read"}, ""},
      {"chunks with extensions", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=1\r\nefg\r\n0\r\n\r\n"}, "abcdefg"},
      {"chunks split everywhere", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1", "0\r", "\n0123456", "789abcdef\r", "\n2\r\nhi\r\n0\r", "\n\r\n"}, "0123456789abcdefhi"},
      {"unreadable size ends the body", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\nzz\r\nxx\r\n"}, "abcd"},
      {"to the end without a length", {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nall ", "of it"}, "all of it"},
      {"cut-short last chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n10\r\nshort"}, std::nullopt},
      {"cut-short length", {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npartial"}, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto r = stream(pieces_t{std::deque<std::string>{row.pieces.begin(), row.pieces.end()}});
    if (!row.body) {
      ASSERT_FALSE(r.status) << row.name;
      EXPECT_EQ(r.status.error().text(), "the HTTP reply ended before its body was complete") << row.name;
      continue;
    }
    ASSERT_TRUE(r.status) << row.name << ": " << r.status.error();
    EXPECT_EQ(r.body, *row.body) << row.name;
  }
  EXPECT_EQ(*stream(pieces_t{{"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}"}}).status, 404);

  // Its header is bounded, and a sink that stops ends the transfer there.
  auto r = stream(pieces_t{{std::string(64, 'h'), std::string(64, 'h'), std::string(64, 'h')}}, 100);
  ASSERT_FALSE(r.status);
  pieces_t stopped{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab", "cd", "ef"}};
  const auto status = stream_response(std::ref(stopped), [](std::uint16_t, std::span<const std::uint8_t>) { return false; },
                                      xml_reply_limit);
  ASSERT_FALSE(status);
  EXPECT_EQ(stopped.reads, 1);
}

// A body larger than any reply held in memory (read_response refuses one above
// json_reply_limit) streams through whole, in pieces no larger than one read.
TEST(StreamedResponse, ABodyAboveTheReplyLimitStreamsThrough) {
  // Above the limit by length; in chunks a smaller body shows the decoding streams too.
  for (const auto& [size, chunk] : {std::pair{json_reply_limit + (std::uint64_t{1} << 26), std::size_t{0}},
                                   std::pair{std::uint64_t{1} << 25, std::size_t{1} << 20}}) {
    big_reply_t reply;
    reply.body_size = size;
    reply.chunk = chunk;
    std::uint64_t got = 0;
    std::size_t largest = 0;
    bool all_x = true;
    const auto status = stream_response(
        std::ref(reply),
        [&](std::uint16_t, std::span<const std::uint8_t> piece) {
          got += piece.size();
          largest = std::max(largest, piece.size());
          all_x = all_x && piece.front() == 'x' && piece.back() == 'x';
          return true;
        },
        xml_reply_limit);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 200);
    EXPECT_EQ(got, size) << "chunk " << chunk;
    EXPECT_LE(largest, std::size_t{16384});
    EXPECT_TRUE(all_x);
  }
}
