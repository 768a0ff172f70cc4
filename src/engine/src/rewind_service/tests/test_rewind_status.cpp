// The status document the desktop app reads, the settings it changes (checked, applied at
// once, kept in the process-wide record and written to the configuration file), and the
// locked memory clips hold.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "rewind/rewind_plans.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/rewind_status.h"
#include "rewind_service/tests/service_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using rewind_test::frame_us;
using rewind_track::mode_e;
using rewind_track::reason_e;
using rewind_track::service;

constexpr const char* first_line = "# the test's own settings\n";

std::string read_all(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class rewind_status : public ::testing::Test {
protected:
  void SetUp() override {
    rewind_test::reset_service();
    saved_config_ = config::rewind_snapshot();
    saved_file_ = config::brindlow.config_file;
    folder_ = fs::temp_directory_path() / ("tf-rewind-status-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    conf_ = folder_ / "engine.conf";
    std::ofstream{conf_} << first_line;
    config::brindlow.config_file = conf_.string();

    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.clips.clear();
    s.last_clip_error.clear();
    // A fixed steady clock well past zero, so times in the past stay positive.
    clock_ = std::make_shared<rewind_track::steady_time_t>(std::chrono::hours{1});
    s.steady_now = [clock = clock_] { return *clock; };
  }

  void TearDown() override {
    rewind_test::reset_service();
    config::set_rewind(saved_config_);
    config::brindlow.config_file = saved_file_;
    fs::remove_all(folder_);
  }

  std::uint64_t now() { return rewind_track::now_us(service()); }

  rewind_track::settings_t settings() {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    return s.settings;
  }

  std::shared_ptr<rewind_track::steady_time_t> clock_;
  config::rewind_t saved_config_;
  std::string saved_file_;
  fs::path folder_;
  fs::path conf_;
};

// Figures rounded to 0.1 have at most one decimal.
bool tenths(const json& value) {
  const double x = value.get<double>() * 10.0;
  return std::abs(x - std::round(x)) < 1e-6;
}

TEST_F(rewind_status, TheDocumentCarriesTheSettingsAndTheRecordedSpan) {
  const auto h264 = rewind_test::h264_frames(70, 30);
  const auto t0 = now() - 5'000'000;
  rewind_test::record(service(), 0, h264, t0, frame_us);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.before_join = "everyone";
    s.settings.clips = "friends";
    s.settings.private_apps = {"Vaultkeeper", "Locksmith.exe"};
    s.settings.quality = "1440p60";
    s.settings.max_mb = 500;
    s.settings.save_local = true;
    s.settings.clip_dir = "/srv/clips";
    s.last_clip_error = "The clip could not be made";
    s.hardware = false;
    s.recording = true;
  }
  const auto doc = rewind_track::status_json();

  const std::vector<std::pair<std::string, json>> expected = {
      {"enabled", true},
      {"seconds", 60},
      {"supported", true},
      {"recording", true},
      {"reason", "none"},
      {"max_mb", 500},
      {"hardware", false},
      {"notice", true},
      {"before_join", "everyone"},
      {"clips", "friends"},
      {"private_apps", {"Vaultkeeper", "Locksmith.exe"}},
      {"quality", "1440p60"},
      {"save_local", true},
      {"clip_dir", "/srv/clips"},
      {"last_error", "The clip could not be made"},
      {"rewinding", json::array()},
      {"requests", json::array()},
      {"clips_mb", 0.0},
  };
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(doc.at(key), value) << key;
  }
  // Two closed chunks of 30 frames each; the open third one is not yet recorded.
  EXPECT_EQ(doc.at("oldest_ms"), (60 * frame_us) / 1000);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    EXPECT_DOUBLE_EQ(doc.at("memory_mb").get<double>(),
                     std::round(static_cast<double>(s.ring.bytes()) / 100'000.0) / 10.0);
  }
  for (const char* key : {"memory_mb", "estimate_mb", "budget_mb", "system_mb"}) {
    EXPECT_TRUE(tenths(doc.at(key))) << key << " " << doc.at(key);
  }
  // The host's limit, unless the system allows less.
  EXPECT_DOUBLE_EQ(doc.at("limit_mb").get<double>(),
                   std::min(500.0, doc.at("system_mb").get<double>()));
  EXPECT_TRUE(doc.at("effective_quality").is_string());
  EXPECT_TRUE(doc.at("quality_notice").is_string());
  EXPECT_EQ(doc.size(), expected.size() + 9) << doc.dump();
}

TEST_F(rewind_status, TheReasonFollowsTheFirstCauseThatHolds) {
  struct row_t {
    const char* name;
    int seconds;
    reason_e gate;
    bool yielded;
    bool memory_short;
    bool recording;
    const char* reason;
    bool shown_recording;
  };
  const row_t rows[] = {
      {"recording", 60, reason_e::none, false, false, true, "none", true},
      // The desktop app's lease is not held here, and without it nothing is recorded.
      {"nothing runs", 60, reason_e::none, false, false, false, "app_not_open", false},
      {"off before all else", 0, reason_e::is_private, true, true, true, "off", false},
      {"the gate", 60, reason_e::is_private, true, true, true, "private", false},
      {"unavailable", 30, reason_e::unavailable, false, true, false, "unavailable", false},
      {"other source", 30, reason_e::other_source, false, false, true, "other_source", false},
      {"the encoder was given away", 60, reason_e::none, true, true, true, "encoder_busy", false},
      // Short of memory the recorder still runs and keeps what fits.
      {"memory", 120, reason_e::none, false, true, true, "memory", true},
      {"memory, nothing runs", 120, reason_e::none, false, true, false, "memory", false},
  };
  for (const auto& row : rows) {
    {
      auto& s = service();
      std::lock_guard lg{s.mutex};
      s.settings.seconds = row.seconds;
      s.gate = row.gate;
      s.yielded[0] = row.yielded;
      s.memory_short = row.memory_short;
      s.recording = row.recording;
    }
    const auto doc = rewind_track::status_json();
    EXPECT_EQ(doc.at("reason"), row.reason) << row.name;
    EXPECT_EQ(doc.at("recording"), row.shown_recording) << row.name;
    EXPECT_EQ(doc.at("enabled"), row.seconds > 0) << row.name;
    EXPECT_EQ(doc.at("oldest_ms"), 0) << row.name << ": nothing recorded";
  }
}

TEST_F(rewind_status, QualitiesSayWhatRecordsDifferentlyAndWhatFits) {
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.max_mb = 64;
    s.settings.seconds = 120;
  }
  const auto doc = rewind_track::status_json();
  const auto& list = doc.at("qualities");
  const auto table = rewind_track::qualities();
  ASSERT_EQ(list.size(), table.size());
  const double limit = doc.at("limit_mb").get<double>();
  EXPECT_DOUBLE_EQ(limit, std::min(64.0, doc.at("system_mb").get<double>()));
  // No display is captured here: the plans are made for 1920 x 1080 at 60.
  const rewind_track::source_t source{1920, 1080, 60};
  std::vector<rewind_track::plan_t> earlier;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& entry = list[i];
    const auto plan = rewind_track::plan_for(table[i], source, true);
    EXPECT_EQ(entry.at("id"), table[i].id);
    EXPECT_EQ(entry.at("label"), table[i].label);
    EXPECT_EQ(entry.at("height"), plan.main.height) << table[i].id;
    EXPECT_EQ(entry.at("fps"), plan.main.fps) << table[i].id;
    EXPECT_EQ(entry.at("kbps"), plan.main.kbps) << table[i].id;
    const bool repeats = std::find(earlier.begin(), earlier.end(), plan) != earlier.end();
    EXPECT_EQ(entry.at("available"), !repeats) << table[i].id;
    earlier.push_back(plan);
    EXPECT_TRUE(tenths(entry.at("mb_per_min"))) << table[i].id;
    EXPECT_TRUE(tenths(entry.at("need_mb"))) << table[i].id;
    EXPECT_EQ(entry.at("fits"), entry.at("need_mb").get<double>() <= limit) << table[i].id;
  }
  EXPECT_TRUE(list[0].at("available"));
  EXPECT_FALSE(list[table.size() - 1].at("fits")) << "near-lossless 4K for two minutes in 64 MB";

  // The need grows with the length; the length is the setting itself, 0 when off.
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.seconds = 0;
  }
  const auto off = rewind_track::status_json().at("qualities");
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_LT(off[i].at("need_mb").get<double>(), list[i].at("need_mb").get<double>());
  }
}

