// The memory decision: which quality fits the limit, which name it is reported under, the
// budget, and the line that explains it to the host, over every case of the notice.

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "rewind/rewind_choose.h"

namespace rewind_track {
namespace {

constexpr std::size_t page_bytes_16k = 16384;
constexpr std::uint64_t mb = 1'000'000;
constexpr source_t source_1080p60{1920, 1080, 60};
constexpr source_t source_1440p60{2560, 1440, 60};
constexpr source_t source_1440p120{2560, 1440, 120};
constexpr source_t source_2160p60{3840, 2160, 60};

const std::string lock_text = "This computer would not let Rewind lock memory, so Rewind "
                                "records nothing. It never keeps video where it could be paged "
                                "to disk.";
const std::string software_text =
    "This computer encodes video in software, so Rewind records 720p30.";

struct case_t {
  const char* what;
  std::string quality;
  int seconds;
  int clip_max_seconds;
  int max_mb;
  bool hardware;
  bool own_recording;
  bool lock_limited;
  std::uint64_t lock_limit_bytes;
  std::uint64_t system_limit_bytes;
  source_t source;
  std::string notice;
  std::string_view effective;
  double limit_mb;
};

choose_input_t input_of(const case_t& c) {
  choose_input_t input;
  input.settings.quality = c.quality;
  input.settings.seconds = c.seconds;
  input.settings.clip_max_seconds = c.clip_max_seconds;
  input.settings.max_mb = c.max_mb;
  input.hardware = c.hardware;
  input.own_recording = c.own_recording;
  input.lock_limited = c.lock_limited;
  input.lock_limit_bytes = c.lock_limit_bytes;
  input.system_limit_bytes = c.system_limit_bytes;
  input.source = c.source;
  input.page_bytes = page_bytes_16k;
  return input;
}

TEST(RewindChoose, NoticesAndWhatIsRecorded) {
  const std::uint64_t plenty = 8000 * mb;
  const case_t cases[] = {
      {"everything fits", "standard", 60, 60, 0, true, false, false, 0, plenty, source_1080p60, "",
       "standard", 8000},
      {"locking refused below one second", "standard", 60, 60, 0, true, false, true, mb, plenty,
       source_1080p60, lock_text, "standard", 1},
      {"the lock text comes before the software text", "max", 60, 60, 0, false, false, true,
       mb / 2, plenty, source_1080p60, lock_text, "standard", 0.5},
      {"a lock ceiling above a second of recording is only a limit", "standard", 60, 60, 0, true,
       false, true, 50 * mb, plenty, source_1080p60,
       "Rewind may use 50 MB on this computer, so it keeps about 28 s at Standard \u00b7 1080p60.",
       "standard", 50},
      {"a lock ceiling above the system limit changes nothing", "standard", 60, 60, 0, true, false,
       true, 16000 * mb, plenty, source_1080p60, "", "standard", 8000},
      {"software encoder, any quality", "max", 60, 60, 0, false, false, false, 0, plenty, source_2160p60,
       software_text, "standard", 8000},
      {"software encoder even when short of memory", "2160p60", 60, 60, 0, false, false, false, 0,
       10 * mb, source_2160p60, software_text, "standard", 10},
      {"not even the first quality fits", "standard", 60, 60, 0, true, false, false, 0, 100 * mb,
       source_1080p60,
       "Rewind may use 100 MB on this computer, so it keeps about 56 s at Standard \u00b7 1080p60.",
       "standard", 100},
      {"stepping down to the first quality that still does not fit", "max", 60, 60, 0, true, false,
       false, 0, 100 * mb, source_2160p60,
       "Rewind may use 100 MB on this computer, so it keeps about 56 s at Standard \u00b7 1080p60.",
       "standard", 100},
      // The recorder needs a second of the plan to start; with less it records nothing.
      {"nothing lockable records nothing", "standard", 60, 60, 0, true, false, false, 0, 0,
       source_1080p60, lock_text, "standard", 0},
      {"less than a second lockable records nothing", "standard", 60, 60, 0, true, false, false,
       0, mb, source_1080p60, lock_text, "standard", 1},
      {"the limit is written in whole MB", "standard", 60, 60, 0, true, false, false, 0, 67'108'864,
       source_1080p60,
       "Rewind may use 67 MB on this computer, so it keeps about 37 s at Standard \u00b7 1080p60.",
       "standard", 67.108864},
      {"a step down names the wanted cost", "2160p60", 60, 60, 0, true, false, false, 0, 300 * mb,
       source_2160p60,
       "4K60 needs 561 MB for 1 min; Rewind may use 300 MB on this computer, so it records "
       "Standard \u00b7 1080p60.",
       "standard", 300},
      {"the host's own limit", "2160p60", 60, 60, 500, true, false, false, 0, plenty, source_2160p60,
       "4K60 needs 561 MB for 1 min; Rewind may use 500 MB (your limit), so it records 1440p60.",
       "1440p60", 500},
      {"an own limit above the system's is not the host's limit", "2160p60", 60, 60, 400, true,
       false, false, 0, 350 * mb, source_2160p60,
       "4K60 needs 561 MB for 1 min; Rewind may use 350 MB on this computer, so it records "
       "1440p60.",
       "1440p60", 350},
      {"rewind off names 0 minutes", "2160p60", 0, 60, 0, true, false, false, 0, 200 * mb,
       source_2160p60,
       "4K60 needs 274 MB for 0 min; Rewind may use 200 MB on this computer, so it records "
       "1440p60.",
       "1440p60", 200},
      {"seconds that are not whole minutes", "2160p60", 30, 10, 0, true, false, false, 0,
       150 * mb, source_2160p60,
       "4K60 needs 189 MB for 30 s; Rewind may use 150 MB on this computer, so it records "
       "1440p60.",
       "1440p60", 150},
      {"the host's own recording keeps at least 30 s", "2160p60", 0, 10, 0, true, true, false, 0,
       150 * mb, source_2160p60,
       "4K60 needs 189 MB for 30 s; Rewind may use 150 MB on this computer, so it records "
       "1440p60.",
       "1440p60", 150},
      {"two minutes", "1440p60", 120, 60, 0, true, false, false, 0, 400 * mb, source_1440p60,
       "1440p60 needs 509 MB for 2 min; Rewind may use 400 MB on this computer, so it records "
       "Standard \u00b7 1080p60.",
       "standard", 400},
      {"a step down reported under the plainest name of its plan", "high_fps", 60, 60, 0, true,
       false, false, 0, 400 * mb, source_1440p120,
       "High frame rate needs 572 MB for 1 min; Rewind may use 400 MB on this computer, so it "
       "records 1440p60.",
       "1440p60", 400},
      {"the same plan under a plainer name needs no notice", "1440p60", 60, 60, 0, true, false,
       false, 0, plenty, source_1080p60, "", "standard", 8000},
      {"high frame rate on a 60 fps source is 1440p60", "high_fps", 60, 60, 0, true, false, false,
       0, plenty, source_1440p60, "", "1440p60", 8000},
      {"an unknown quality wants the first", "ultra", 60, 60, 0, true, false, false, 0, plenty,
       source_1080p60, "", "standard", 8000},
      {"aliases", "sharp", 60, 60, 0, true, false, false, 0, plenty, source_2160p60, "", "2160p60",
       8000},
  };
  for (const auto& c : cases) {
    const choice_t choice = choose(input_of(c));
    EXPECT_EQ(choice.notice, c.notice) << c.what;
    EXPECT_EQ(choice.effective.id, c.effective) << c.what;
    EXPECT_DOUBLE_EQ(choice.limit_mb, c.limit_mb) << c.what;
  }
}

TEST(RewindChoose, WantedPlanCostAndBudget) {
  // "max" on 1080p60: 60 s of both renditions with 16 KiB pages and a 60 s clip.
  constexpr double max_1080p_cost = (32768 + (50'966 * 1.5 + 160) * 125) * 60 / 1e6 +
                                      (49'766 * 1.5 + 160) * 125 * 60 * 1.01 / 1e6;
  const struct {
    const char* what;
    std::string quality;
    int max_mb;
    std::uint64_t system_limit_bytes;
    source_t source;
    const char* wanted;
    rendition_plan_t main;
    double cost_mb;
    double system_mb;
    double budget_mb;
  } cases[] = {
      // 60 s of the standard plan with 16 KiB pages and a 60 s clip.
      {"room to spare",
       "standard",
       0,
       8000 * mb,
       source_1080p60,
       "standard",
       {1920, 1080, 60, 8000, 60},
       198.77808,
       8000,
       198.77808 * 1.15},
      {"the headroom is capped by the limit",
       "standard",
       0,
       200 * mb,
       source_1080p60,
       "standard",
       {1920, 1080, 60, 8000, 60},
       198.77808,
       200,
       200},
      {"nothing fits",
       "standard",
       0,
       100 * mb,
       source_1080p60,
       "standard",
       {1920, 1080, 60, 8000, 60},
       198.77808,
       100,
       100},
      {"an own limit is the budget",
       "2160p60",
       500,
       8000 * mb,
       source_2160p60,
       "2160p60",
       {2560, 1440, 60, 14'000, 60},
       334.45308,
       8000,
       500},
      {"an own limit above the system's still makes the limit the budget",
       "standard",
       60'000,
       8000 * mb,
       source_1080p60,
       "standard",
       {1920, 1080, 60, 8000, 60},
       198.77808,
       8000,
       8000},
      {"auto is standard",
       "auto",
       0,
       8000 * mb,
       source_1440p60,
       "standard",
       {1920, 1080, 60, 8000, 60},
       198.77808,
       8000,
       198.77808 * 1.15},
      {"an unknown source is 1080p60",
       "max",
       0,
       8000 * mb,
       source_t{0, 0, 0},
       "max",
       {1920, 1080, 60, 49'766, 60},
       max_1080p_cost,
       8000,
       max_1080p_cost * 1.15},
      // A captured display without a height counts as unknown, whatever its width says.
      {"a source without a height is 1080p60",
       "max",
       0,
       8000 * mb,
       source_t{2560, 0, 144},
       "max",
       {1920, 1080, 60, 49'766, 60},
       max_1080p_cost,
       8000,
       max_1080p_cost * 1.15},
  };
  for (const auto& c : cases) {
    choose_input_t input;
    input.settings.quality = c.quality;
    input.settings.max_mb = c.max_mb;
    input.hardware = true;
    input.system_limit_bytes = c.system_limit_bytes;
    input.source = c.source;
    input.page_bytes = page_bytes_16k;
    const choice_t choice = choose(input);
    EXPECT_EQ(choice.wanted.id, c.wanted) << c.what;
    EXPECT_EQ(choice.plan.main, c.main) << c.what;
    EXPECT_EQ(choice.plan.low, (rendition_plan_t{960, 540, 30, 1200, 15})) << c.what;
    EXPECT_NEAR(choice.cost_mb, c.cost_mb, 1e-9) << c.what;
    EXPECT_NEAR(choice.budget_mb, c.budget_mb, 1e-9) << c.what;
    EXPECT_DOUBLE_EQ(choice.system_mb, c.system_mb) << c.what;
  }
}

TEST(RewindChoose, WithoutAPageSizeTheSystemsCounts) {
  choose_input_t input;
  input.hardware = true;
  input.system_limit_bytes = 8000 * mb;
  input.source = source_1080p60;
  const choice_t choice = choose(input);
  EXPECT_DOUBLE_EQ(choice.cost_mb, estimate_mb(choice.plan, 60) + clip_mb(choice.plan, 60));
}

TEST(RewindChoose, CapturedSource) {
  const struct {
    source_t captured, expected;
  } cases[] = {
      {{2560, 1440, 144}, {2560, 1440, 144}}, {{2560, 1440, 0}, {2560, 1440, 60}},
      {{2560, 1440, -1}, {2560, 1440, 60}},   {{2560, 0, 144}, {1920, 1080, 60}},
      {{0, 0, 0}, {1920, 1080, 60}},          {{0, 720, 30}, {0, 720, 30}},
      {{-1, -1, -1}, {1920, 1080, 60}},
  };
  for (const auto& c : cases) {
    const source_t s = captured_source(c.captured);
    EXPECT_EQ(s.width, c.expected.width);
    EXPECT_EQ(s.height, c.expected.height);
    EXPECT_EQ(s.fps, c.expected.fps);
  }
}

} // namespace
} // namespace rewind_track
