// The live-feature routes called directly, as the desktop app calls them: the checks of each
// body field, the replies of the rewind service's answers, a clip's life from the list to its
// deletion, a viewer's pending clip request, and the capture-exclusion route's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "localapi/confighttp_live.h"
#include "localapi/tests/confighttp_test_support.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_viewers.h"
#include "rewind_service/tests/clip_fixture.h"
#include "rewind_service/tests/viewer_fixture.h"

using nlohmann::json;
using rewind_track::save_error_e;

namespace {

struct caller_t {
  test::api_env_t env;

  http_server::fields_t app_headers(bool json_body = true) const {
    http_server::fields_t h{{"X-Tallowfen-App-Token", env.token}};
    if (json_body) {
      h.emplace_back("Content-Type", "application/json");
    }
    return h;
  }

  // Calls a handler as the desktop app would, or with the given headers; id is capture 1.
  test::reply_t call(confighttp::route_handler_t handler, std::string method, std::string body = {},
                     std::string id = {},
                     std::optional<http_server::fields_t> headers = std::nullopt,
                     std::string query = {}) {
    test::call_t c;
    auto req = test::request(method, "/api/tallowfen", "127.0.0.1",
                             headers ? *headers : app_headers(!body.empty()), query, body);
    req->path_match = {"/api/tallowfen"};
    if (!id.empty()) {
      req->path_match.push_back(id);
    }
    handler(c.response, req);
    return *c.reply;
  }
};

// What ffprobe says of the streams in the file: one codec name a line.
std::string probe_codecs(const std::filesystem::path& file) {
  const auto command =
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file.string() + "' 2>&1";
  std::string out;
  if (auto* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      out += buffer;
    }
    ::pclose(pipe);
  }
  return out;
}

std::string error_of(const test::reply_t& r) {
  return r.json().value("error", std::string{});
}

const std::string unknown_clip(32, 'a');

class live_clip_routes : public rewind_test::clip_test_t, public caller_t {};