TEST_F(rewind_status, RewindingViewersSayHowFarBehindTheyAre) {
  const auto h264 = rewind_test::h264_frames(70, 30);
  const auto t0 = now() - 5'000'000;
  rewind_test::record(service(), 0, h264, t0, frame_us);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    const auto newest = s.ring.chunks[0].back()->end_us;
    auto add = [&](const char* id, const char* guest, const char* name, mode_e mode,
                   std::uint64_t position) {
      auto& viewer = s.viewers[id];
      viewer.info.id = id;
      viewer.info.guest_id = guest;
      viewer.info.name = name;
      viewer.mode = mode;
      viewer.position_us = position;
    };
    add("c", "g3", "Wren", mode_e::playing, newest + 1'000'000);
    add("a", "g1", "Ashby", mode_e::live, t0);
    add("b", "g2", "Pell", mode_e::paused, newest - 2'500'000);
    add("d", "", "Player", mode_e::playing, newest - 999);
  }
  EXPECT_EQ(rewind_track::status_json().at("rewinding"), json::parse(R"([
              {"guest": "g2", "name": "Pell", "mode": "paused", "behind_ms": 2500},
              {"guest": "g3", "name": "Wren", "mode": "playing", "behind_ms": 0},
              {"guest": "", "name": "Player", "mode": "playing", "behind_ms": 0}
            ])"));

  // With nothing recorded nobody is behind.
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.ring.clear();
  }
  const auto cleared = rewind_track::status_json();
  for (const auto& entry : cleared.at("rewinding")) {
    EXPECT_EQ(entry.at("behind_ms"), 0) << entry.dump();
  }
}

