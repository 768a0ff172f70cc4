// The quality table, the plans it gives for hardware and software encoders and odd sources,
// what plans cost, the system lock limit rule and the settings read from the configuration.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config.h"
#include "rewind/rewind_plans.h"

namespace rewind_track {
namespace {

constexpr std::size_t page_16k = 16384;

const quality_t& quality(std::string_view id) {
  const quality_t* row = find_quality(id);
  EXPECT_NE(row, nullptr) << id;
  return row ? *row : qualities().front();
}

TEST(RewindQualities, TheTableInItsOrder) {
  struct row_t {
    std::string_view id, label;
    std::uint32_t height;
    bool high_fps, near_lossless;
  };
  const row_t expected[] = {
      {"standard", "Standard \u00b7 1080p60", 1080, false, false},
      {"1440p60", "1440p60", 1440, false, false},
      {"2160p60", "4K60", 2160, false, false},
      {"high_fps", "High frame rate", 1440, true, false},
      {"max", "Max \u00b7 near-lossless", 2160, true, true},
  };
  const auto table = qualities();
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, expected[i].id) << i;
    EXPECT_EQ(table[i].label, expected[i].label) << i;
    EXPECT_EQ(table[i].height, expected[i].height) << i;
    EXPECT_EQ(table[i].high_fps, expected[i].high_fps) << i;
    EXPECT_EQ(table[i].near_lossless, expected[i].near_lossless) << i;
  }
}

TEST(RewindQualities, FindsByExactNameAndAliases) {
  const struct {
    std::string_view name;
    const char* id; // null: no row
  } cases[] = {
      {"standard", "standard"}, {"1440p60", "1440p60"}, {"2160p60", "2160p60"},
      {"high_fps", "high_fps"}, {"max", "max"},         {"auto", "standard"},
      {"sharp", "2160p60"},     {"Standard", nullptr},  {"", nullptr},
      {"standard ", nullptr},   {"4K60", nullptr},      {"AUTO", nullptr},
  };
  for (const auto& c : cases) {
    const quality_t* row = find_quality(c.name);
    if (c.id == nullptr) {
      EXPECT_EQ(row, nullptr) << c.name;
    } else {
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->id, c.id) << c.name;
      // The row itself, so callers may compare by address and step through the table.
      EXPECT_GE(row, qualities().data());
      EXPECT_LT(row, qualities().data() + qualities().size());
    }
  }
}

