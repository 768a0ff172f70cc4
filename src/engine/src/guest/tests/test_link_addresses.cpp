// The link server's address in its origin, authority, invite and download forms.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "guest/link_addresses.h"
#include "version.h"

namespace {

using link_client::download_url;
using link_client::invite_url;
using link_client::normalize_authority;
using link_client::server_authority;
using link_client::server_origin;

TEST(LinkAddresses, ServerOriginKeepsSchemeAndAuthorityAsWritten) {
  struct case_t {
    const char* url;
    std::optional<std::string> origin;
  };
  const case_t cases[] = {
      {"https://Link.Example:8443/path?q#f", "https://Link.Example:8443"},
      {"http://link.example", "http://link.example"},
      {"https://link.example?x=1", "https://link.example"},
      {"https://link.example#frag", "https://link.example"},
      {"https://[::1]:443/", "https://[::1]:443"},
      {"HTTPS://link.example", std::nullopt},
      {"ftp://link.example", std::nullopt},
      {" https://link.example", std::nullopt},
      {"https:///x", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@link.example", std::nullopt},
      {"https://link example", std::nullopt},
      {"https://link.example\"", std::nullopt},
      {"https://link.example'", std::nullopt},
      {"https://a,b", std::nullopt},
      {"https://a;b", std::nullopt},
      {"https://<a>", std::nullopt},
      {"https://a\\b", std::nullopt},
      {"https://link.example\r\nX-Injected:1", std::nullopt},
      {"https://link\texample", std::nullopt},
      {"https://link.example\x7f", std::nullopt},
      {"link.example", std::nullopt},
      {"//link.example", std::nullopt},
      {"ab", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(server_origin(c.url), c.origin);
  }
}

TEST(LinkAddresses, NormalizeAuthorityTrimsLowersAndDropsDefaultPorts) {
  struct case_t {
    const char* authority;
    const char* normal;
  };
  const case_t cases[] = {
      {"  Link.Example.:443 ", "link.example"},
      {"link.example:80", "link.example"},
      {"link.example:8080", "link.example:8080"},
      {"[::1]:443", "[::1]"},
      {"\t\nLINK.example\r\f\v", "link.example"},
      {"link.example...", "link.example"},
      {"link.example:80.", "link.example"},
      {"link.example.:80", "link.example"},
      {"link.example:4430", "link.example:4430"},
      // White space before the trailing dots stays.
      {"link.example .", "link.example "},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(normalize_authority(c.authority), c.normal);
  }
}

TEST(LinkAddresses, ServerAuthorityIsTheNormalisedAuthorityOfTheOrigin) {
  EXPECT_EQ(server_authority("http://LINK.example:80/"), "link.example");
  EXPECT_EQ(server_authority("https://Link.Example.:443/x"), "link.example");
  EXPECT_EQ(server_authority("https://link.example:8443"), "link.example:8443");
  // The scheme plays no part: an https authority loses ":80" too.
  EXPECT_EQ(server_authority("https://link.example:80"), "link.example");
  EXPECT_EQ(server_authority("ftp://link.example"), std::nullopt);
  EXPECT_EQ(server_authority(""), std::nullopt);
}

TEST(LinkAddresses, InviteUrlJoinsBaseAndToken) {
  EXPECT_EQ(invite_url("https://link.example", "abc"), "https://link.example/view#t=abc");
  EXPECT_EQ(invite_url("https://link.example/", "abc"), "https://link.example/view#t=abc");
  EXPECT_EQ(invite_url("", "abc"), "/view#t=abc");
  EXPECT_EQ(invite_url("https://link.example/h/x", ""), "https://link.example/h/x/view#t=");
}

TEST(LinkAddresses, DownloadUrlIsUnderTheOriginOrTheBuiltInPage) {
  EXPECT_EQ(download_url("https://link.example/some/path"), "https://link.example/download");
  EXPECT_EQ(download_url("http://Link.Example:8080?x"), "http://Link.Example:8080/download");
  EXPECT_EQ(download_url(""), TF_DOWNLOAD_URL);
  EXPECT_EQ(download_url("ftp://link.example"), TF_DOWNLOAD_URL);

  const std::string built_in = TF_DOWNLOAD_URL;
  ASSERT_TRUE(server_origin(built_in));
  EXPECT_TRUE(built_in.starts_with("https://"));
  EXPECT_EQ(built_in.substr(server_origin(built_in)->size()), "/download");
}

} // namespace