TEST_F(rewind_status, PendingRequestsSayWhatTheyCoverAndWhenTheyExpire) {
  const auto end_us = now() - 3'000'000;
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    auto chunk = std::make_shared<rewind_track::chunk_t>();
    chunk->start_us = end_us - 5'000'000;
    auto add = [&](const char* id, std::chrono::seconds age) -> rewind_track::request_t& {
      auto& request = s.requests[id];
      request.id = id;
      request.guest_id = std::string{"guest-"} + id;
      request.name = std::string{"Name "} + id;
      request.start_us = end_us - 7'000'000;
      request.end_us = end_us;
      request.created = *clock_ - age;
      return request;
    };
    add("00000000000000c1", std::chrono::seconds{150});
    add("00000000000000a1", std::chrono::seconds{20}).chunks = {chunk};
    auto& cloud = add("00000000000000b1", std::chrono::seconds{100});
    cloud.cloud_clip = "abcdefgh2345";
    cloud.part_index = 2;
    cloud.audience = 1;
    cloud.account = "acct-1";
  }
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto doc = rewind_track::status_json();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const auto& list = doc.at("requests");
  ASSERT_EQ(list.size(), 3u);
  struct row_t {
    const char* id;
    std::uint64_t duration_ms;
    std::int64_t expires_in_ms;
  };
  const row_t rows[] = {
      {"00000000000000a1", 5000, 100'000}, // from the first frozen chunk, which starts later
      {"00000000000000b1", 7000, 200'000}, // a cloud part lives five minutes
      {"00000000000000c1", 7000, 0},       // past its two minutes: the worker ends it
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& entry = list[i];
    EXPECT_EQ(entry.at("id"), rows[i].id);
    EXPECT_EQ(entry.at("guest"), std::string{"guest-"} + rows[i].id);
    EXPECT_EQ(entry.at("name"), std::string{"Name "} + rows[i].id);
    EXPECT_EQ(entry.at("duration_ms"), rows[i].duration_ms) << rows[i].id;
    EXPECT_EQ(entry.at("expires_in_ms"), rows[i].expires_in_ms) << rows[i].id;
    const auto end_unix_ms = entry.at("end_unix_ms").get<std::int64_t>();
    EXPECT_GE(end_unix_ms, before - 3000);
    EXPECT_LE(end_unix_ms, after - 3000);
  }
  EXPECT_TRUE(list[0].at("cloud").is_null());
  EXPECT_TRUE(list[2].at("cloud").is_null());
  // No link server here, so there is no page to link to.
  EXPECT_EQ(list[1].at("cloud"), json::parse(R"({"clip": "abcdefgh2345", "part": 2,
      "audience": "friends", "expire_days": 30, "account": "acct-1", "url": null})"));

  // A clip that ends after now (a clock step) is dated now.
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.requests.begin()->second.end_us = now() + 10'000'000;
  }
  const auto later = rewind_track::status_json().at("requests")[0].at("end_unix_ms");
  EXPECT_GE(later.get<std::int64_t>(), after);
}