TEST(RewindPlans, HardwarePlansForManySources) {
  const struct {
    std::string_view quality;
    source_t source;
    rendition_plan_t main;
  } cases[] = {
      {"standard", {1920, 1080, 60}, {1920, 1080, 60, 8000, 60}},
      {"standard", {2560, 1440, 144}, {1920, 1080, 60, 8000, 60}},
      {"standard", {3840, 2160, 30}, {1920, 1080, 60, 8000, 60}},
      {"1440p60", {2560, 1440, 60}, {2560, 1440, 60, 14'000, 60}},
      {"1440p60", {1440, 1080, 60}, {1920, 1080, 60, 8000, 60}},
      {"2160p60", {3840, 2160, 60}, {3840, 2160, 60, 24'000, 60}},
      {"high_fps", {2560, 1440, 120}, {2560, 1440, 120, 24'500, 120}},
      {"high_fps", {2560, 1440, 100}, {2560, 1440, 100, 21'000, 100}},
      {"high_fps", {2560, 1440, 60}, {2560, 1440, 60, 14'000, 60}},
      {"high_fps", {1920, 1080, 360}, {1920, 1080, 240, 26'000, 240}},
      {"high_fps", {2560, 1440, 240}, {2560, 1440, 144, 28'700, 144}},
      {"max", {3840, 2160, 120}, {3840, 2160, 60, 199'066, 60}},
      {"max", {3440, 1440, 100}, {3440, 1440, 100, 198'144, 100}},
      {"max", {1440, 1080, 60}, {1440, 1080, 60, 37'325, 60}},
      {"max", {5120, 2160, 60}, {3840, 2160, 60, 149'299, 60}},
      {"max", {2560, 1440, 165}, {2560, 1440, 144, 200'000, 144}},
      // Odd sizes: heights below the quality's, odd widths, unknown fields.
      {"standard", {1366, 768, 60}, {1365, 768, 60, 8000, 60}},
      {"standard", {0, 0, 0}, {1920, 1080, 60, 8000, 60}},
      {"standard", {-5, -1, -1}, {1920, 1080, 60, 8000, 60}},
      {"max", {0, 0, 0}, {1920, 1080, 60, 49'766, 60}},
      {"max", {0, 720, 0}, {1280, 720, 60, 22'118, 60}},
      {"max", {1001, 601, 90}, {1001, 601, 90, 21'658, 90}},
      {"high_fps", {1280, 720, 0}, {1280, 720, 60, 8000, 60}},
      {"2160p60", {4, 3, 30}, {5, 3, 60, 8000, 60}},
  };
  const rendition_plan_t low{960, 540, 30, 1200, 15};
  for (const auto& c : cases) {
    const plan_t plan = plan_for(quality(c.quality), c.source, true);
    const auto label = std::string{c.quality} + " on " + std::to_string(c.source.width) + "x" +
                       std::to_string(c.source.height) + "@" + std::to_string(c.source.fps);
    EXPECT_EQ(plan.main, c.main) << label << ": " << plan.main.width << "x" << plan.main.height
                                 << "@" << plan.main.fps << " " << plan.main.kbps << " kbps";
    EXPECT_EQ(plan.low, low) << label;
  }
}

TEST(RewindPlans, SourcesAtTheLimitsOfTheirFields) {
  constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
  for (const auto& row : qualities()) {
    for (const source_t source : {source_t{0, most, most}, source_t{most, most, most},
                                  source_t{most, 1, 1}, source_t{1, most, 0}}) {
      const plan_t plan = plan_for(row, source, true);
      EXPECT_GT(plan.main.width, 0) << row.id;
      EXPECT_LE(plan.main.width, 3840) << row.id;
      EXPECT_LE(plan.main.height, 2160) << row.id;
      EXPECT_GE(plan.main.fps, 30) << row.id;
      EXPECT_LE(plan.main.fps, 240) << row.id;
      EXPECT_GE(plan.main.kbps, 0) << row.id;
      EXPECT_LE(plan.main.kbps, 200'000) << row.id;
      EXPECT_EQ(plan.main.keyframe_interval, plan.main.fps) << row.id;
    }
  }
}

TEST(RewindPlans, SoftwareEncodersRecord720p30WithoutTheLowRendition) {
  const plan_t expected{{1280, 720, 30, 4000, 30}, {}};
  for (const auto& row : qualities()) {
    for (const source_t source : {source_t{3840, 2160, 120}, source_t{}, source_t{640, 480, 24}}) {
      EXPECT_EQ(plan_for(row, source, false), expected) << row.id;
    }
  }
}

TEST(RewindPlans, MemoryEstimatesWithInjectedPages) {
  const plan_t standard = plan_for(quality("standard"), {1920, 1080, 60}, true);
  EXPECT_NEAR(estimate_mb(standard, 60, page_16k), 106.7, 0.05);
  EXPECT_NEAR(clip_mb(standard, 30), 46.1, 0.05);
  EXPECT_NEAR(second_mb(standard, page_16k), 1.777768, 1e-9);
  // Without the low rendition half as many pages are lost, and only the main bitrate counts.
  const plan_t software = plan_for(quality("standard"), {}, false);
  EXPECT_NEAR(estimate_mb(software, 10, page_16k), (16384.0 + 6160.0 * 125.0) * 10 / 1e6, 1e-9);
  EXPECT_NEAR(estimate_mb(software, 10, 4096), (4096.0 + 6160.0 * 125.0) * 10 / 1e6, 1e-9);
  EXPECT_EQ(estimate_mb(standard, 0, page_16k), 0.0);
  EXPECT_EQ(clip_mb(standard, 0), 0.0);
  // The low rendition never counts in a clip.
  EXPECT_EQ(clip_mb(standard, 30), clip_mb(plan_t{standard.main, {}}, 30));
}

TEST(RewindPlans, EstimatesWithoutAPageSizeUseTheSystems) {
  const plan_t standard = plan_for(quality("standard"), {1920, 1080, 60}, true);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(estimate_mb(standard, 60), estimate_mb(standard, 60, page));
  EXPECT_EQ(second_mb(standard), second_mb(standard, page));
}

TEST(RewindPlans, LockLimitRule) {
  constexpr std::uint64_t gib = 1ULL << 30;
  const struct {
    const char* what;
    system_figures_t figures;
    std::uint64_t expected;
  } cases[] = {
      {"unlimited lock: a quarter of memory", {4 * gib / 4096, 4096, {}}, gib},
      {"rlimit below the quarter", {4 * gib / 4096, 4096, 64 << 20}, 64 << 20},
      {"rlimit above the quarter", {4 * gib / 4096, 4096, 8 * gib}, gib},
      {"a zero rlimit locks nothing", {4 * gib / 4096, 4096, 0}, 0},
      {"unknown memory gives nothing", {0, 4096, 256 << 20}, 0},
      {"16 KiB pages", {1024, 16384, {}}, 4 << 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limit_bytes(c.figures), c.expected) << c.what;
  }
}

config::rewind_t configured() {
  return config::rewind_t{
      .rewind_seconds = 120,
      .rewind_before_join = "everyone",
      .rewind_clips = "friends",
      .rewind_private_apps = {"Vaultkeeper", "Locksmith.exe"},
      .rewind_quality = "max",
      .rewind_max_mb = 750,
      .rewind_clip_max_seconds = 25,
      .rewind_save_local = true,
      .rewind_clip_dir = "/srv/clips",
      .rewind_notice_seen = true,
  };
}

TEST(RewindSettings, DefaultsAreThoseOfTheService) {
  const settings_t s;
  EXPECT_EQ(s.seconds, 60);
  EXPECT_EQ(s.before_join, "friends");
  EXPECT_EQ(s.clips, "ask");
  EXPECT_TRUE(s.private_apps.empty());
  EXPECT_EQ(s.quality, "standard");
  EXPECT_EQ(s.max_mb, 0);
  EXPECT_EQ(s.clip_max_seconds, 60);
  EXPECT_FALSE(s.save_local);
  EXPECT_TRUE(s.clip_dir.empty());
  EXPECT_FALSE(s.notice_seen);
}

TEST(RewindSettings, FromConfigCopiesEveryField) {
  const settings_t s = settings_from_config(configured(), true);
  EXPECT_EQ(s.seconds, 120);
  EXPECT_EQ(s.before_join, "everyone");
  EXPECT_EQ(s.clips, "friends");
  EXPECT_EQ(s.private_apps, (std::vector<std::string>{"Vaultkeeper", "Locksmith.exe"}));
  EXPECT_EQ(s.quality, "max");
  EXPECT_EQ(s.max_mb, 750);
  EXPECT_EQ(s.clip_max_seconds, 25);
  EXPECT_TRUE(s.save_local);
  EXPECT_EQ(s.clip_dir, "/srv/clips");
  EXPECT_TRUE(s.notice_seen);
}

TEST(RewindSettings, FromConfigSecondsAndQuality) {
  const struct {
    int seconds;
    std::string quality;
    bool hardware;
    int expected_seconds;
    const char* expected_quality;
  } cases[] = {
      {-1, "standard", true, 60, "standard"},  {-1, "standard", false, 0, "standard"},
      {0, "standard", true, 0, "standard"},    {30, "standard", false, 30, "standard"},
      {120, "1440p60", true, 120, "1440p60"},  {60, "auto", true, 60, "standard"},
      {60, "sharp", true, 60, "2160p60"},      {60, "ultra", true, 60, "standard"},
      {60, "Max", true, 60, "standard"},       {60, "", true, 60, "standard"},
      {60, "high_fps", false, 60, "high_fps"},
  };
  for (const auto& c : cases) {
    auto config = configured();
    config.rewind_seconds = c.seconds;
    config.rewind_quality = c.quality;
    const settings_t s = settings_from_config(config, c.hardware);
    EXPECT_EQ(s.seconds, c.expected_seconds) << c.seconds << " " << c.hardware;
    EXPECT_EQ(s.quality, c.expected_quality) << c.quality;
  }
}

} // namespace
} // namespace rewind_track
