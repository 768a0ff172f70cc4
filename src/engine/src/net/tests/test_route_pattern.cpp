// Route patterns: whole-path matches only, the text of each group, and refused expressions.
#include "net/route_pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using groups_t = std::optional<std::vector<std::string>>;

TEST(route_pattern, matches_the_whole_path_and_gives_its_groups) {
  const std::string id(32, 'a');
  struct {
    const char* pattern;
    std::string path;
    groups_t groups;
  } cases[] = {
      {"^/serverinfo$", "/serverinfo", std::vector<std::string>{"/serverinfo"}},
      {"^/serverinfo$", "/serverinfo/", std::nullopt},
      {"/pair", "/pair/x", std::nullopt}, // unanchored still needs the whole path
      {"/pair", "/x/pair", std::nullopt},
      {"^/logout/?$", "/logout/", std::vector<std::string>{"/logout/"}},
      {"^/api/apps/([0-9]+)$", "/api/apps/12", std::vector<std::string>{"/api/apps/12", "12"}},
      {"^/api/apps/([0-9]+)$", "/api/apps/", std::nullopt},
      {"^/api/apps/([0-9]+)$", "/api/apps/1a", std::nullopt},
      {"^/tallowfen/clips/([0-9a-f]{32})\\.mp4$", "/tallowfen/clips/" + id + ".mp4",
       std::vector<std::string>{"/tallowfen/clips/" + id + ".mp4", id}},
      {"^/tallowfen/clips/([0-9a-f]{32})\\.mp4$", "/tallowfen/clips/" + id + "xmp4", std::nullopt},
      {"^/tallowfen/clips/([0-9a-f]{32})$", "/tallowfen/clips/" + id.substr(1), std::nullopt},
      {"^/assets\\/.+$", "/assets/css/a b.css", std::vector<std::string>{"/assets/css/a b.css"}},
      {"^/assets\\/.+$", "/assets/", std::nullopt},
      {"^/a(/b)?(/c)?$", "/a/c", std::vector<std::string>{"/a/c", "", "/c"}},
      {"^/x$", std::string{"/x\0y", 4}, std::nullopt}, // bounded by length, not by a zero
      {"^$", "", std::vector<std::string>{""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_server::route_pattern_t{c.pattern}.match(c.path), c.groups)
        << c.pattern << " on " << c.path;
  }
}

TEST(route_pattern, an_invalid_expression_is_refused) {
  for (const char* pattern : {"^/api/(unclosed$", "^/a{2,1}$", "[z-a]"}) {
    EXPECT_THROW(http_server::route_pattern_t{pattern}, std::invalid_argument) << pattern;
  }
}

} // namespace
