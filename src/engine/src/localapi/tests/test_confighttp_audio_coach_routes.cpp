// The audio and coach routes called directly, as the desktop app calls them: each body
// field's checks and texts, that a refused body changes nothing, and which options an
// accepted one writes to the configuration file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_source_plan.h"
#include "coach/coach.h"
#include "coach_service/tests/coach_service_fixture.h"
#include "coach_service/tests/coach_service_overlay_fixture.h"
#include "config/config.h"
#include "localapi/confighttp_audio_coach_routes.h"
#include "localapi/tests/confighttp_test_support.h"
#include "testing/log_capture.h"

using nlohmann::json;

namespace {

const std::string source_message = "source must be auto, system, app or exclude";
const std::string app_message = "app must be an executable file name such as game.exe";
const std::string exclude_message = "exclude must list executable file names such as discord.exe";
const std::string mic_message = "mic_device must be part of a playback device name";
const std::string mode_message = "mode must be off, point or draw";
const std::string host_screen_message = "host_screen must be a boolean";
const std::string hold_message = "ink_hold_ms must be 2000, 4000, 8000 or 0";
const std::string draw_message = R"(Expected {"on": true|false})";

std::vector<std::string> names(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back("app" + std::to_string(i) + ".exe");
  }
  return out;
}

class audio_coach_routes : public ::testing::Test {
protected:
  test::api_env_t env;
  std::filesystem::path conf = env.home / "engine.conf";
  config::audio_t saved_audio = config::audio;
  config::stream_t saved_stream = config::stream;

  void SetUp() override {
    config::brindlow.config_file = conf.string();
    config::audio.audio_source = "auto";
    config::audio.audio_source_app = "chosen.exe";
    config::audio.audio_exclude_apps = {"chat.exe"};
    config::audio.owner_mic = true;
    config::audio.mic_device = "Desk";
    coach_test::reset_service();
  }
  void TearDown() override {
    coach::stop();
    config::audio = saved_audio;
    config::stream = saved_stream;
  }

  http_server::fields_t app_headers(bool json_body = true) const {
    http_server::fields_t h{{"X-Tallowfen-App-Token", env.token}};
    if (json_body) {
      h.emplace_back("Content-Type", "application/json");
    }
    return h;
  }

  test::reply_t call(confighttp::route_handler_t handler, std::string method, std::string body = {},
                     std::optional<http_server::fields_t> headers = std::nullopt) {
    test::call_t c;
    auto req = test::request(method, "/api/tallowfen", "127.0.0.1",
                             headers ? *headers : app_headers(method == "POST"), {}, body);
    handler(c.response, req);
    return *c.reply;
  }

