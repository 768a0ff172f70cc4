// The URL reader compared text by text with what node's URL parser makes of the same text:
// the URL as read, or no URL at all; and for a text that is none, the reason given.

#include "web_url/url.h"

#include "child_process.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using nlohmann::json;

// node's href of each text, or null where node's URL refuses it.
json node_reading(const std::vector<std::string>& texts) {
  test::temp_dir_t dir;
  std::ofstream(dir.path() / "texts.json") << json(texts).dump();
  const std::string script =
      "const texts = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(texts.map(t => { try { return new URL(t).href; }"
      "  catch (e) { return null; } })));";
  test::child_process_t node("/usr/bin/env",
                             {"node", "-e", script, (dir.path() / "texts.json").string()}, {},
                             dir.path() / "out.txt");
  node.wait(std::chrono::seconds{30});
  return json::parse(node.output(), nullptr, false);
}

const std::string code16 = "abcdefghijklmnop";

TEST(WebUrl, ReadsLikeBrowsers) {
  const std::vector<std::string> texts{
      // Invite links and the app's deep links.
      "https://example.com/view#t=" + code16,
      "https://example.com/view#t=" + code16.substr(1),
      "https://example.com/view#t=" + std::string(256, 'Z'),
      "https://example.com/view#t=" + std::string(257, 'Z'),
      "https://example.com/view#t=" + code16 + ".x",
      "https://example.com/view#t=" + code16 + "=x",
      "https://example.com/view#t=" + code16 + "+x",
      "https://example.com/view#t=-_" + code16,
      "https://example.com/view#t=%41" + code16,
      "https://Host.Example:443/view/?q=1&r=2#a=1&t=" + code16 + "&t=second0123456789",
      "https://[::1]:8443/view#t=" + code16,
      "https://[0:0:0:0:0:0:0:1]:8443/view#t=" + code16,
      "https://[2001:DB8:0:0:1:0:0:1]/view#t=" + code16,
      "https://0x7f.1:9/view#t=" + code16,
      "https://127.000.0.1/view#t=" + code16,
      "https:\\\\host.example\\view#t=" + code16,
      "https:///host.example/a/../view#t=" + code16,
      "https://host.example/view/.#t=" + code16,
      "https://host.example/%2e/view#t=" + code16,
      "https://@host.example/view#t=" + code16,
      "https://user@host.example/view#t=" + code16,
      "https://:secret@host.example/view#t=" + code16,
      "http://host.example/view#t=" + code16,
      "ftp://host.example/view#t=" + code16,
      "tallowfen://join?u=x",
      "tallowfen://join",
      "tallowfen://JOIN/./a/../b?u=%7e#f g",
      "tallowfen:join?u=x",
      "mailto:someone@host.example",
      "https://host.example/viewer#t=" + code16,
      "https://host.example/VIEW#t=" + code16,
      "https://host.example/view/x#t=" + code16,
      "https://host.example/view",
      "https://host.example/view#",
      "https://host.example/view#x=1&T=" + code16,
      "https://host.example:99999/view#t=" + code16,
      "https://host.example:8a/view#t=" + code16,
      "https://ho st.example/view#t=" + code16,
      "https://256.1.1.1/view#t=" + code16,
      "https://[::1/view#t=" + code16,
      "https://user@/view#t=" + code16,
      "https://",
      "no scheme here",
      // Server addresses as a person writes them.
      "  https://link.example.net/base/path?x=1 \n",
      "HTTPS://LINK.example.net:443",
      "http://link.example.net:80/",
      "wss://link.example.net:8443/x",
      "ws://127.0.0.1:9000",
      "https://link.example.net:/",
      "https://link.example.net:0",
      "https://link.example.net:65535",
      "https://0x7f000001",
      "https://4294967295",
      "https://4294967296",
      "https://1.2.3.4.5",
      "https://[::ffff:1.2.3.4]",
      "https://[1::2::3]",
      "https://[::1]x",
      "https://h%41st.example",
      "https://h%2fst.example",
      "https://h\tost.\nexample/p\ra",
      "file:///tmp/a b",
      "link-server://Host:99/a/./b/../c",
      "x:",
      "1http://host.example",
      "ht tp://host.example",
      ":host.example",
  };
  const auto reading = node_reading(texts);
  ASSERT_TRUE(reading.is_array() && reading.size() == texts.size()) << reading.dump();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].substr(0, 120));
    const auto url = web_url::parse_url(texts[i]);
    ASSERT_EQ(url.has_value(), !reading[i].is_null());
    if (url) {
      EXPECT_EQ(url->href(), reading[i].get<std::string>());
    }
  }
}

TEST(WebUrl, SaysWhyATextIsNoUrl) {
  const struct {
    std::string text;
    std::string reason;
  } rows[] = {
      {"", "relative URL without a base"},
      {"link.example.net", "relative URL without a base"},
      {"/_host", "relative URL without a base"},
      {"1https://link.example.net", "relative URL without a base"},
      {"ht tps://link.example.net", "relative URL without a base"},
      {"https://", "empty host"},
      {"https:///", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://:443/x", "empty host"},
      {"wss://%2e%2e@", "empty host"},
      {"https://link.example.net:99999", "invalid port number"},
      {"https://link.example.net:8a", "invalid port number"},
      {"https://link.example.net:-1", "invalid port number"},
      {"https://256.1.1.1", "invalid IPv4 address"},
      {"https://1.2.3.4.5", "invalid IPv4 address"},
      {"https://4294967296", "invalid IPv4 address"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://[::1]x", "invalid IPv6 address"},
      {"https://[1::2::3]", "invalid IPv6 address"},
      {"tallowfen://[zz]/", "invalid IPv6 address"},
      {"https://link example.net", "invalid domain character"},
      {"https://link%20example.net", "invalid domain character"},
      {"https://link<example.net", "invalid domain character"},
      {"https://b\xc3\xbc"
       "cher.example",
       "domain names outside ASCII are not supported"},
      {"tallowfen://a<b/", "invalid host character"},
  };
  std::vector<std::string> texts;
  for (const auto& row : rows) {
    texts.push_back(row.text);
  }
  const auto reading = node_reading(texts);
  ASSERT_TRUE(reading.is_array() && reading.size() == texts.size()) << reading.dump();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.text);
    const auto read = web_url::read_url(row.text);
    ASSERT_TRUE(std::holds_alternative<web_url::error_e>(read))
        << std::get<web_url::url_t>(read).href();
    EXPECT_EQ(web_url::message(std::get<web_url::error_e>(read)), row.reason);
    // Browsers refuse it too, except for the names outside ASCII that they would convert.
    if (row.reason != "domain names outside ASCII are not supported") {
      EXPECT_TRUE(reading[i].is_null()) << reading[i].dump();
    } else {
      EXPECT_FALSE(reading[i].is_null());
    }
  }
}

} // namespace
