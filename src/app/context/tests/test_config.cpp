// The fixed configuration and the context the builder gets from it.

#include "context/config.h"
#include "context/context.h"

#include <gtest/gtest.h>

namespace {

TEST(AppConfig, IdentityPackageIconsAndPluginSettings) {
  const auto& config = context::app_config();
  EXPECT_EQ(config.product_name, "Kestrove");
  EXPECT_EQ(config.version, "0.2.8");
  EXPECT_EQ(config.package.name, "Kestrove");
  EXPECT_EQ(config.package.version, (context::SemVer{0, 2, 8, "", ""}));
  EXPECT_EQ(config.package.authors, std::vector<std::string>{"Kestrove"});
  EXPECT_EQ(config.package.description, "Kestrove desktop app: host panel and guest viewer");
  EXPECT_EQ(config.package.package_name, "tallowfen-app");
  EXPECT_TRUE(config.windows.empty());
  EXPECT_TRUE(config.transparent_views);
  EXPECT_EQ(config.plugin_settings_json, R"({"deep-link":{"desktop":{"schemes":["tallowfen"]}}})");
  EXPECT_EQ(config.icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.frontend_dist, "../ui");

  // The default window icon: the first PNG decoded, 32 x 32 RGBA, transparent in its rounded
  // corner, opaque in the middle.
  const auto& icon = config.default_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);

  const auto built = context::make_context();
  EXPECT_EQ(built.identifier, config.identifier);
  EXPECT_EQ(built.product_name, "Kestrove");
  EXPECT_EQ(built.default_icon.rgba, icon.rgba);
  ASSERT_TRUE(built.assets);
  const auto index = built.assets("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  EXPECT_NE(index->body.find("<title>Kestrove</title>"), std::string::npos);
  EXPECT_TRUE(index->csp);
  EXPECT_TRUE(built.allow_command("main", true, "shell_state"));
  EXPECT_FALSE(built.allow_command("main", false, "shell_state"));
}

TEST(AppConfig, VersionsParseAsSemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
    context::SemVer version;
  };
  const Case cases[] = {
      {"0.2.8", true, {0, 2, 8, "", ""}},
      {"1.20.300-rc.1+build.7", true, {1, 20, 300, "rc.1", "build.7"}},
      {"2.0.0+abc", true, {2, 0, 0, "", "abc"}},
      {"0.2", false, {}},
      {"0.2.8.1", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.x", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = context::parse_semver(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, c.version) << c.text;
    }
  }
}

} // namespace
