// The player clip routes over real sockets: curl with a paired client certificate fetches,
// ranges, trims and deletes clips kept in the rewind service's memory, taken over H.264
// pictures recorded into the ring.
#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "gamestream/tests/nvhttp_client_test_support.h"
#include "gamestream/nvhttp_internal.h"
#include "guest/player_link.h"
#include "rewind/rewind_locked.h"
#include "rewind/rewind_mp4_h264.h"
#include "rewind_service/rewind_clip_export.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_service_state.h"
#include "testing/encode_support.h"
#include "testing/kept_creds.h"

namespace {

// Three seconds of 64x48 pictures at 10 a second, a key frame each second.
const std::vector<std::vector<std::uint8_t>>& recorded_pictures() {
  static const auto frames = test::encode({.encoder = "libx264",
                                           .width = 64,
                                           .height = 48,
                                           .frames = 40,
                                           .gop_size = 10,
                                           .options = {{"preset", "ultrafast"}}});
  return frames;
}

class nvhttp_clips : public nvtest::https_service_fixture_t {
protected:
  void SetUp() override {
    https_service_fixture_t::SetUp();
    owner_ = make_client("owner");
    other_ = make_client("other");
    auto& s = rewind_track::service();
    {
      std::lock_guard lock{s.mutex};
      s.settings = {};
      s.settings_loaded = true;
      s.clips.clear();
      s.ring.clear();
      const auto& frames = recorded_pictures();
      for (std::size_t i = 0; i < frames.size(); ++i) {
        bool key = false;
        for (auto nal : rewind_mp4::split_annexb(frames[i])) {
          key = key || (!nal.empty() && (nal[0] & 0x1f) == 5);
        }
        ASSERT_TRUE(
            s.ring.add_video(0, 1'000'000 + i * 100'000, frames[i], key, s.epoch, s.size_generation));
      }
    }
    std::string error;
    const auto json = rewind_track::take_clip(10, error);
    ASSERT_TRUE(json) << error;
    clip_id_ = (*json)["id"].get<std::string>();
    std::lock_guard lock{s.mutex};
    clip_ = s.clips.back();
    clip_->requester = "player:" + digest_of(owner_);
    file_.assign(reinterpret_cast<const char*>(clip_->mp4.data), clip_->mp4.size);
    ASSERT_GT(file_.size(), 200u);
  }
  void TearDown() override {
    auto& s = rewind_track::service();
    {
      std::lock_guard lock{s.mutex};
      s.clips.clear();
      s.ring.clear();
    }
    clip_.reset();
    https_service_fixture_t::TearDown();
  }

  bool clip_listed() {
    auto& s = rewind_track::service();
    std::lock_guard lock{s.mutex};
    return std::any_of(s.clips.begin(), s.clips.end(),
                       [&](const auto& clip) { return clip->id == clip_id_; });
  }

  // The certificate digest computed by the openssl program, independent of the engine.
  std::string digest_of(const nvtest::client_identity_t& client) {
    auto out = nvtest::run("openssl x509 -in '" + client.cert_file +
                           "' -outform DER | sha256sum | cut -d' ' -f1");
    EXPECT_EQ(out.status, 0);
    return out.output.substr(0, 64);
  }

  std::string clip_url(const std::string& suffix = ".mp4") const {
    return https_url("/tallowfen/clips/" + clip_id_ + suffix);
  }

  nlohmann::json json_of(const nvtest::http_reply_t& reply) {
    return nlohmann::json::parse(reply.body, nullptr, false);
  }

  nvtest::client_identity_t owner_, other_;
  std::string clip_id_;
  std::shared_ptr<rewind_track::clip_t> clip_;
  std::string file_;
};

TEST_F(nvhttp_clips, owner_fetches_whole_file_and_byte_ranges) {
  const auto total = file_.size();
  const auto t = std::to_string(total);
  struct case_t {
    std::string range;
    int code;
    std::size_t first, last;
  };
  const case_t cases[] = {
      {"", 200, 0, total - 1},
      {"bytes=0-99", 206, 0, 99},
      {"bytes=100-", 206, 100, total - 1},
      {"bytes=-50", 206, total - 50, total - 1},
      {"bytes=-" + std::to_string(total * 10), 206, 0, total - 1},
      {"bytes=10-" + std::to_string(total * 10), 206, 10, total - 1},
      {"bytes=0007-0007", 206, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto args = c.range.empty() ? std::string{} : "-H 'Range: " + c.range + "'";
    auto reply = curl(clip_url(), args, &owner_);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.body, file_.substr(c.first, c.last - c.first + 1));
    EXPECT_EQ(reply.header("Content-Type"), "video/mp4");
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    if (c.code == 206) {
      EXPECT_EQ(reply.header("Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + t);
    } else {
      EXPECT_FALSE(reply.header("Content-Range")) << reply.headers;
    }
  }
  // The whole download is the playable MP4 it was.
  nvtest::write_file(path("download.mp4"), curl(clip_url(), {}, &owner_).body);
  auto probe = nvtest::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                           path("download.mp4") + "'");
  EXPECT_EQ(probe.status, 0) << probe.output;
  EXPECT_EQ(probe.output, "64,48\n");
}

// A clip longer than one slice of the streamed reply goes out over TLS whole and by ranges that
// cross the slices' boundaries, each reply the file's own bytes.
TEST_F(nvhttp_clips, clips_of_several_slices_arrive_whole_over_tls) {
  const std::size_t size = 2 * rewind_track::clip_slice_bytes + 4321;
  std::string big(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    big[i] = static_cast<char>(i * 13 + i / 4096);
  }
  {
    auto& s = rewind_track::service();
    std::lock_guard lock{s.mutex};
    clip_->mp4 = rewind_track::secure_buffer_t{};
    ASSERT_TRUE(clip_->mp4.reserve(size));
    ASSERT_TRUE(clip_->mp4.append({reinterpret_cast<const std::uint8_t*>(big.data()), size}));
  }
  const std::size_t edge = rewind_track::clip_slice_bytes;
  struct case_t {
    std::string range;
    std::size_t first, last;
  };
  const case_t cases[] = {
      {"", 0, size - 1},
      {"bytes=" + std::to_string(edge - 10) + "-" + std::to_string(2 * edge + 10), edge - 10,
       2 * edge + 10},
      {"bytes=-" + std::to_string(edge + 1), size - edge - 1, size - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto args = c.range.empty() ? std::string{} : "-H 'Range: " + c.range + "'";
    auto reply = curl(clip_url(), args, &owner_);
    EXPECT_EQ(reply.code, c.range.empty() ? 200 : 206);
    EXPECT_EQ(reply.body.size(), c.last - c.first + 1);
    EXPECT_TRUE(reply.body == big.substr(c.first, c.last - c.first + 1));
  }
}

TEST_F(nvhttp_clips, unsatisfiable_or_malformed_ranges_get_416) {
  const auto total = std::to_string(file_.size());
  for (const std::string& range :
       std::vector<std::string>{"bytes=" + total + "-", "bytes=" + total + "-" + total, "bytes=5-4",
                                "bytes=0-1,5-6", "bytes=+1-2", "items=0-1", "bytes=-0", "bytes=abc",
                                "bytes=1", "bytes= 1-2", "bytes=99999999999999999999999-"}) {
    SCOPED_TRACE(range);
    auto reply = curl(clip_url(), "-H 'Range: " + range + "'", &owner_);
    EXPECT_EQ(reply.code, 416);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.header("Content-Range"), "bytes */" + total);
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
  }
}

TEST_F(nvhttp_clips, clip_replies_keep_the_connection_open) {
  // curl gets the URL twice (once from the helper): the second request rides the first's
  // connection only when the reply did not close it.
  auto reply =
      curl(clip_url(), "-v -H 'Range: bytes=0-9' '" + clip_url() + "' -o /dev/null", &owner_);
  std::size_t connects = 0;
  for (auto at = reply.trace.find("Connected to"); at != std::string::npos;
       at = reply.trace.find("Connected to", at + 1)) {
    ++connects;
  }
  EXPECT_EQ(connects, 1u) << reply.trace;
  EXPECT_NE(reply.trace.find("Re-using existing connection"), std::string::npos) << reply.trace;
}

TEST_F(nvhttp_clips, other_players_and_missing_clips_look_the_same) {
  const std::string no_such_clip = R"({"error":"No such clip","status":false,"status_code":404})";
  struct case_t {
    std::string target;
    const nvtest::client_identity_t* client;
  };
  const case_t cases[] = {
      {clip_url(), &other_},
      {https_url("/tallowfen/clips/ffffffffffffffffffffffffffffffff.mp4"), &owner_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = curl(c.target, {}, c.client);
    EXPECT_EQ(reply.code, 404);
    EXPECT_EQ(reply.body, no_such_clip);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  }
  // Neither may trim or delete it; the clip stays.
  auto trim = curl(clip_url("/trim"), R"(-X POST -d '{"start_ms":0,"end_ms":4000}')", &other_);
  EXPECT_EQ(trim.code, 404);
  EXPECT_EQ(trim.body, no_such_clip);
  auto del = curl(https_url("/tallowfen/clips/" + clip_id_), "-X DELETE", &other_);
  EXPECT_EQ(del.code, 404);
  EXPECT_TRUE(clip_listed());
}

TEST_F(nvhttp_clips, requester_is_the_enabled_paired_client_of_the_connection) {
  const http_server::endpoint_t owner_peer{"127.0.0.1", 40001};
  const http_server::endpoint_t stranger_peer{"127.0.0.1", 40002};
  {
    std::lock_guard auth{nvhttp::client_auth_mutex()};
    nvhttp::verified_connections[owner_peer] = {nvhttp::canonical_certificate_pem(owner_.cert_pem),
                                                std::chrono::steady_clock::now()};
    auto stranger = test::kept_creds("stranger");
    nvhttp::verified_connections[stranger_peer] = {stranger.x509, std::chrono::steady_clock::now()};
  }
  EXPECT_EQ(nvhttp::clip_requester(owner_peer), "player:" + digest_of(owner_));
  EXPECT_EQ(nvhttp::clip_requester(stranger_peer), "");
  EXPECT_EQ(nvhttp::clip_requester({"127.0.0.1", 40003}), "");
  // Disabled after its connection was verified: the connection no longer names a player.
  ASSERT_TRUE(nvhttp::set_client_enabled(owner_.uuid, false));
  EXPECT_EQ(nvhttp::clip_requester(owner_peer), "");
}

TEST_F(nvhttp_clips, released_clip_answers_410) {
  {
    std::lock_guard lock{rewind_track::service().mutex};
    rewind_track::release_bytes(*clip_);
  }
  auto reply = curl(clip_url(), {}, &owner_);
  EXPECT_EQ(reply.code, 410);
  EXPECT_EQ(json_of(reply),
            (nlohmann::json{{"error", "This clip is saved; its memory was released"},
                            {"status", false},
                            {"status_code", 410}}));
  auto trim = curl(clip_url("/trim"), R"(-X POST -d '{"start_ms":0,"end_ms":4000}')", &owner_);
  EXPECT_EQ(trim.code, 410);
}

TEST_F(nvhttp_clips, trim_checks_its_body) {
  const std::string shape = "start_ms and end_ms must be integers, title a string";
  struct case_t {
    std::string body;
    int code;
    std::string error;
  };
  const case_t cases[] = {
      {"not json", 400, "Expected a JSON object"},
      {"", 400, "Expected a JSON object"},
      {"[1]", 400, shape},
      {R"({"start_ms": 1.5, "end_ms": 3000})", 400, shape},
      {R"({"start_ms": 0, "end_ms": 4000, "title": 7})", 400, shape},
      {R"({"start_ms": 0})", 400, shape},
      {R"({"start_ms": "0", "end_ms": 4000})", 400, shape},
      {R"({"start_ms": -5, "end_ms": 10})", 400,
       "start_ms and end_ms must lie in the clip, start before end"},
      {R"({"start_ms": 0, "end_ms": 1000, "title": "bad\ttitle"})", 400,
       "title must be at most 100 characters on one line"},
      {R"({"start_ms": 100000, "end_ms": 200000})", 400,
       "start_ms and end_ms must lie in the clip, start before end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    nvtest::write_file(path("trim.json"), c.body);
    auto reply =
        curl(clip_url("/trim"), "-X POST --data-binary @'" + path("trim.json") + "'", &owner_);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.body, nlohmann::ordered_json(
                              {{"error", c.error}, {"status", false}, {"status_code", c.code}})
                              .dump());
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }
}

TEST_F(nvhttp_clips, owner_trims_its_clip_and_fetches_and_deletes_the_cut) {
  const auto trim_url = clip_url("/trim");
  const std::string body =
      R"(-X POST -d '{"start_ms": 1200, "end_ms": 2000, "title": "Best bit"}')";
  auto stranger = curl(trim_url, body, &other_);
  EXPECT_EQ(stranger.code, 404);
  EXPECT_EQ(json_of(stranger)["error"], "No such clip");

  // An end beyond the signed range is held at its top, not wrapped below the start.
  auto whole = curl(trim_url, R"(-X POST -d '{"start_ms": 0, "end_ms": 18446744073709551615}')",
                    &owner_);
  ASSERT_EQ(whole.code, 200) << whole.body;
  EXPECT_EQ(json_of(whole)["end_ms"], clip_->duration_ms);

  auto reply = curl(trim_url, body, &owner_);
  ASSERT_EQ(reply.code, 200) << reply.body;
  const auto json = json_of(reply);
  EXPECT_EQ(json["status"], true);
  EXPECT_EQ(json["start_ms"], 1000);
  EXPECT_EQ(json["end_ms"], 2000);
  EXPECT_EQ(json["duration_ms"], 1000);
  EXPECT_EQ(json["clip"]["name"], "Best bit");
  EXPECT_EQ(json["clip"]["source"], clip_id_);
  const auto cut_url = https_url("/tallowfen/clips/" + json["id"].get<std::string>());

  auto fetched = curl(cut_url + ".mp4", {}, &owner_);
  EXPECT_EQ(fetched.code, 200);
  EXPECT_EQ(fetched.body.size(), json["clip"]["bytes"].get<std::size_t>());
  EXPECT_EQ(fetched.body.substr(4, 4), "ftyp");
  EXPECT_EQ(curl(cut_url + ".mp4", {}, &other_).code, 404);
  EXPECT_EQ(curl(cut_url, "-X DELETE", &other_).code, 404);
  EXPECT_EQ(curl(cut_url, "-X DELETE", &owner_).code, 204) << "a player deletes what it cut";
}

TEST_F(nvhttp_clips, owner_deletes_the_clip_it_asked_for_once_unless_the_host_saved_it) {
  const auto url = https_url("/tallowfen/clips/" + clip_id_);
  // Once the host saved the clip, its record is the host's.
  {
    std::lock_guard lock{rewind_track::service().mutex};
    clip_->file = "/home/host/Videos/clip.mp4";
  }
  auto saved = curl(url, "-X DELETE", &owner_);
  EXPECT_EQ(saved.code, 404);
  EXPECT_EQ(json_of(saved)["error"], "No such clip");
  EXPECT_TRUE(clip_listed());

  {
    std::lock_guard lock{rewind_track::service().mutex};
    clip_->file.clear();
  }
  auto first = curl(url, "-X DELETE", &owner_);
  EXPECT_EQ(first.code, 204);
  EXPECT_TRUE(first.body.empty());
  EXPECT_FALSE(first.header("Content-Length")) << first.headers;
  EXPECT_FALSE(clip_listed());
  auto again = curl(url, "-X DELETE", &owner_);
  EXPECT_EQ(again.code, 404);
  EXPECT_EQ(json_of(again)["error"], "No such clip");
  EXPECT_EQ(curl(clip_url(), {}, &owner_).code, 404);
}

TEST_F(nvhttp_clips, only_exact_clip_paths_over_https_reach_the_clips) {
  std::string upper = clip_id_;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const std::string& target : std::vector<std::string>{
           "/tallowfen/clips/" + upper + ".mp4", "/tallowfen/clips/" + clip_id_ + "0.mp4",
           "/tallowfen/clips/" + clip_id_.substr(1) + ".mp4", "/tallowfen/clips/../secret.mp4",
           "/tallowfen/clips/..%2fsecret.mp4", "/tallowfen/clips/%2e%2e/secret.mp4"}) {
    SCOPED_TRACE(target);
    auto reply = curl(https_url(target), "--path-as-is", &owner_);
    EXPECT_EQ(reply.code, 200); // the service's XML "not found" reply
    EXPECT_EQ(nvtest::parse_xml(reply.body).get<int>("root.<xmlattr>.status_code"), 404);
  }
  // The plain HTTP server has no clip routes at all.
  auto plain = curl(http_url("/tallowfen/clips/" + clip_id_ + ".mp4"));
  EXPECT_EQ(nvtest::parse_xml(plain.body).get<int>("root.<xmlattr>.status_code"), 404);

  // The clips answer only to their exact id, whoever asks; nothing is deleted on the way.
  auto code = rewind_track::save_error_e::none;
  std::string error;
  for (const std::string& id : std::vector<std::string>{"../secret", upper, clip_id_ + "0", ""}) {
    EXPECT_FALSE(rewind_track::player_clip_mp4(id, "player:" + digest_of(owner_), "", code, error))
        << id;
    EXPECT_EQ(code, rewind_track::save_error_e::not_found);
    EXPECT_FALSE(rewind_track::delete_clip(id, ""));
  }
  EXPECT_TRUE(clip_listed());
  // The player's own id without its certificate reaches nothing either.
  EXPECT_FALSE(rewind_track::player_clip_mp4(clip_id_, "", "", code, error));
  EXPECT_EQ(code, rewind_track::save_error_e::not_found);
}

} // namespace