TEST_F(rewind_status, ClipsCountTheirLockedBuffersAndListsUntilReleased) {
  auto held = std::make_shared<rewind_track::clip_t>();
  ASSERT_TRUE(held->mp4.reserve(100'000));
  ASSERT_TRUE(held->mp4.append(std::vector<std::uint8_t>(5000, 1)));
  ASSERT_TRUE(held->keyframe_bytes.reserve(3000));
  held->layout.video.reserve(7);
  held->layout.audio.reserve(3);
  held->keyframes.resize(50); // not counted
  auto released = std::make_shared<rewind_track::clip_t>();
  released->layout.video.reserve(9); // left behind, yet the memory counts as released
  released->keyframe_bytes.reserve(1);

  const std::uint64_t lists = (held->layout.video.capacity() + held->layout.audio.capacity()) *
                              sizeof(rewind_mp4::sample_ref_t) / 32 * 32;
  const std::uint64_t expected = held->mp4.capacity + held->keyframe_bytes.capacity + lists;
  EXPECT_GE(expected, 103'000u);
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    s.clips = {held, released};
    EXPECT_EQ(rewind_track::clip_bytes(s), expected);
  }
  EXPECT_DOUBLE_EQ(rewind_track::status_json().at("clips_mb").get<double>(),
                   std::round(static_cast<double>(expected) / 100'000.0) / 10.0);
}

// What a change does: the settings, the process-wide record and the file all follow, or, on
// a refusal, none of them moves.
TEST_F(rewind_status, SettingsAreCheckedAppliedAndWritten) {
  struct row_t {
    const char* change;
    const char* error; // empty: accepted
    const char* option;
    const char* text;
  };
  const std::string long_dir = "/" + std::string(1024, 'a');
  const std::string long_name(261, 'x');
  const row_t rows[] = {
      {R"({"seconds": 45})", "seconds must be 0, 30, 60 or 120", "", ""},
      {R"({"seconds": 60.0})", "seconds must be 0, 30, 60 or 120", "", ""},
      {R"({"seconds": "30"})", "seconds must be 0, 30, 60 or 120", "", ""},
      {R"({"seconds": 18446744073709551615})", "seconds must be 0, 30, 60 or 120", "", ""},
      {R"({"seconds": 30})", "", "rewind_seconds", "30"},
      {R"({"seconds": 120})", "", "rewind_seconds", "120"},
      {R"({"before_join": "all"})", "before_join has an unknown value", "", ""},
      {R"({"before_join": "none"})", "", "rewind_before_join", "none"},
      {R"({"clips": true})", "clips has an unknown value", "", ""},
      {R"({"clips": "off"})", "", "rewind_clips", "off"},
      {R"({"quality": 3})", "quality has an unknown value", "", ""},
      {R"({"quality": "Standard"})", "quality has an unknown value", "", ""},
      {R"({"quality": "sharp"})", "", "rewind_quality", "2160p60"},
      {R"({"quality": "max"})", "", "rewind_quality", "max"},
      {R"({"max_mb": 63})", "max_mb must be 0 (automatic) or 64-65536", "", ""},
      {R"({"max_mb": 65537})", "max_mb must be 0 (automatic) or 64-65536", "", ""},
      {R"({"max_mb": -64})", "max_mb must be 0 (automatic) or 64-65536", "", ""},
      {R"({"max_mb": 64})", "", "rewind_max_mb", "64"},
      {R"({"max_mb": 65536})", "", "rewind_max_mb", "65536"},
      {R"({"max_mb": 0})", "", "rewind_max_mb", "0"},
      {R"({"save_local": 1})", "save_local must be true or false", "", ""},
      {R"({"save_local": true})", "", "rewind_save_local", "enabled"},
      {R"({"clip_dir": "clips"})", "clip_dir must be a full path (or empty for the default folder)",
       "", ""},
      {R"({"clip_dir": 5})", "clip_dir must be a folder", "", ""},
      {R"({"clip_dir": "/srv/a\nb"})", "clip_dir must be a folder", "", ""},
      {R"({"clip_dir": "/srv/a\rb"})", "clip_dir must be a folder", "", ""},
      {R"({"clip_dir": "/srv/clips"})", "", "rewind_clip_dir", "/srv/clips"},
      {R"({"clip_dir": ""})", "", "rewind_clip_dir", ""},
      {R"({"private_apps": "Vaultkeeper"})", "private_apps must be a list", "", ""},
      {R"({"private_apps": ["a,b"]})", "private_apps entries must be program names", "", ""},
      {R"({"private_apps": ["ok", ""]})", "private_apps entries must be program names", "", ""},
      {R"({"private_apps": ["[a"]})", "private_apps entries must be program names", "", ""},
      {R"({"private_apps": ["a]"]})", "private_apps entries must be program names", "", ""},
      {R"({"private_apps": ["a\nb"]})", "private_apps entries must be program names", "", ""},
      {R"({"private_apps": [7]})", "private_apps entries must be program names", "", ""},
      {R"({"private_apps": []})", "", "rewind_private_apps", "[]"},
      {R"({"private_apps": ["Vaultkeeper", "Locksmith.exe"]})", "", "rewind_private_apps",
       "[Vaultkeeper,Locksmith.exe]"},
      {R"({"notice_seen": "yes"})", "notice_seen must be true or false", "", ""},
      {R"({"notice_seen": true})", "", "rewind_notice_seen", "enabled"},
      {R"([])", "Expected an object", "", ""},
      {R"("seconds")", "Expected an object", "", ""},
      // The first failing key in the fixed order wins, and nothing of the rest is kept.
      {R"({"seconds": 30, "clips": "never"})", "clips has an unknown value", "", ""},
      {R"({"clips": "never", "seconds": 45})", "seconds must be 0, 30, 60 or 120", "", ""},
      {R"({"notice_seen": 0, "quality": "nope"})", "quality has an unknown value", "", ""},
  };
  auto check = [&](const json& change, const std::string& label, const char* error,
                   const char* option, const char* text) {
    rewind_test::reset_service();
    auto record = saved_config_;
    record.rewind_seconds = 60;
    record.rewind_private_apps = {"Startup.exe"};
    config::set_rewind(record);
    {
      auto& s = service();
      std::lock_guard lg{s.mutex};
      s.settings = rewind_track::settings_from_config(record, true);
    }
    std::ofstream{conf_} << first_line;
    const auto settings_before = settings();
    const auto config_before = config::rewind_snapshot();

    std::string got_error;
    const bool applied = rewind_track::apply_settings(change, got_error);
    const auto vars = config::parse_config(read_all(conf_));
    if (*error) {
      EXPECT_FALSE(applied) << label;
      EXPECT_EQ(got_error, error) << label;
      EXPECT_EQ(settings(), settings_before) << label;
      const auto config_after = config::rewind_snapshot();
      EXPECT_EQ(config_after.rewind_seconds, config_before.rewind_seconds) << label;
      EXPECT_EQ(config_after.rewind_clips, config_before.rewind_clips) << label;
      EXPECT_EQ(config_after.rewind_private_apps, config_before.rewind_private_apps) << label;
      EXPECT_EQ(read_all(conf_), first_line) << label;
      return;
    }
    ASSERT_TRUE(applied) << label << ": " << got_error;
    EXPECT_EQ(read_all(conf_), first_line + std::string{option} + " = " + text + "\n") << label;
    if (*text) {
      EXPECT_EQ(vars.at(option), text) << label << ": the file reads back as written";
    }
    // The process-wide record comes to the settings now in force.
    EXPECT_EQ(rewind_track::settings_from_config(config::rewind_snapshot(), true), settings())
        << label;
  };
  for (const auto& row : rows) {
    check(json::parse(row.change), row.change, row.error, row.option, row.text);
  }
  check(json{{"clip_dir", long_dir}}, "a 1025-byte folder", "clip_dir must be a folder", "", "");
  check(json{{"private_apps", {long_name}}}, "a 261-byte name",
        "private_apps entries must be program names", "", "");
  check(json{{"private_apps", {std::string(260, 'x')}}}, "a 260-byte name", "",
        "rewind_private_apps", ("[" + std::string(260, 'x') + "]").c_str());
}

TEST_F(rewind_status, AChangeOfSeveralKeysWritesEachInOrder) {
  std::string error;
  ASSERT_TRUE(rewind_track::apply_settings(
      json::parse(R"({"notice_seen": true, "seconds": 30, "quality": "auto", "max_mb": 256,
                      "clips": "friends", "before_join": "none", "save_local": false,
                      "clip_dir": "/srv/clips", "private_apps": ["Vaultkeeper"]})"),
      error))
      << error;
  EXPECT_EQ(read_all(conf_), std::string{first_line} + "rewind_seconds = 30\n"
                                                       "rewind_before_join = none\n"
                                                       "rewind_clips = friends\n"
                                                       "rewind_quality = standard\n"
                                                       "rewind_max_mb = 256\n"
                                                       "rewind_save_local = disabled\n"
                                                       "rewind_clip_dir = /srv/clips\n"
                                                       "rewind_private_apps = [Vaultkeeper]\n"
                                                       "rewind_notice_seen = enabled\n");
  const auto record = config::rewind_snapshot();
  EXPECT_EQ(record.rewind_seconds, 30);
  EXPECT_EQ(record.rewind_quality, "standard");
  EXPECT_EQ(record.rewind_max_mb, 256);
  EXPECT_EQ(record.rewind_clip_dir, "/srv/clips");
  EXPECT_EQ(record.rewind_private_apps, std::vector<std::string>{"Vaultkeeper"});
  EXPECT_TRUE(record.rewind_notice_seen);
  EXPECT_EQ(record.rewind_clip_max_seconds, saved_config_.rewind_clip_max_seconds);
  const auto doc = rewind_track::status_json();
  EXPECT_EQ(doc.at("seconds"), 30);
  EXPECT_EQ(doc.at("notice"), false);

  // A file that cannot be written keeps the change in force all the same.
  config::brindlow.config_file = (folder_ / "gone" / "engine.conf").string();
  ASSERT_TRUE(rewind_track::apply_settings(json{{"seconds", 120}}, error)) << error;
  EXPECT_EQ(settings().seconds, 120);
  EXPECT_EQ(config::rewind_snapshot().rewind_seconds, 120);
}

TEST_F(rewind_status, TurningRewindOffClearsTheRecording) {
  const auto h264 = rewind_test::h264_frames(70, 30);
  rewind_test::record(service(), 0, h264, now() - 5'000'000, frame_us);
  std::uint32_t epoch = 0;
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    ASSERT_FALSE(s.ring.chunks[0].empty());
    epoch = s.epoch;
    s.requests["00000000000000a1"].id = "00000000000000a1";
  }
  std::string error;
  ASSERT_TRUE(rewind_track::apply_settings(json{{"seconds", 0}}, error)) << error;
  auto& s = service();
  std::lock_guard lg{s.mutex};
  EXPECT_TRUE(s.ring.chunks[0].empty());
  EXPECT_FALSE(s.ring.open[0]);
  EXPECT_EQ(s.epoch, epoch + 1);
  EXPECT_TRUE(s.requests.empty()) << "pending clips end with the recording";
}

TEST_F(rewind_status, ShorteningRewindKeepsTheNewestPart) {
  // Chunks of ten seconds, one frame a second, reaching back 130 seconds.
  const auto h264 = rewind_test::h264_frames(130, 10);
  const auto end = now();
  const auto t0 = end - 130'000'000;
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.seconds = 120;
  }
  rewind_test::record(service(), 0, h264, t0, 1'000'000);
  std::uint32_t epoch = 0;
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    epoch = s.epoch;
    ASSERT_LE(s.ring.chunks[0].front()->start_us, end - 120'000'000);
  }
  std::string error;
  ASSERT_TRUE(rewind_track::apply_settings(json{{"seconds", 60}}, error)) << error;
  auto& s = service();
  std::lock_guard lg{s.mutex};
  const auto& chunks = s.ring.chunks[0];
  ASSERT_GE(chunks.size(), 2u);
  const auto cutoff = end - 60'000'000;
  EXPECT_LE(chunks.front()->start_us, cutoff) << "the recording still reaches 60 s back";
  EXPECT_GT(chunks[1]->start_us, cutoff) << "and no further";
  EXPECT_EQ(rewind_test::frame_times(s, 0).back(), end - 1'000'000) << "the newest stays";
  EXPECT_EQ(s.epoch, epoch) << "shortening is no new epoch";
}

