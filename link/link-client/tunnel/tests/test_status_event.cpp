// The engine's event lines, byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tunnel/status_event.h"

namespace {

using namespace link_client::tunnel;

struct line_case_t {
  const char* name;
  link_status_event_t event;
  std::string line;
};

TEST(status_event, lines_hold_their_members_in_order) {
  const line_case_t cases[] = {
      {"connected without a cloud key",
       connected_event_t{"desk-one", "Desk one", "https://d.example", ""},
       R"({"event":"connected","host":"desk-one","label":"Desk one","public_url":"https://d.example"})"},
      {"connected with a cloud key", connected_event_t{"h", "l", "u", "ck"},
       R"({"event":"connected","host":"h","label":"l","public_url":"u","cloud_key":"ck"})"},
      {"disconnected", disconnected_event_t{"connection lost", 1500, false},
       R"({"event":"disconnected","reason":"connection lost","retry_in_ms":1500})"},
      {"disconnected, update required", disconnected_event_t{"old", 1800000, true},
       R"({"event":"disconnected","reason":"old","retry_in_ms":1800000,"update_required":true})"},
      {"largest delay", disconnected_event_t{"r", 18446744073709551615ull, false},
       R"({"event":"disconnected","reason":"r","retry_in_ms":18446744073709551615})"},
      {"quote and newline escaped", disconnected_event_t{"say \"no\"\nnow\\", 750, false},
       R"({"event":"disconnected","reason":"say \"no\"\nnow\\","retry_in_ms":750})"},
      {"controls and text beyond ASCII", rejected_event_t{"malformed", "\x01\t/\x7f\xc3\xa9"},
       "{\"event\":\"rejected\",\"reason\":\"malformed\",\"message\":\"\\u0001\\t/\x7f\xc3\xa9\"}"},
      {"rejected", rejected_event_t{"unknown_key", "not enrolled"},
       R"({"event":"rejected","reason":"unknown_key","message":"not enrolled"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_line(c.event), c.line + "\n");
  }
}

TEST(status_event, write_event_puts_one_whole_line_on_the_stream) {
  char buffer[256] = {};
  std::FILE* out = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(out, nullptr);
  write_event(rejected_event_t{"bad_signature", "no"}, out);
  // Flushed by write_event itself: the engine sees the line at once.
  EXPECT_STREQ(buffer,
               "{\"event\":\"rejected\",\"reason\":\"bad_signature\",\"message\":\"no\"}\n");
  std::fclose(out);
}

} // namespace