TEST_F(live_clip_routes, AClipIsTakenListedDownloadedHeldAndDeletedOnce) {
  record_seconds(12);
  auto r = call(confighttp::takeTallowfenClip, "POST", "{}");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto taken = r.json();
  const auto id = taken.at("id").get<std::string>();
  EXPECT_EQ(taken["status"], true);
  EXPECT_EQ(taken["clip"]["id"], id);
  for (const char* key : {"duration_ms", "width", "height", "fragment_ms", "cuts_ms"}) {
    EXPECT_EQ(taken[key], taken["clip"][key]) << key;
  }
  EXPECT_EQ(taken["width"], 64);

  r = call(confighttp::getTallowfenClips, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  ASSERT_EQ(r.json()["clips"].size(), 1u) << r.body;
  EXPECT_EQ(r.json()["clips"][0]["id"], id);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");

  // The preview needs no saving; the whole file, then ranges of it that join to the same bytes.
  r = call(confighttp::getTallowfenClipMp4, "GET", {}, id, std::nullopt, "preview=1");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto whole = r.body;
  ASSERT_GT(whole.size(), 200u);
  EXPECT_EQ(whole.substr(4, 4), "ftyp");
  EXPECT_EQ(r.header("Content-Type"), "video/mp4");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none';");
  EXPECT_FALSE(r.header("Content-Range"));
  const auto size = std::to_string(whole.size());
  auto ranged = [&](const std::string& range) {
    return call(confighttp::getTallowfenClipMp4, "GET", {}, id,
                http_server::fields_t{{"X-Tallowfen-App-Token", env.token}, {"range", range}},
                "preview=1");
  };
  r = ranged("bytes=0-99");
  EXPECT_EQ(r.status, 206u);
  EXPECT_EQ(r.header("Content-Range"), "bytes 0-99/" + size);
  const auto head = r.body;
  r = ranged("bytes=100-");
  EXPECT_EQ(r.status, 206u);
  EXPECT_EQ(head + r.body, whole);
  const auto file = env.home / "joined.mp4";
  std::ofstream{file, std::ios::binary} << head << r.body;
  EXPECT_EQ(probe_codecs(file), "h264\naac\n");
  for (const auto& bad : {"bytes=" + size + "-", std::string{"bytes=5-4"},
                          std::string{"bytes=0-1,4-5"}, std::string{"items=0-1"}}) {
    r = ranged(bad);
    EXPECT_EQ(r.status, 416u) << bad;
    EXPECT_EQ(r.header("Content-Range"), "bytes */" + size) << bad;
    EXPECT_TRUE(r.body.empty());
  }
  // "preview" counts only as exactly 1; a download needs saving to this computer on.
  for (const char* query : {"", "preview=true"}) {
    r = call(confighttp::getTallowfenClipMp4, "GET", {}, id, std::nullopt, query);
    EXPECT_EQ(r.status, 409u) << query;
    EXPECT_EQ(error_of(r), "Saving clips to this computer is off");
  }
  {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    s.settings.save_local = true;
  }
  r = call(confighttp::getTallowfenClipMp4, "GET", {}, id);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, whole);

  r = call(confighttp::holdTallowfenClip, "POST", R"({"enabled":true})", id);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["clip"]["id"], id);
  EXPECT_EQ(r.json()["clip"]["held"], true) << r.body;
  r = call(confighttp::holdTallowfenClip, "POST", R"({"enabled":false})", id);
  EXPECT_EQ(r.json()["clip"]["held"], false) << r.body;

  // A cut outside the clip is the caller's fault; the service's words come back.
  r = call(confighttp::trimTallowfenClip, "POST", R"({"start_ms":5000,"end_ms":1000})", id);
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(error_of(r), "start_ms and end_ms must lie in the clip, start before end");
  // A cut at key frames (one each second here) is a new clip of its own beside the source.
  r = call(confighttp::trimTallowfenClip, "POST",
           R"({"start_ms":2000,"end_ms":6000,"title":"Close call"})", id);
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto cut = r.json();
  EXPECT_EQ(cut["status"], true);
  EXPECT_EQ(cut["duration_ms"], 4000) << r.body;
  const auto cut_id = cut.value("id", std::string{});
  ASSERT_EQ(cut_id.size(), 32u) << r.body;
  EXPECT_NE(cut_id, id);
  EXPECT_EQ(call(confighttp::getTallowfenClips, "GET").json()["clips"].size(), 2u);
  r = call(confighttp::getTallowfenClipMp4, "GET", {}, cut_id);
  ASSERT_EQ(r.status, 200u);
  const auto cut_file = env.home / "cut.mp4";
  std::ofstream{cut_file, std::ios::binary} << r.body;
  EXPECT_EQ(probe_codecs(cut_file), "h264\naac\n");
  EXPECT_EQ(call(confighttp::deleteTallowfenClip, "DELETE", {}, cut_id).status, 204u);

  const std::string file_error = "'file' must be the full path of the saved .mp4";
  for (const char* body : {R"({})", R"({"file":5})", R"(["/tmp/a.mp4"])"}) {
    r = call(confighttp::saveTallowfenClip, "POST", body, id);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(error_of(r), file_error) << body;
  }
  r = call(confighttp::saveTallowfenClip, "POST", R"({"file":"clip.mp4"})", id);
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_of(r), "file must be the full path of the saved .mp4");
  r = call(confighttp::saveTallowfenClip, "POST", R"({"file":"/home/me/Clips/one.mp4"})", id);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["clip"]["id"], id);
  EXPECT_EQ(r.json()["status"], true);
  // Saved and not held: its memory is gone, and the download says so.
  r = call(confighttp::getTallowfenClipMp4, "GET", {}, id);
  EXPECT_EQ(r.status, 410u) << r.body;
  EXPECT_EQ(r.json()["status"], false);
  EXPECT_EQ(r.json()["status_code"], 410);

  r = call(confighttp::deleteTallowfenClip, "DELETE", {}, id);
  EXPECT_EQ(r.status, 204u);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(r.headers.empty());
  r = call(confighttp::deleteTallowfenClip, "DELETE", {}, id);
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.json(), json({{"error", "No such clip"}, {"status_code", 404}}));

  r = call(confighttp::holdTallowfenClip, "POST", R"({"enabled":true})", id);
  EXPECT_EQ(r.status, 409u) << r.body;
  EXPECT_EQ(r.json(), json({{"error", "No such clip"}, {"status", false}, {"status_code", 409}}));
  r = call(confighttp::trimTallowfenClip, "POST", R"({"start_ms":0,"end_ms":1000})", id);
  EXPECT_EQ(r.status, 404u) << r.body;
  EXPECT_EQ(r.json().contains("status"), false);
  EXPECT_EQ(call(confighttp::getTallowfenClipMp4, "GET", {}, id).status, 404u);
  EXPECT_EQ(call(confighttp::getTallowfenClips, "GET").json()["clips"], json::array());
}