// The browser viewer server reads the private list on its own threads while the host
// changes it; readers take a copy of the record, so neither side sees it half-written.
TEST_F(rewind_status, ThePrivateListCanBeReadWhileTheHostChangesIt) {
  auto record = saved_config_;
  record.rewind_private_apps = {"Startup.exe"};
  config::set_rewind(record);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader{[&] {
    while (!done.load()) {
      const auto list = config::rewind_snapshot().rewind_private_apps;
      reads.fetch_add(1);
      for (const auto& name : list) {
        ASSERT_TRUE(name == "Vaultkeeper" || name == "Locksmith.exe" || name == "Startup.exe")
            << name;
      }
    }
  }};
  while (reads.load() == 0) {
    std::this_thread::yield();
  }
  std::string error;
  for (int i = 0; i < 200; ++i) {
    const json change = i % 2 ? json{{"private_apps", {"Vaultkeeper", "Locksmith.exe"}}}
                              : json{{"private_apps", json::array()}};
    ASSERT_TRUE(rewind_track::apply_settings(change, error)) << error;
  }
  done = true;
  reader.join();
  EXPECT_TRUE(config::rewind_snapshot().rewind_private_apps.empty() ||
              config::rewind_snapshot().rewind_private_apps.size() == 2);
}

} // namespace
