// The invite reader over the browsers' URL reading (web_url, whose own tests compare the URL as
// read), compared link by link with what node's URL parser makes of the same text; then the
// pasted-text rules around it (trimming, length, the app's deep link).

#include "commands/invite_link.h"
#include "commands/join_links.h"
#include "web_url/url.h"

#include "child_process.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>

namespace {

using nlohmann::json;

const std::string code16 = "abcdefghijklmnop";
const std::string accepted = "ok";
const std::string damaged = "The invite code in this link is damaged.";
const std::string missing = "The invite link is missing its code (the part after #t=).";
const std::string not_view = "This isn't a Kestrove invite link (it should end in /view#t=\u2026).";
const std::string credentials = "Invite links never contain a user name or password.";
const std::string not_https = "Kestrove invites use https:// links.";

// node's reading of each link: whether it parses, and when it does its hostname, port, the
// first "t" of the fragment and the URL without query and other pairs.
json node_reading(const std::vector<std::string>& links) {
  test::temp_dir_t dir;
  std::ofstream(dir.path() / "links.json") << json(links).dump();
  const std::string script =
      "const links = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(links.map(l => { try { const u = new URL(l);"
      "  const t = new URLSearchParams(u.hash.slice(1)).get('t');"
      "  if (t !== null) { u.search = ''; u.hash = 't=' + t; }"
      "  return {href: u.href, hostname: u.hostname, port: u.port, t}; }"
      "  catch (e) { return null; } })));";
  test::child_process_t node("/usr/bin/env",
                             {"node", "-e", script, (dir.path() / "links.json").string()}, {},
                             dir.path() / "out.txt");
  node.wait(std::chrono::seconds{30});
  return json::parse(node.output(), nullptr, false);
}

TEST(InviteReader, AgreesWithBrowserUrlsLinkByLink) {
  struct row_t {
    std::string link;
    std::string outcome; // "ok", an error text, or "" for a text that is no URL
  };
  const std::vector<row_t> rows{
      {"https://example.com/view#t=" + code16, accepted},
      {"https://example.com/view#t=" + code16.substr(1), damaged},
      {"https://example.com/view#t=" + std::string(256, 'Z'), accepted},
      {"https://example.com/view#t=" + std::string(257, 'Z'), damaged},
      {"https://example.com/view#t=" + code16 + ".x", damaged},
      {"https://example.com/view#t=" + code16 + "=x", damaged},
      {"https://example.com/view#t=" + code16 + "+x", damaged},
      {"https://example.com/view#t=%41" + code16, accepted},
      {"https://example.com/view#t=-_" + code16, accepted},
      {"https://Host.Example:443/view/?q=1&r=2#a=1&t=" + code16 + "&t=second0123456789", accepted},
      {"https://[::1]:8443/view#t=" + code16, accepted},
      {"https://[0:0:0:0:0:0:0:1]:8443/view#t=" + code16, accepted},
      {"https://[2001:DB8:0:0:1:0:0:1]/view#t=" + code16, accepted},
      {"https://0x7f.1:9/view#t=" + code16, accepted},
      {"https://127.000.0.1/view#t=" + code16, accepted},
      {"https:\\\\host.example\\view#t=" + code16, accepted},
      {"https:///host.example/a/../view#t=" + code16, accepted},
      {"https://host.example/view/.#t=" + code16, accepted},
      {"https://host.example/%2e/view#t=" + code16, accepted},
      {"https://@host.example/view#t=" + code16, accepted},
      {"https://user@host.example/view#t=" + code16, credentials},
      {"https://:secret@host.example/view#t=" + code16, credentials},
      {"http://host.example/view#t=" + code16, not_https},
      {"ftp://host.example/view#t=" + code16, not_https},
      {"tallowfen://join?u=x", not_https},
      {"tallowfen://join", not_https},
      {"tallowfen://JOIN/./a/../b?u=%7e#f g", not_https},
      {"tallowfen:join?u=x", not_https},
      {"mailto:someone@host.example", not_https},
      {"https://host.example/viewer#t=" + code16, not_view},
      {"https://host.example/VIEW#t=" + code16, not_view},
      {"https://host.example/view/x#t=" + code16, not_view},
      {"https://host.example/view", missing},
      {"https://host.example/view#", missing},
      {"https://host.example/view#x=1&T=" + code16, missing},
      {"https://host.example:99999/view#t=" + code16, ""},
      {"https://host.example:8a/view#t=" + code16, ""},
      {"https://ho st.example/view#t=" + code16, ""},
      {"https://256.1.1.1/view#t=" + code16, ""},
      {"https://[::1/view#t=" + code16, ""},
      {"https://user@/view#t=" + code16, ""},
      {"https://", ""},
      {"no scheme here", ""},
  };
  std::vector<std::string> links;
  for (const auto& row : rows) {
    links.push_back(row.link);
  }
  const auto reading = node_reading(links);
  ASSERT_TRUE(reading.is_array() && reading.size() == rows.size()) << reading.dump();

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& node = reading[i];
    SCOPED_TRACE(row.link.substr(0, 120));
    const auto url = web_url::parse_url(row.link);
    ASSERT_EQ(url.has_value(), !node.is_null());
    if (!url) {
      EXPECT_EQ(row.outcome, "");
      continue;
    }
    const auto result = commands::parse_invite_link(*url);
    if (const auto* error = std::get_if<std::string>(&result)) {
      EXPECT_EQ(*error, row.outcome);
      continue;
    }
    ASSERT_EQ(row.outcome, accepted);
    const auto& invite = std::get<commands::InviteLink>(result);
    auto hostname = node["hostname"].get<std::string>();
    if (hostname.front() == '[') {
      hostname = hostname.substr(1, hostname.size() - 2);
    }
    EXPECT_EQ(invite.host, hostname);
    const auto port = node["port"].get<std::string>();
    EXPECT_EQ(invite.port, port.empty() ? 443 : std::stoi(port));
    EXPECT_EQ(invite.code, node["t"].get<std::string>());
    EXPECT_EQ(invite.url, node["href"].get<std::string>());
  }
}