  std::string file_text() const {
    std::ifstream in{conf};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

std::string error_of(const test::reply_t& r) {
  return r.json().value("error", std::string{});
}

TEST_F(audio_coach_routes, AudioReadsTheOptionsThePlanAndTheMicrophoneHub) {
  const auto r = call(confighttp::getTallowfenAudio, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  const auto body = r.json();
  EXPECT_EQ(body["status"], true);
  EXPECT_EQ(body["source"], "auto");
  EXPECT_EQ(body["app"], "chosen.exe");
  EXPECT_EQ(body["exclude"], json::array({"chat.exe"}));
  EXPECT_EQ(body["supported"], false);
  // This platform captures no single app, so the plan is all audio whatever the choice.
  EXPECT_EQ(body["now"], "All audio (this version of Windows can't capture single apps)");
  EXPECT_EQ(body["apps"], json::array());
  const auto& mic = body["mic"];
  EXPECT_EQ(mic["enabled"], true);
  EXPECT_EQ(mic["mic_device"], "Desk");
  EXPECT_EQ(mic["speaking"], json::array());
  EXPECT_EQ(mic["senders"], 0);
  for (const auto* key : {"supported", "rendering", "device", "record_device", "problem"}) {
    EXPECT_TRUE(mic.contains(key)) << key;
  }

  config::audio.external_audio = true;
  EXPECT_EQ(call(confighttp::getTallowfenAudio, "GET").json()["now"], "All audio");
  config::audio.external_audio = false;
}

// The first refusal answers; no option changes and the file is not written, even when an
// earlier field was valid.
TEST_F(audio_coach_routes, AudioRefusesABadFieldAndChangesNothing) {
  const std::string long_device(129, 'd');
  const struct {
    std::string body;
    std::string error; // empty: the JSON library's own text
  } cases[] = {
      {"[]", "Expected an object"},
      {"\"auto\"", "Expected an object"},
      {R"({"source": "System"})", source_message},
      {R"({"source": ""})", source_message},
      {R"({"source": 5})", ""},
      {R"({"app": "games/run.exe"})", app_message},
      {R"({"app": " run.exe"})", app_message},
      {R"({"app": "run\u0001.exe"})", app_message},
      {R"({"app": null})", ""},
      {json{{"exclude", names(65)}}.dump(), exclude_message},
      {R"({"exclude": ["ok.exe", "bad/name.exe"]})", exclude_message},
      {R"({"exclude": [""]})", exclude_message},
      {R"({"source": "exclude", "exclude": ["a.exe", "b:c.exe"]})", exclude_message},
      {R"({"exclude": "a.exe"})", ""},
      {R"({"exclude": [1]})", ""},
      {R"({"owner_mic": "yes"})", ""},
      {R"({"source": "app", "owner_mic": 1})", ""},
      {json{{"mic_device", long_device}}.dump(), mic_message},
      {R"({"mic_device": "Desk\nport = 1"})", mic_message},
      {R"({"mic_device": "Desk\r"})", mic_message},
      {R"({"mic_device": false})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    test::log_capture_t log;
    const auto r = call(confighttp::setTallowfenAudio, "POST", c.body);
    ASSERT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(r.json()["status"], false);
    if (c.error.empty()) {
      EXPECT_FALSE(error_of(r).empty());
      EXPECT_TRUE(log.contains("SetTallowfenAudio: " + error_of(r)));
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
    EXPECT_EQ(config::audio.audio_source, "auto");
    EXPECT_EQ(config::audio.audio_source_app, "chosen.exe");
    EXPECT_EQ(config::audio.audio_exclude_apps, std::vector<std::string>{"chat.exe"});
    EXPECT_TRUE(config::audio.owner_mic);
    EXPECT_EQ(config::audio.mic_device, "Desk");
    EXPECT_FALSE(std::filesystem::exists(conf));
  }
}

TEST_F(audio_coach_routes, AudioBodyThatDoesNotParseIsLoggedAndAnswered) {
  test::log_capture_t log;
  const auto r = call(confighttp::setTallowfenAudio, "POST", "{\"source\":");
  ASSERT_EQ(r.status, 400u);
  EXPECT_NE(error_of(r).find("parse error"), std::string::npos) << r.body;
  EXPECT_TRUE(log.contains("SetTallowfenAudio: " + error_of(r)));
}

TEST_F(audio_coach_routes, AnEmptyAudioBodyChangesAndWritesNothing) {
  const auto r = call(confighttp::setTallowfenAudio, "POST", "{}");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["source"], "auto");
  EXPECT_FALSE(std::filesystem::exists(conf));
}

// Every field at its limit: each is set and written as the file's reader takes it back.
TEST_F(audio_coach_routes, AudioAppliesAndWritesEachFieldItWasGiven) {
  const auto excluded = names(64);
  const std::string device(128, 'd');
  const json body{{"source", "exclude"},
                  {"app", ""},
                  {"exclude", excluded},
                  {"owner_mic", false},
                  {"mic_device", device}};
  const auto r = call(confighttp::setTallowfenAudio, "POST", body.dump());
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto reply = r.json();
  EXPECT_EQ(reply["source"], "exclude");
  EXPECT_EQ(reply["app"], "");
  EXPECT_EQ(reply["exclude"], json(excluded));
  EXPECT_EQ(reply["mic"]["enabled"], false);
  EXPECT_EQ(reply["mic"]["mic_device"], device);

  const auto snapshot = config::audio_snapshot();
  EXPECT_EQ(snapshot.audio_source, "exclude");
  EXPECT_EQ(snapshot.audio_exclude_apps, excluded);
  EXPECT_FALSE(config::owner_mic_enabled());

  std::string list = "[";
  for (std::size_t i = 0; i < excluded.size(); ++i) {
    list += (i ? ", " : "") + excluded[i];
  }
  list += "]";
  const auto text = file_text();
  EXPECT_NE(text.find("audio_source = exclude\n"), std::string::npos) << text;
  EXPECT_NE(text.find("audio_exclude_apps = " + list + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("owner_mic = disabled\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mic_device = " + device + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("audio_source_app"), std::string::npos) << text;

  // Only what the next body names is written again.
  std::filesystem::remove(conf);
  ASSERT_EQ(call(confighttp::setTallowfenAudio, "POST", R"({"owner_mic": true})").status, 200u);
  EXPECT_EQ(file_text(), "owner_mic = enabled\n");
  EXPECT_TRUE(config::owner_mic_enabled());
}

// The plan and the audio JSON read the choice while the local API rewrites it.
TEST_F(audio_coach_routes, ReadersTakeTheChoiceWhileItIsRewritten) {
  std::atomic<bool> done{false};
  std::thread reader{[&] {
    while (!done) {
      (void)audio_source::current_plan();
      (void)config::owner_mic_enabled();
    }
  }};
  for (int i = 0; i < 20; ++i) {
    const json body{{"source", i % 2 ? "exclude" : "app"},
                    {"app", "run" + std::to_string(i) + ".exe"},
                    {"exclude", names(static_cast<std::size_t>(i % 7))},
                    {"owner_mic", i % 2 == 0}};
    ASSERT_EQ(call(confighttp::setTallowfenAudio, "POST", body.dump()).status, 200u);
  }
  done = true;
  reader.join();
  EXPECT_EQ(config::audio_snapshot().audio_source_app, "run19.exe");
}

TEST_F(audio_coach_routes, CoachReadsItsSixKeys) {
  const auto r = call(confighttp::getTallowfenCoach, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"mode", "draw"},
                            {"host_screen", true},
                            {"ink_hold_ms", 4000},
                            {"host_screen_supported", false},
                            {"drawing", false},
                            {"marking", false}}));
}

TEST_F(audio_coach_routes, AnEmptyCoachBodyStillWritesTheThreeOptions) {
  const auto r = call(confighttp::setTallowfenCoach, "POST", "{}");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_FALSE(r.json().contains("status"));
  EXPECT_EQ(file_text(),
            "coach_mode = draw\ncoach_host_screen = enabled\ncoach_ink_hold_ms = 4000\n");
}

TEST_F(audio_coach_routes, CoachRefusesABadFieldAndChangesNothing) {
  const struct {
    std::string body;
    std::string error; // empty: the JSON library's own text
  } cases[] = {
      {"[]", "Expected an object"},
      {"{", ""},
      {R"({"mode": "Draw"})", mode_message},
      {R"({"mode": 2})", mode_message},
      {R"({"mode": "point", "host_screen": "true"})", host_screen_message},
      {R"({"host_screen": 1})", host_screen_message},
      {R"({"ink_hold_ms": 3000})", hold_message},
      {R"({"ink_hold_ms": 2000.5})", hold_message},
      {R"({"ink_hold_ms": 2000.0})", hold_message},
      {R"({"ink_hold_ms": -2000})", hold_message},
      {R"({"ink_hold_ms": "2000"})", hold_message},
      // 2^32 + 2000 must not wrap onto 2000.
      {R"({"ink_hold_ms": 4294969296})", hold_message},
      {R"({"mode": "off", "ink_hold_ms": 1})", hold_message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    test::log_capture_t log;
    const auto r = call(confighttp::setTallowfenCoach, "POST", c.body);
    ASSERT_EQ(r.status, 400u) << r.body;
    if (c.error.empty()) {
      EXPECT_TRUE(log.contains("SetTallowfenCoach: " + error_of(r)));
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
    EXPECT_EQ(coach::settings(), coach::settings_t{});
    EXPECT_FALSE(std::filesystem::exists(conf));
  }
}

TEST_F(audio_coach_routes, CoachTakesItsSettingsAndWritesThem) {
  auto r = call(confighttp::setTallowfenCoach, "POST", R"({"ink_hold_ms": 0})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["ink_hold_ms"], 0);

  r = call(confighttp::setTallowfenCoach, "POST",
           R"({"mode": "point", "host_screen": false, "ink_hold_ms": 8000})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["mode"], "point");
  EXPECT_EQ(r.json()["host_screen"], false);
  EXPECT_EQ(r.json()["ink_hold_ms"], 8000);
  EXPECT_EQ(coach::settings(), (coach::settings_t{coach::mode_e::point, false, 8000}));
  const auto options = config::coach_options();
  EXPECT_EQ(options.mode, "point");
  EXPECT_FALSE(options.host_screen);
  EXPECT_EQ(options.ink_hold_ms, 8000);
  EXPECT_EQ(file_text(),
            "coach_mode = point\ncoach_host_screen = disabled\ncoach_ink_hold_ms = 8000\n");
}

TEST_F(audio_coach_routes, DrawRefusesAnythingButABooleanOn) {
  for (const std::string body : {R"({"on": "yes"})", "[]", "{}", R"({"on": null})", "true"}) {
    SCOPED_TRACE(body);
    const auto r = call(confighttp::setTallowfenCoachDraw, "POST", body);
    ASSERT_EQ(r.status, 400u);
    EXPECT_EQ(error_of(r), draw_message);
  }
  // A body that does not parse is answered with the parser's words and not logged.
  test::log_capture_t log;
  const auto r = call(confighttp::setTallowfenCoachDraw, "POST", "{\"on\": tru");
  ASSERT_EQ(r.status, 400u);
  EXPECT_NE(error_of(r), draw_message);
  EXPECT_FALSE(log.contains(error_of(r)));
}

TEST_F(audio_coach_routes, DrawStartsOnlyWhereTheHostScreenCanShowMarks) {
  // Without an overlay nothing can start.
  auto r = call(confighttp::setTallowfenCoachDraw, "POST", R"({"on": true})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["drawing"], false);

  auto overlay = coach_test::start_with_fake_overlay();
  ASSERT_TRUE(coach::status().host_screen_supported);
  ASSERT_EQ(call(confighttp::setTallowfenCoach, "POST", R"({"mode": "off"})").status, 200u);
  r = call(confighttp::setTallowfenCoachDraw, "POST", R"({"on": true})");
  EXPECT_EQ(r.json()["drawing"], false);

  ASSERT_EQ(call(confighttp::setTallowfenCoach, "POST", R"({"mode": "draw"})").status, 200u);
  r = call(confighttp::setTallowfenCoachDraw, "POST", R"({"on": true})");
  EXPECT_EQ(r.json()["drawing"], true);
  EXPECT_EQ(r.json()["host_screen_supported"], true);

  // Taking the host screen away ends the drawing.
  r = call(confighttp::setTallowfenCoach, "POST", R"({"host_screen": false})");
  EXPECT_EQ(r.json()["drawing"], false);
  EXPECT_FALSE(overlay->calls_now().empty());
  EXPECT_EQ(overlay->calls_now().back(), "draw off");
}

// Nesting deeper than any JSON body may go is no reason to refuse a route that reads none.
TEST_F(audio_coach_routes, ClearTakesAnyBodyOrNoneAndNoContentType) {
  for (const auto& body : {std::string{}, std::string{"not json"}, std::string(300, '[')}) {
    SCOPED_TRACE(body);
    const auto r = call(confighttp::clearTallowfenCoach, "POST", body, app_headers(false));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json().size(), 6u);
    EXPECT_EQ(r.json()["mode"], "draw");
  }
}

TEST_F(audio_coach_routes, ClearTakesTheHostsMarksOffItsScreen) {
  auto overlay = coach_test::start_with_fake_overlay();
  ASSERT_EQ(call(confighttp::setTallowfenCoachDraw, "POST", R"({"on": true})").json()["drawing"],
            true);
  platf::coach_draw_event_t stroke;
  stroke.stroke = 3;
  stroke.begin = true;
  stroke.end = true;
  stroke.points = {{100.0, 100.0}, {200.0, 150.0}};
  overlay->report(stroke);
  ASSERT_TRUE(overlay->wait([](const coach_test::overlay_record_t& r) {
    return !r.shown.empty() && r.shown.back().strokes.size() == 1;
  }));

  const auto r = call(confighttp::clearTallowfenCoach, "POST", "", app_headers(false));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_TRUE(overlay->wait([](const coach_test::overlay_record_t& r) {
    return !r.shown.empty() && coach_test::empty_scene(r.shown.back());
  }));
}

// The preamble's order: the content type before the caller, the CSRF token after it.
TEST_F(audio_coach_routes, ChangesCheckContentTypeThenCallerThenCsrf) {
  const confighttp::route_handler_t typed[] = {confighttp::setTallowfenAudio,
                                               confighttp::setTallowfenCoach,
                                               confighttp::setTallowfenCoachDraw};
  const http_server::fields_t untyped_stranger{};
  const http_server::fields_t foreign_origin{{"Authorization", test::basic("admin:s3cret:pass")},
                                             {"Content-Type", "application/json; charset=utf-8"},
                                             {"Origin", "https://elsewhere.example"}};
  for (const auto& handler : typed) {
    auto r = call(handler, "POST", R"({"on": true})", untyped_stranger);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(error_of(r), "Content type not provided");
    r = call(handler, "POST", R"({"on": true})",
             http_server::fields_t{{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 401u);
    r = call(handler, "POST", R"({"on": true})", foreign_origin);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(error_of(r), "Missing CSRF token");
  }
  auto r = call(confighttp::clearTallowfenCoach, "POST", "", untyped_stranger);
  EXPECT_EQ(r.status, 401u);
  r = call(confighttp::clearTallowfenCoach, "POST", "", foreign_origin);
  EXPECT_EQ(error_of(r), "Missing CSRF token");
  EXPECT_EQ(call(confighttp::getTallowfenCoach, "GET", "", untyped_stranger).status, 401u);
  EXPECT_EQ(call(confighttp::getTallowfenAudio, "GET", "", untyped_stranger).status, 401u);
}

} // namespace
