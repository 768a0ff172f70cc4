#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtsp_message/rtsp_message.h"

namespace {

struct parsed_t {
  RTSP_MESSAGE msg{};
  int rc;
  explicit parsed_t(const std::string& text)
      : rc(parseRtspMessage(&msg, text.data(), static_cast<int>(text.size()))) {}
  ~parsed_t() {
    if (rc == 0) {
      freeMessage(&msg);
    }
  }
  int header_count() const {
    int n = 0;
    for (POPTION_ITEM o = msg.options; o; o = o->next) {
      ++n;
    }
    return n;
  }
  std::string payload() const {
    return msg.payload ? std::string(msg.payload, msg.payloadLength) : std::string();
  }
};

TEST(RtspMessageParse, Table) {
  struct case_t {
    const char* name;
    std::string text;
    int rc;
    int type = MSG_REQUEST;
    int cseq = -1;
    int headers = 0;
    int payload_length = 0;
  };
  const case_t cases[] = {
      {"options request", "OPTIONS rtsp://h:48010 RTSP/1.0\r\nCSeq: 1\r\n\r\n", 0, MSG_REQUEST, 1,
       1},
      {"no line end at all", "OPTIONS rtsp://h:48010 RTSP/1.0", -2},
      {"ends after last header", "OPTIONS rtsp://h:48010 RTSP/1.0\r\nCSeq: 1\r\n", 0, MSG_REQUEST,
       1, 1},
      {"lone LF line ends", "OPTIONS x RTSP/1.0\nCSeq: 7\n\n", 0, MSG_REQUEST, 7, 1},
      {"lone CR line ends", "OPTIONS x RTSP/1.0\rCSeq: 7\r", 0, MSG_REQUEST, 7, 1},
      {"leading blanks", " \tOPTIONS x RTSP/1.0\r\n", 0},
      {"extra token ignored", "OPTIONS x RTSP/1.0 extra\r\n", 0},
      {"missing protocol", "OPTIONS x\r\n", -2},
      {"request RTSP/1.1", "OPTIONS x RTSP/1.1\r\n", -2},
      {"response 200 OK", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", 0, MSG_RESPONSE, 3, 1},
      {"response without reason", "RTSP/1.0 200\r\n\r\n", 0, MSG_RESPONSE},
      {"status 0", "RTSP/1.0 0 OK\r\n\r\n", -2},
      {"status not a number", "RTSP/1.0 2x0 OK\r\n\r\n", -2},
      {"status too large", "RTSP/1.0 2147483648 OK\r\n\r\n", -2},
      {"status max", "RTSP/1.0 2147483647 OK\r\n\r\n", 0, MSG_RESPONSE},
      {"response RTSP/1.1", "RTSP/1.1 200 OK\r\n\r\n", -2},
      {"response without code", "RTSP/1.0\r\n\r\n", -2},
      {"lower-case cseq", "OPTIONS x RTSP/1.0\r\ncseq: 12\r\n\r\n", 0, MSG_REQUEST, 12, 1},
      {"cseq not a number", "OPTIONS x RTSP/1.0\r\nCSeq: a1\r\n\r\n", 0, MSG_REQUEST, -1, 1},
      {"cseq negative", "OPTIONS x RTSP/1.0\r\nCSeq: -4\r\n\r\n", 0, MSG_REQUEST, -1, 1},
      {"cseq too large", "OPTIONS x RTSP/1.0\r\nCSeq: 2147483648\r\n\r\n", 0, MSG_REQUEST, -1, 1},
      {"cseq max", "OPTIONS x RTSP/1.0\r\nCSeq: 2147483647\r\n\r\n", 0, MSG_REQUEST, 2147483647, 1},
      {"empty header name", "OPTIONS x RTSP/1.0\r\n: v\r\n\r\n", -2},
      {"blank header name", "OPTIONS x RTSP/1.0\r\n \t: v\r\n\r\n", -2},
      {"header without colon", "OPTIONS x RTSP/1.0\r\nCSeq 1\r\n\r\n", -2},
      {"header without line end", "OPTIONS x RTSP/1.0\r\nCSeq: 1", -2},
      {"empty value", "OPTIONS x RTSP/1.0\r\nX-Empty:\r\n\r\n", 0, MSG_REQUEST, -1, 1},
      {"body", "ANNOUNCE x RTSP/1.0\r\nCSeq: 5\r\n\r\n0123456789", 0, MSG_REQUEST, 5, 1, 10},
      {"body after lone LF", "ANNOUNCE x RTSP/1.0\nCSeq: 5\n\n0123456789", 0, MSG_REQUEST, 5, 1,
       10},
      {"only a CR after the headers", "OPTIONS x RTSP/1.0\r\nA: b\r\n\r", 0, MSG_REQUEST, -1, 1},
      {"CR CR is not an empty line", "OPTIONS x RTSP/1.0\r\nA: b\r\n\r\r", -2},
      {"binary body", std::string("PLAY x RTSP/1.0\r\n\r\n\0\1\2", 22), 0, MSG_REQUEST, -1, 0, 3},
  };
  for (const auto& c : cases) {
    parsed_t p(c.text);
    ASSERT_EQ(p.rc, c.rc) << c.name;
    if (c.rc != 0) {
      continue;
    }
    EXPECT_EQ(p.msg.type, c.type) << c.name;
    EXPECT_EQ(p.msg.sequenceNumber, c.cseq) << c.name;
    EXPECT_EQ(p.header_count(), c.headers) << c.name;
    EXPECT_EQ(p.msg.payloadLength, c.payload_length) << c.name;
    EXPECT_EQ(p.msg.payload == nullptr, c.payload_length == 0) << c.name;
    EXPECT_EQ(p.msg.flags, MSG_OWNS_BUFFER | MSG_OWNS_OPTIONS) << c.name;
    EXPECT_STREQ(p.msg.protocol, "RTSP/1.0") << c.name;
  }
}

TEST(RtspMessageParse, Fields) {
  parsed_t req("  DESCRIBE   rtsp://10.0.0.2:48010   RTSP/1.0\r\nCSeq:  2 \r\n"
               "X-GS-ClientVersion:\t14\t\r\n\r\n");
  ASSERT_EQ(req.rc, 0);
  EXPECT_STREQ(req.msg.message.request.command, "DESCRIBE");
  EXPECT_STREQ(req.msg.message.request.target, "rtsp://10.0.0.2:48010");
  EXPECT_STREQ(getOptionContent(req.msg.options, "x-gs-clientversion"), "14");
  EXPECT_STREQ(getOptionContent(req.msg.options, "CSEQ"), "2");
  EXPECT_EQ(getOptionContent(req.msg.options, "Session"), nullptr);

  parsed_t res("RTSP/1.0  404   NOT FOUND  \r\n\r\n");
  ASSERT_EQ(res.rc, 0);
  EXPECT_EQ(res.msg.message.response.statusCode, 404);
  EXPECT_STREQ(res.msg.message.response.status, "NOT FOUND");

  parsed_t bare("RTSP/1.0 200\r\n");
  ASSERT_EQ(bare.rc, 0);
  EXPECT_STREQ(bare.msg.message.response.status, "");

  parsed_t body("ANNOUNCE x RTSP/1.0\r\nContent-length: 3\r\n\r\na=b");
  ASSERT_EQ(body.rc, 0);
  EXPECT_EQ(body.payload(), "a=b");
}

TEST(RtspMessageParse, RepeatedHeaderKeepsFirstPositionAndLastValue) {
  parsed_t p("SETUP x RTSP/1.0\r\nSession: one\r\nCSeq: 4\r\nsession: two\r\n\r\n");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.header_count(), 2);
  EXPECT_STREQ(p.msg.options->option, "session");
  EXPECT_STREQ(p.msg.options->content, "two");
  EXPECT_STREQ(p.msg.options->next->option, "CSeq");
}

// A NUL byte ends the text for the first line and the headers only with the flag; without it
// the bytes after a NUL still count as line ends (the server's reading, unchanged).
TEST(RtspMessageParse, TextEndsAtNulOnlyWithTheFlag) {
  using namespace std::string_literals;
  struct case_t {
    const char* name;
    std::string text;
    int rc_plain;
    int rc_text; // with RTSP_PARSE_TEXT_ENDS_AT_NUL
    int headers_text = 0;
    int payload_text = 0;
  };
  const case_t cases[] = {
      {"NUL in the first line", "RTSP/1.0 200 OK\0\r\nCSeq: 1\r\n\r\n"s, 0, -2},
      {"NUL inside a header line", "RTSP/1.0 200 OK\r\nCSeq: 1\0x\r\n\r\nbody"s, 0, -2},
      {"NUL where a header starts", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\0\r\nbody"s, -2, 0, 1, 0},
      {"empty text", "\0RTSP/1.0 200 OK\r\n\r\n"s, -2, -2},
      {"NUL in the payload", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nv=0\0tail"s, 0, 0, 1, 8},
  };
  for (const auto& c : cases) {
    RTSP_MESSAGE plain{};
    const int rc_plain = parseRtspMessage(&plain, c.text.data(), static_cast<int>(c.text.size()));
    EXPECT_EQ(rc_plain, c.rc_plain) << c.name;
    if (rc_plain == 0) {
      freeMessage(&plain);
    }
    RTSP_MESSAGE text{};
    const int rc_text = parseRtspMessageWithFlags(
        &text, c.text.data(), static_cast<int>(c.text.size()), RTSP_PARSE_TEXT_ENDS_AT_NUL);
    ASSERT_EQ(rc_text, c.rc_text) << c.name;
    if (rc_text == 0) {
      int headers = 0;
      for (POPTION_ITEM o = text.options; o; o = o->next) {
        ++headers;
      }
      EXPECT_EQ(headers, c.headers_text) << c.name;
      EXPECT_EQ(text.payloadLength, c.payload_text) << c.name;
      EXPECT_EQ(text.payload == nullptr, c.payload_text == 0) << c.name;
      freeMessage(&text);
    }
  }
}

TEST(RtspMessageParse, FailureLeavesRecordUntouched) {
  RTSP_MESSAGE msg;
  std::memset(&msg, 0x5A, sizeof(msg));
  RTSP_MESSAGE before = msg;
  const std::string text = "OPTIONS x RTSP/1.0\r\nA: b\r\nbroken\r\n\r\n";
  EXPECT_EQ(parseRtspMessage(&msg, text.data(), static_cast<int>(text.size())), -2);
  EXPECT_EQ(std::memcmp(&msg, &before, sizeof(msg)), 0);
  EXPECT_EQ(parseRtspMessage(&msg, text.data(), 0), -2);
  EXPECT_EQ(parseRtspMessage(&msg, text.data(), -1), -2);
  EXPECT_EQ(std::memcmp(&msg, &before, sizeof(msg)), 0);
}

std::string serialize(RTSP_MESSAGE& msg) {
  int len = -1;
  char* text = serializeRtspMessage(&msg, &len);
  EXPECT_NE(text, nullptr);
  if (!text) {
    return {};
  }
  EXPECT_EQ(text[len], '\0');
  std::string out(text, len);
  free(text);
  return out;
}

TEST(RtspMessageSerialize, ResponseWithoutHeadersIs19Bytes) {
  RTSP_MESSAGE msg{};
  createRtspResponse(&msg, nullptr, 0, const_cast<char*>("RTSP/1.0"), 200, const_cast<char*>("OK"),
                     0, nullptr, nullptr, 0);
  const std::string text = serialize(msg);
  EXPECT_EQ(text, "RTSP/1.0 200 OK\r\n\r\n");
  EXPECT_EQ(text.size(), 19u);
}

TEST(RtspMessageSerialize, RequestRoundTrip) {
  OPTION_ITEM transport{0, const_cast<char*>("Transport"), const_cast<char*>("server_port=48000"),
                        nullptr};
  OPTION_ITEM cseq{0, const_cast<char*>("CSeq"), const_cast<char*>("9"), &transport};
  char body[] = "v=0\na=x:1\n";
  RTSP_MESSAGE msg{};
  createRtspRequest(&msg, nullptr, 0, const_cast<char*>("SETUP"),
                    const_cast<char*>("streamid=video/0/0"), const_cast<char*>("RTSP/1.0"), 9,
                    &cseq, body, static_cast<int>(sizeof(body) - 1));
  const std::string text = serialize(msg);
  EXPECT_EQ(text, "SETUP streamid=video/0/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: server_port=48000\r\n"
                  "\r\nv=0\na=x:1\n");

  parsed_t back(text);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.msg.sequenceNumber, 9);
  EXPECT_STREQ(getOptionContent(back.msg.options, "transport"), "server_port=48000");
  EXPECT_EQ(back.payload(), "v=0\na=x:1\n");
  // The sequence number alone is never written: only a CSeq header is.
  RTSP_MESSAGE bare{};
  createRtspRequest(&bare, nullptr, 0, const_cast<char*>("PLAY"), const_cast<char*>("/"),
                    const_cast<char*>("RTSP/1.0"), 77, nullptr, nullptr, 0);
  EXPECT_EQ(serialize(bare), "PLAY / RTSP/1.0\r\n\r\n");
}

TEST(RtspMessageOptions, InsertReplacesOwnedStringsAndFreesEverything) {
  auto owned = [](const char* name, const char* value) {
    auto* item = static_cast<POPTION_ITEM>(malloc(sizeof(OPTION_ITEM)));
    item->flags = OPT_OWNS_STRINGS;
    item->option = strdup(name);
    item->content = strdup(value);
    item->next = nullptr;
    return item;
  };
  POPTION_ITEM head = nullptr;
  POPTION_ITEM first = owned("CSeq", "1");
  insertOption(&head, first);
  insertOption(&head, owned("Session", "a"));
  insertOption(&head, first); // the same item: no change
  insertOption(&head, owned("cseq", "2"));
  ASSERT_EQ(head, first);
  EXPECT_STREQ(head->option, "cseq");
  EXPECT_STREQ(head->content, "2");
  EXPECT_STREQ(head->next->option, "Session");
  EXPECT_EQ(head->next->next, nullptr);

  // A message owning its list and a malloc'ed payload releases all of it (checked by ASan).
  RTSP_MESSAGE msg{};
  char* payload = strdup("body");
  createRtspResponse(&msg, strdup("buffer"), MSG_OWNS_BUFFER | MSG_OWNS_OPTIONS | MSG_OWNS_PAYLOAD,
                     const_cast<char*>("RTSP/1.0"), 200, const_cast<char*>("OK"), 1, head, payload,
                     4);
  freeMessage(&msg);
  freeMessage(&msg); // nothing left to free twice
  EXPECT_EQ(msg.options, nullptr);
}

TEST(RtspMessageHelpers, AppendAndTrim) {
  char buf[8];
  int offset = 0;
  int left = sizeof(buf);
  EXPECT_EQ(appendString(buf, &offset, &left, "abc"), 1);
  EXPECT_EQ(offset, 3);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(appendString(buf, &offset, &left, "defg"), 1);
  EXPECT_EQ(appendString(buf, &offset, &left, "h"), 0); // would not fit with its NUL
  EXPECT_EQ(offset, 7);
  EXPECT_STREQ(buf, "abcdefg");

  char text[] = "value \t ";
  trimTrailingWhitespace(text);
  EXPECT_STREQ(text, "value");
  char blank[] = "  ";
  trimTrailingWhitespace(blank);
  EXPECT_STREQ(blank, "");
}

} // namespace