TEST(InviteReader, PastedTextAndDeepLinks) {
  const std::string invite = "https://host.example:8443/view#t=" + code16;
  const std::string other = "https://other.example/view#t=" + code16;
  // Room for a query that the reader drops, to reach exact lengths.
  const auto of_length = [](std::size_t size) {
    std::string link = "https://host.example/view?p=#t=" + std::string(16, 'c');
    link.insert(link.find('#'), size - link.size(), 'q');
    return link;
  };
  const auto encoded = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      out += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : escape;
    }
    return out;
  };
  const auto padded = [](std::string text, std::size_t size) {
    return text + std::string(size - text.size(), 'q');
  };
  const std::string too_long = "That link is too long to be a Kestrove invite.";
  struct row_t {
    std::string text;
    std::string outcome; // the host read, or the error text
  };
  const std::vector<row_t> rows{
      {invite, "host.example"},
      {" \n\t" + invite + " \r\n", "host.example"},
      {"\u00a0\u3000" + invite + "\u2028", "host.example"},
      {"", "Paste an invite link."},
      {" \n\u00a0", "Paste an invite link."},
      {of_length(4096), "host.example"},
      {of_length(4097), too_long},
      {"   " + of_length(4096) + "   ", "host.example"},
      {"not a link", "That doesn't look like a link."},
      {"https://host.example:70000/view#t=" + code16, "That doesn't look like a link."},
      {"tallowfen://join?x=1&u=" + encoded(invite) + "&u=" + encoded(other), "host.example"},
      {"tallowfen://join?u=" + encoded(other), "other.example"},
      {"tallowfen://open?u=" + encoded(invite), "This Kestrove link isn't an invite."},
      {"tallowfen:join?u=" + encoded(invite), "This Kestrove link isn't an invite."},
      {"tallowfen://join", "This Kestrove link has no invite in it."},
      {"tallowfen://join?x=" + encoded(invite), "This Kestrove link has no invite in it."},
      {"tallowfen://join?u=%20", "The invite inside this Kestrove link is broken."},
      // A "%" that begins no escape: the link is no link, whatever step would have read it.
      {"tallowfen:join?garbage=%ZZ", "That doesn't look like a link."},
      {"tallowfen://join?u=" + encoded(invite) + "&x=%4", "That doesn't look like a link."},
      {"https://host.example/view%#t=" + code16, "That doesn't look like a link."},
      {"tallowfen://join?u=" + encoded("https://host.example/vi%ZZew#t=" + code16),
       "The invite inside this Kestrove link is broken."},
      {"https://host.example/view%2F?p=%41#t=" + code16, "This isn't a Kestrove invite link (it should end in /view#t=…)."},
      {padded("tallowfen://join?u=" + encoded(invite) + "&pad=", 4096), "host.example"},
      {padded("tallowfen://join?u=" + encoded(invite) + "&pad=", 4097), too_long},
      {"tallowfen://join?u=" + encoded("tallowfen://join?u=" + encoded(invite)), not_https},
      {"http://host.example/view#t=" + code16, not_https},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 120));
    const auto result = commands::read_join_link(row.text);
    if (const auto* error = std::get_if<std::string>(&result)) {
      EXPECT_EQ(*error, row.outcome);
    } else {
      EXPECT_EQ(std::get<commands::InviteLink>(result).host, row.outcome);
    }
  }
  // A deep link gives the same record as the link inside it.
  const auto direct = std::get<commands::InviteLink>(commands::read_join_link(invite));
  const auto wrapped = std::get<commands::InviteLink>(
      commands::read_join_link("tallowfen://join?u=" + encoded(invite)));
  EXPECT_EQ(wrapped.url, direct.url);
  EXPECT_EQ(wrapped.port, 8443);
  EXPECT_EQ(wrapped.code, code16);
}

} // namespace
