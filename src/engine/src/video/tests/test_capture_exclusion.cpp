// Keeping the desktop app's windows out of capture: the request, the ownership check, the
// state and its JSON answer.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "video/capture_exclusion.h"
#include "video/capture_exclusion_platform.h"
#include "video/macos/window_list.h"
#include "testing/log_capture.h"

// The screen-capture layer, scripted: which windows exist and whose they are, whether
// applying works, and every list applied.
namespace {
std::mutex fake_mutex;
std::map<std::uint32_t, std::string> window_owners;
bool apply_works = true;
bool intact_now = true;
std::vector<std::vector<std::uint32_t>> applied;
} // namespace

namespace capture_exclusion::platform {
window_owner_t window_owner(std::uint32_t id) {
  std::lock_guard lock{fake_mutex};
  const auto it = window_owners.find(id);
  if (it == window_owners.end()) {
    return {};
  }
  return {true, it->second};
}
bool set_app_exclusion(const std::vector<std::uint32_t>& ids) {
  std::lock_guard lock{fake_mutex};
  applied.push_back(ids);
  return apply_works;
}
bool exclusion_intact() {
  std::lock_guard lock{fake_mutex};
  return intact_now;
}
} // namespace capture_exclusion::platform

namespace {

using capture_exclusion::reason_e;
constexpr int log_info = 2;
constexpr int log_warning = 3;

std::string answer(const capture_exclusion::result_t& result) {
  return capture_exclusion::to_json(result).dump();
}

class capture_exclusion_state : public ::testing::Test {
protected:
  void SetUp() override {
    capture_exclusion::set_app_windows({});
    capture_exclusion::clear_app();
    std::lock_guard lock{fake_mutex};
    const std::string app{platf::macos_window::app_bundle_id};
    window_owners = {{3, app}, {5, app}, {9, "org.example.editor"}, {11, ""}};
    apply_works = true;
    intact_now = true;
    applied.clear();
  }
};

TEST(capture_exclusion, parses_requests) {
  struct case_t {
    const char* body;
    std::optional<std::vector<std::uint32_t>> windows;
  } cases[] = {
      {R"({"windows": []})", std::vector<std::uint32_t>{}},
      {R"({"windows": [5, 5, 3]})", std::vector<std::uint32_t>{3, 5}},
      {R"({"windows": [1, 4294967295], "other": true})", std::vector<std::uint32_t>{1, 4294967295}},
      {R"({"windows": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})",
       std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {R"({"windows": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})", std::nullopt},
      {R"({"windows": [0]})", std::nullopt},
      {R"({"windows": [-1]})", std::nullopt},
      {R"({"windows": [4294967296]})", std::nullopt},
      {R"({"windows": [18446744073709551615]})", std::nullopt},
      {R"({"windows": [2.5]})", std::nullopt},
      {R"({"windows": [2.0]})", std::nullopt},
      {R"({"windows": ["7"]})", std::nullopt},
      {R"({"windows": [null]})", std::nullopt},
      {R"({"windows": 7})", std::nullopt},
      {R"({"Windows": [7]})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([7])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(capture_exclusion::parse_windows(nlohmann::json::parse(c.body)), c.windows);
  }
}

TEST(capture_exclusion, reason_texts_and_union) {
  EXPECT_EQ(capture_exclusion::to_string(reason_e::none), "");
  EXPECT_EQ(capture_exclusion::to_string(reason_e::not_found), "not_found");
  EXPECT_EQ(capture_exclusion::to_string(reason_e::not_app_window), "not_app_window");
  EXPECT_EQ(capture_exclusion::to_string(reason_e::unsupported), "unsupported");
  EXPECT_EQ(capture_exclusion::to_string(reason_e::filter_failed), "filter_failed");
  EXPECT_EQ(capture_exclusion::to_string(static_cast<reason_e>(9)), "");
  EXPECT_EQ(capture_exclusion::union_of({{9, 2}, {}, {2, 7, 1}}),
            (std::vector<std::uint32_t>{1, 2, 7, 9}));
  EXPECT_TRUE(capture_exclusion::supported());
  EXPECT_EQ(platf::macos_window::app_bundle_id.size(), 21u);
  EXPECT_EQ(
      answer({{4294967295u, 1}, false, false, reason_e::filter_failed}),
      R"({"excluded":false,"intact":false,"reason":"filter_failed","windows":[4294967295,1]})");
}

TEST_F(capture_exclusion_state, status_before_any_request_counts_as_done) {
  EXPECT_EQ(answer(capture_exclusion::status()),
            R"({"excluded":true,"intact":true,"reason":null,"windows":[]})");
  {
    std::lock_guard lock{fake_mutex};
    intact_now = false; // read afresh: the coach overlay's part may have failed since
  }
  EXPECT_FALSE(capture_exclusion::status().intact);
}

TEST_F(capture_exclusion_state, applies_the_apps_windows_and_refuses_others) {
  test::log_capture_t logs;
  auto result = capture_exclusion::set_app_windows({3, 5});
  EXPECT_EQ(answer(result), R"({"excluded":true,"intact":true,"reason":null,"windows":[3,5]})");
  EXPECT_EQ(
      logs.count_exact(log_info, "Capture exclusion: the app's 2 window(s) left out of capture"),
      1);

  // The second id is another program's: refused, nothing applied, the state stays.
  result = capture_exclusion::set_app_windows({5, 9});
  EXPECT_EQ(answer(result),
            R"({"excluded":false,"intact":true,"reason":"not_app_window","windows":[3,5]})");
  result = capture_exclusion::set_app_windows({11});
  EXPECT_EQ(result.reason, reason_e::not_app_window); // no bundle identifier at all
  result = capture_exclusion::set_app_windows({404, 9});
  EXPECT_EQ(result.reason, reason_e::not_found); // the first refused id ends the check
  EXPECT_EQ(logs.count_exact(log_warning, "Capture exclusion: window 9 refused (not_app_window)"),
            1);
  EXPECT_EQ(logs.count_exact(log_warning, "Capture exclusion: window 404 refused (not_found)"),
            1);
  {
    std::lock_guard lock{fake_mutex};
    EXPECT_EQ(applied, (std::vector<std::vector<std::uint32_t>>{{3, 5}}));
  }
  EXPECT_EQ(answer(capture_exclusion::status()),
            R"({"excluded":true,"intact":true,"reason":null,"windows":[3,5]})");

  // An empty list clears the app's part.
  result = capture_exclusion::set_app_windows({});
  EXPECT_EQ(answer(result), R"({"excluded":true,"intact":true,"reason":null,"windows":[]})");
}

TEST_F(capture_exclusion_state, a_failed_filter_keeps_the_windows_for_later_captures) {
  {
    std::lock_guard lock{fake_mutex};
    apply_works = false;
    intact_now = false;
  }
  test::log_capture_t logs;
  const auto result = capture_exclusion::set_app_windows({5});
  EXPECT_EQ(answer(result),
            R"({"excluded":false,"intact":false,"reason":"filter_failed","windows":[5]})");
  EXPECT_EQ(logs.count_exact(log_info,
                             "Capture exclusion: the app's 1 window(s) could not be left out"),
            1);
  EXPECT_EQ(answer(capture_exclusion::status()), answer(result));
}

TEST_F(capture_exclusion_state, the_app_leaving_clears_its_windows_once) {
  capture_exclusion::set_app_windows({3});
  test::log_capture_t logs;
  capture_exclusion::clear_app();
  capture_exclusion::clear_app();
  EXPECT_EQ(logs.count_exact(log_info,
                             "Capture exclusion: the app left; its windows are no longer left out"),
            1);
  {
    std::lock_guard lock{fake_mutex};
    EXPECT_EQ(applied, (std::vector<std::vector<std::uint32_t>>{{3}, {}}));
  }
  EXPECT_EQ(answer(capture_exclusion::status()),
            R"({"excluded":true,"intact":true,"reason":null,"windows":[]})");
}

} // namespace