TEST_F(live_clip_routes, TheLengthOfATakeIsCheckedBeforeTheRecording) {
  const struct {
    const char* body;
    std::string error; // empty: the JSON library's own text
  } cases[] = {
      {R"({"seconds":9})", "'seconds' must be 10-60"},
      {R"({"seconds":61})", "'seconds' must be 10-60"},
      {R"({"seconds":-5})", "'seconds' must be 10-60"},
      // Not a 10-second clip by wrapping around.
      {R"({"seconds":4294967306})", ""},
      {R"({"seconds":1e300})", ""},
      {R"({"seconds":"30"})", ""},
      {R"([30])", ""},
      // Well formed, but nothing is recorded.
      {R"({"seconds":10})", "Nothing recorded yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = call(confighttp::takeTallowfenClip, "POST", c.body);
    EXPECT_EQ(r.status, 400u) << r.body;
    if (c.error.empty()) {
      EXPECT_TRUE(error_of(r).starts_with("[json.exception.")) << r.body;
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
}

// A take with "cloud_clip" is for a cloud clip part, whatever the member's type; the share of
// a clip in memory reads its members strictly.
TEST_F(live_clip_routes, CloudClipPartsAreTakenAndSharedThroughTheCloudPath) {
  // A cloud take would start the worker, whose ticks race the test's clock; each part is made
  // by the call itself.
  const bool worker_was_started = rewind_track::service().worker_started.exchange(true);
  record_seconds(12);
  std::string error;
  const auto clip = rewind_track::take_clip(10, error);
  ASSERT_TRUE(clip) << error;
  const auto clip_id = clip->at("id").get<std::string>();
  const std::string bad_key = "cloud_clip must be a clip id and part_index 0-4";
  const struct {
    confighttp::route_handler_t handler;
    const char* body;
    std::string error; // empty: the JSON library's own text
  } cases[] = {
      {confighttp::takeTallowfenClip, R"({"cloud_clip":5})", bad_key},
      {confighttp::takeTallowfenClip, R"({"cloud_clip":"abcdefgh2345","part_index":5})", bad_key},
      {confighttp::takeTallowfenClip, R"({"cloud_clip":"abcdefgh2345","seconds":9})",
       "'seconds' must be 10-60"},
      {confighttp::takeTallowfenClip, R"({"cloud_clip":"abcdefgh2345","part_index":"1"})", ""},
      {confighttp::takeTallowfenClip, R"({"cloud_clip":"abcdefgh2345","account":7})",
       "Clip links need the Kestrove link online"},
      {confighttp::shareTallowfenClip, R"({"cloud_clip":5})", ""},
      {confighttp::shareTallowfenClip, R"({"cloud_clip":"abcdefgh2345","account":[]})", ""},
      {confighttp::shareTallowfenClip, R"({"part_index":4294967296})", ""},
      {confighttp::shareTallowfenClip, R"({})", bad_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = call(c.handler, "POST", c.body, clip_id);
    EXPECT_EQ(r.status, 400u) << r.body;
    if (c.error.empty()) {
      EXPECT_TRUE(error_of(r).starts_with("[json.exception.")) << r.body;
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
  {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    s.cloud_possible = true;
  }
  auto r = call(confighttp::takeTallowfenClip, "POST",
                R"({"cloud_clip":"abcdefgh2345","part_index":1,"seconds":10})");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto doc = r.json();
  EXPECT_EQ(doc["status"], true);
  EXPECT_EQ(doc["cloud"]["clip"], "abcdefgh2345");
  EXPECT_EQ(doc["cloud"]["part"], 1);
  ASSERT_TRUE(doc["request"].is_string()) << r.body;
  EXPECT_EQ(doc["request"], doc["cloud"]["request"]);
  r = call(confighttp::shareTallowfenClip, "POST",
           R"({"cloud_clip":"abcdefgh2345","part_index":1})", clip_id);
  EXPECT_EQ(r.status, 400u);
  // Sharing a clip in memory asks the link itself, which is not online here.
  EXPECT_EQ(error_of(r), "Clip links need the Kestrove link online");
  rewind_track::service().worker_started = worker_was_started;
}

TEST_F(live_clip_routes, BodyFieldsOfTheWrongTypeAreRefusedNamingTheField) {
  const std::string hold = "'enabled' must be a boolean";
  const std::string trim = "'start_ms' and 'end_ms' must be integers and 'title' a string";
  const struct {
    confighttp::route_handler_t handler;
    const char* body;
    std::string error; // empty: the JSON library's own text
  } cases[] = {
      {confighttp::setTallowfenRecording, R"({"enabled":"yes"})", hold},
      {confighttp::setTallowfenRecording, R"({})", hold},
      {confighttp::setTallowfenRecording, R"([true])", hold},
      {confighttp::setTallowfenRecording, R"({"enabled":)", ""},
      {confighttp::holdTallowfenClip, R"({"enabled":1})", hold},
      {confighttp::trimTallowfenClip, R"({"start_ms":1.5,"end_ms":2000})", trim},
      {confighttp::trimTallowfenClip, R"({"start_ms":0})", trim},
      {confighttp::trimTallowfenClip, R"({"start_ms":"0","end_ms":2000})", trim},
      {confighttp::trimTallowfenClip, R"({"start_ms":0,"end_ms":18446744073709551615})", trim},
      {confighttp::trimTallowfenClip, R"({"start_ms":0,"end_ms":2000,"title":5})", trim},
      {confighttp::trimTallowfenClip, R"({"start_ms":0,"end_ms":2000,"title":null})", trim},
      {confighttp::answerTallowfenClipRequest, R"({"allow":"true"})", "'allow' must be a boolean"},
      {confighttp::answerTallowfenClipRequest, R"({"allow":true,"always":1})",
       "'always' must be a boolean"},
      {confighttp::answerTallowfenClipRequest, R"({"allow":false,"sound":null})",
       "'sound' must be a boolean"},
      {confighttp::answerTallowfenClipRequest, "not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = call(c.handler, "POST", c.body, unknown_clip);
    ASSERT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(r.json()["status"], false);
    if (c.error.empty()) {
      EXPECT_TRUE(error_of(r).starts_with("[json.exception.parse_error")) << r.body;
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
  // A well-formed answer for a request that does not exist.
  const auto r = call(confighttp::answerTallowfenClipRequest, "POST",
                      R"({"allow":true,"always":true,"sound":false})", std::string(16, 'a'));
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(error_of(r), "No such clip request");
  EXPECT_EQ(call(confighttp::getTallowfenClipPreview, "GET", {}, std::string(16, 'a')).status,
            404u);
}

TEST_F(live_clip_routes, RewindStatusSettingsAndClear) {
  auto r = call(confighttp::getTallowfenRewind, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  r = call(confighttp::setTallowfenRewind, "POST", "[1]");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_of(r), "Expected an object");
  r = call(confighttp::getTallowfenRecording, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);

  record_seconds(3);
  // No content type and no body: clearing takes neither.
  r = call(confighttp::clearTallowfenRewind, "POST", {}, {}, app_headers(false));
  EXPECT_EQ(r.status, 204u) << r.body;
  std::string error;
  EXPECT_FALSE(rewind_track::take_clip(10, error)) << "the recording is empty after clearing";
}

// Each check answers for itself and ends the handler: the content type before anything else,
// then who the caller is, then the CSRF token.
TEST_F(live_clip_routes, ContentTypeComesBeforeAuthenticationAndCsrfAfter) {
  const auto body = std::string{R"({"enabled":true})"};
  auto r = call(confighttp::holdTallowfenClip, "POST", body, unknown_clip,
                http_server::fields_t{{"Content-Type", "text/plain"}});
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_of(r), "Content type mismatch");
  r = call(confighttp::holdTallowfenClip, "POST", body, unknown_clip, http_server::fields_t{});
  EXPECT_EQ(error_of(r), "Content type not provided");
  r = call(confighttp::holdTallowfenClip, "POST", body, unknown_clip,
           http_server::fields_t{{"Content-Type", "application/json; charset=utf-8"}});
  EXPECT_EQ(r.status, 401u) << r.body;
  EXPECT_TRUE(r.header("WWW-Authenticate"));

  // With the web login, a foreign origin needs the token the API issued.
  const http_server::fields_t login{{"Authorization", test::basic("admin:s3cret:pass")},
                                    {"Content-Type", "application/json"},
                                    {"Origin", "https://elsewhere.example"}};
  r = call(confighttp::holdTallowfenClip, "POST", body, unknown_clip, login);
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_of(r), "Missing CSRF token");
  r = call(confighttp::deleteTallowfenClip, "DELETE", {}, unknown_clip, login);
  EXPECT_EQ(error_of(r), "Missing CSRF token");
  auto with_token = login;
  with_token.emplace_back("X-CSRF-Token", confighttp::generate_csrf_token("admin"));
  r = call(confighttp::holdTallowfenClip, "POST", body, unknown_clip, with_token);
  EXPECT_EQ(r.status, 409u) << r.body;
  r = call(confighttp::deleteTallowfenClip, "DELETE", {}, unknown_clip, with_token);
  EXPECT_EQ(r.status, 404u) << r.body;
  // Reading needs the login only.
  r = call(confighttp::getTallowfenClips, "GET", {}, {},
           http_server::fields_t{{"Authorization", test::basic("admin:s3cret:pass")}});
  EXPECT_EQ(r.status, 200u) << r.body;
}

TEST(live_replies, SaveErrorsMapToTheirStatus) {
  const struct {
    save_error_e code;
    unsigned status;
    json body;
  } cases[] = {
      {save_error_e::none, 400, {{"error", "m"}, {"status", false}, {"status_code", 400}}},
      {save_error_e::not_found, 404, {{"error", "m"}, {"status_code", 404}}},
      {save_error_e::refused, 409, {{"error", "m"}, {"status", false}, {"status_code", 409}}},
      {save_error_e::released, 410, {{"error", "m"}, {"status", false}, {"status_code", 410}}},
      {save_error_e::invalid, 400, {{"error", "m"}, {"status", false}, {"status_code", 400}}},
  };
  for (const auto& c : cases) {
    test::call_t call;
    confighttp::clip_save_error(call.response, c.code, "m");
    EXPECT_EQ(call.reply->status, c.status);
    EXPECT_EQ(call.reply->json(), c.body);
    EXPECT_EQ(call.reply->header("Content-Type"), "application/json");
    EXPECT_EQ(call.reply->header("Content-Security-Policy"), "frame-ancestors 'none';");
  }
  test::call_t call;
  confighttp::send_status_response(call.response, json{{"status", "old"}, {"a", 1}});
  EXPECT_EQ(call.reply->status, 200u);
  EXPECT_EQ(call.reply->body, R"({"a":1,"status":true})");
}

class live_clip_request_routes : public rewind_test::viewer_fixture_t, public caller_t {
protected:
  std::string pending_request() {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    return s.requests.size() == 1 ? s.requests.begin()->second.id : std::string{};
  }
};

TEST_F(live_clip_request_routes, APendingRequestIsPreviewedAndAnsweredOnce) {
  record_main();
  auto guest = rewind_test::browser("b-guest", "guest");
  auto log = attach(guest);
  rewind_test::clip_ask_t ask;
  ask.tag = 3;
  ask.epoch = epoch();
  ask.start_us = main_start_us;
  ask.end_us = main_end_us;
  send(guest.id, rewind_test::clip_request(ask));
  const auto id = pending_request();
  ASSERT_EQ(id.size(), 16u);

  auto r = call(confighttp::getTallowfenClipPreview, "GET", {}, id);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "video/mp4");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  ASSERT_GT(r.body.size(), 8u);
  EXPECT_EQ(r.body.substr(4, 4), "ftyp");

  r = call(confighttp::answerTallowfenClipRequest, "POST", R"({"allow":false})", id);
  EXPECT_EQ(r.status, 204u) << r.body;
  EXPECT_TRUE(r.body.empty());
  r = call(confighttp::answerTallowfenClipRequest, "POST", R"({"allow":true})", id);
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(error_of(r), "No such clip request");
  EXPECT_EQ(call(confighttp::getTallowfenClipPreview, "GET", {}, id).status, 404u);
}

class live_capture_exclusion : public ::testing::Test, public caller_t {};

TEST_F(live_capture_exclusion, OnlyTheAppsTokenOpensItAndTheWindowListIsChecked) {
  // The web login is not enough, and no login challenge is offered.
  for (const auto& headers :
       {http_server::fields_t{{"Authorization", test::basic("admin:s3cret:pass")}},
        http_server::fields_t{}}) {
    const auto r = call(confighttp::tallowfenCaptureExclusion, "GET", {}, {}, headers);
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(r.json(),
              json({{"error", "App token required"}, {"status", false}, {"status_code", 401}}));
    EXPECT_FALSE(r.header("WWW-Authenticate"));
  }
  auto r = call(confighttp::tallowfenCaptureExclusion, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto doc = r.json();
  EXPECT_EQ(doc["status"], true);
  for (const char* key : {"windows", "excluded", "intact", "reason"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }

  std::string seventeen = "[";
  for (int i = 1; i <= 17; ++i) {
    seventeen += std::to_string(i) + (i < 17 ? "," : "]");
  }
  for (const auto& windows : std::vector<std::string>{
           seventeen, std::string{"[0]"}, std::string{"[-1]"}, std::string{"[1.5]"},
           std::string{R"(["1"])"}, std::string{"[4294967296]"}, std::string{"3"}}) {
    SCOPED_TRACE(windows);
    r = call(confighttp::tallowfenCaptureExclusion, "POST", R"({"windows":)" + windows + "}");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(error_of(r), "windows must list up to 16 window numbers");
  }
  for (const auto& body : std::vector<std::string>{"not json", "[]", std::string(5000, '[')}) {
    r = call(confighttp::tallowfenCaptureExclusion, "POST", body);
    EXPECT_EQ(error_of(r), "windows must list up to 16 window numbers");
  }
  r = call(
      confighttp::tallowfenCaptureExclusion, "POST", R"({"windows":[1]})", {},
      http_server::fields_t{{"X-Tallowfen-App-Token", env.token}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(error_of(r), "Content type mismatch");
  // An empty list is a list: nothing is left out any more.
  r = call(confighttp::tallowfenCaptureExclusion, "POST", R"({"windows":[]})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["windows"], json::array());
  EXPECT_EQ(r.json()["status"], true);
}

TEST_F(live_capture_exclusion, TheBodyGateDecidesLiveRoutesFromTheHead) {
  const struct {
    const char* method;
    const char* path;
    http_server::fields_t headers;
    std::optional<bool> decided;
    unsigned status;
    const char* error;
  } cases[] = {
      {"POST", "/api/tallowfen/capture-exclusion", {}, false, 401, "App token required"},
      {"POST",
       "/api/tallowfen/capture-exclusion",
       {{"Authorization", test::basic("admin:s3cret:pass")}},
       false,
       401,
       "App token required"},
      {"POST",
       "/api/tallowfen/capture-exclusion",
       {{"X-Tallowfen-App-Token", env.token}},
       true,
       0,
       ""},
      {"POST",
       "/api/tallowfen/clips",
       {{"Content-Type", "text/plain"}},
       false,
       400,
       "Content type mismatch"},
      {"POST", "/api/tallowfen/clips", {}, false, 400, "Content type not provided"},
      {"POST", "/api/tallowfen/clips", {{"Content-Type", "application/json"}}, std::nullopt, 0, ""},
      {"POST", "/api/tallowfen/rewind/clear", {}, std::nullopt, 0, ""},
      {"POST", "/api/config", {}, std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.path} + " " + std::to_string(c.headers.size()));
    test::call_t call;
    const auto head = test::request(c.method, c.path, "127.0.0.1", c.headers);
    EXPECT_EQ(confighttp::admit_live_body(call.response, head), c.decided);
    EXPECT_EQ(call.reply->status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(error_of(*call.reply), c.error);
    }
  }
}

} // namespace
