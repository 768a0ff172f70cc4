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
