// The characters an XML reply carries: each text as XML 1.0 allows it, and whole replies
// read back by expat with the names they were given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamestream/nvhttp_internal.h"
#include "gamestream/tests/expat_read.h"
#include "gamestream/xml_chars.h"

namespace {

namespace pt = boost::property_tree;

const std::string u_fffd = "\xEF\xBF\xBD";

TEST(xml_chars, keeps_what_xml_allows_and_replaces_the_rest) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "Den PC", "Den PC"},
      {"markup is the writer's to escape", "&<>\"'", "&<>\"'"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"NUL", "a\0b"s, "a" + u_fffd + "b"},
      {"every other C0 control", "\x01\x08\x0B\x0C\x0E\x1F", u_fffd + u_fffd + u_fffd + u_fffd + u_fffd + u_fffd},
      {"DEL and C1 are characters", "\x7F\xC2\x80\xC2\x9F", "\x7F\xC2\x80\xC2\x9F"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", u_fffd + u_fffd},
      {"U+FFFD stays", u_fffd, u_fffd},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a lone continuation byte", "a\x80z", "a" + u_fffd + "z"},
      {"a cut sequence at the end", "a\xE2\x82", "a" + u_fffd + u_fffd},
      {"a cut sequence before ASCII", "\xE2\x82z", u_fffd + u_fffd + "z"},
      {"an overlong slash", "\xC0\xAF", u_fffd + u_fffd},
      {"a surrogate", "\xED\xA0\x80", u_fffd + u_fffd + u_fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u_fffd + u_fffd + u_fffd + u_fffd},
      {"a lead byte that never starts UTF-8", "\xFF", u_fffd},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nvhttp::xml_chars(c.in), c.out) << c.what;
  }
}

TEST(xml_chars, every_reply_text_reads_back_as_xml) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string name;
    std::string read;
  } cases[] = {
      {"controls only", "\0\x01\x0B\x0C\x1F\xEF\xBF\xBF"s, u_fffd + u_fffd + u_fffd + u_fffd + u_fffd + u_fffd},
      {"markup only", "&<>\"'", "&<>\"'"},
      {"markup and controls", "Den\x0B & <\"Host\">'\x0C", "Den" + u_fffd + " & <\"Host\">'" + u_fffd},
      {"spaces only", "   ", "   "},
      {"not UTF-8", "Caf\xE9", "Caf" + u_fffd},
  };
  for (const auto& c : cases) {
    pt::ptree tree;
    tree.put("root.<xmlattr>.status_code", 200);
    tree.put("root.<xmlattr>.status_message", c.name);
    tree.put("root.hostname", c.name);
    tree.add("root.App.AppTitle", c.name);
    const auto reply = nvtest::expat_read(nvhttp::xml_text(tree));
    ASSERT_EQ(reply.error, "") << c.what << ": " << nvhttp::xml_text(tree);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"root@status_code", "200"}, {"root@status_message", c.read}, {"hostname", c.read},
        {"AppTitle", c.read},        {"App", ""},                     {"root", ""}};
    EXPECT_EQ(reply.items, expected) << c.what;
  }
}

} // namespace
