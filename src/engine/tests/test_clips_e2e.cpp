// A clip's whole life through the local API with curl, against the engine as built recording
// its own desktop: an X desktop as the source, a private sound server playing a tone, the
// desktop app's lease held. Take, list, download whole and by byte range (the pieces join to
// the file ffprobe reads), trim at key frames, save with the path the app reports, hold,
// release and delete.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "pulse_session.h"
#include "x_session.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

// The JSON body of a curl -i reply.
nlohmann::json body_of(const std::string& out) {
  const auto at = out.find("\r\n\r\n");
  return nlohmann::json::parse(at == std::string::npos ? std::string{} : out.substr(at + 4),
                               nullptr, false);
}

TEST(clips_e2e, a_clip_taken_listed_downloaded_saved_held_and_deleted) {
  tf::testsupport::x_session_t x{
      tf::testsupport::x_session_t::options_t{.width = 64, .height = 36}};
  ASSERT_TRUE(x.ok()) << x.error();
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  const auto tone = pulse.play_tone(440, 60.0, 0.4);

  // A fresh machine lets a user lock 8 MB. Near-lossless quality scales with the desktop, so a
  // 64x36 one records at 55 kbps beside the 1200 kbps low rendition: 30 s of it and a 10 s
  // clip plan to 8.2 MB, and ten seconds more leave over 5 MB for clips.
  test::temp_dir_t home;
  const int base = test::free_base_port();
  const auto api = "https://127.0.0.1:" + std::to_string(base + 1);
  test::child_process_t engine{
      TF_ENGINE_PATH,
      {"port=" + std::to_string(base), "bind_address=127.0.0.1", "rewind_seconds=30",
       "rewind_quality=max", "rewind_clip_max_seconds=10"},
      {"HOME=" + home.path().string(), "DISPLAY=" + x.display(), "PULSE_SERVER=" + pulse.server()},
      home.path() / "engine.out"};
  ASSERT_TRUE(engine.wait_for_output("Configuration UI available at", 90s)) << engine.output();
  const auto token_file = home.path() / ".config" / "brindlow" / "app_token";
  const auto token = test::read_text(token_file);
  auto app = [&](const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& extra = {}) {
    std::string args = "curl -sk -i --max-time 60 -X " + method +
                       " -H 'X-Tallowfen-App-Token: " + token + "' " + extra;
    if (!body.empty()) {
      args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    }
    return test::shell_output(args + api + path + " 2>&1");
  };
  // The reply's head only; the body goes to the file.
  auto download = [&](const std::string& path, const fs::path& file, const std::string& range) {
    return test::shell_output("curl -sk --max-time 60 -D - -o " + file.string() + " " +
                              (range.empty() ? std::string{} : "-r " + range + " ") +
                              "-H 'X-Tallowfen-App-Token: " + token + "' " + api + path + " 2>&1");
  };

  test::child_process_t lease{"/usr/bin/python3",
                              {std::string{TF_SOURCE_DIR} + "/src/engine/tests/lease_hold.py",
                               std::to_string(base + 1), token_file.string()},
                              {},
                              home.path() / "lease.out"};
  ASSERT_TRUE(lease.wait_for_output("held", 30s)) << lease.output();

  auto out = app("POST", "/api/tallowfen/recording", R"({"enabled":true})");
  ASSERT_TRUE(has(out, "HTTP/1.1 200")) << out << engine.output();
  // Recording for a while: the clip needs closed chunks, each begun at a key frame.
  std::uint64_t available_ms = 0;
  for (int i = 0; i < 300 && available_ms < 4000; ++i) {
    std::this_thread::sleep_for(100ms);
    const auto state = body_of(app("GET", "/api/tallowfen/recording"));
    available_ms = state.value("available_ms", std::uint64_t{0});
  }
  ASSERT_GE(available_ms, 4000u) << app("GET", "/api/tallowfen/recording") << engine.output();

  out = app("POST", "/api/tallowfen/clips", R"({"seconds":10})");
  ASSERT_TRUE(has(out, "HTTP/1.1 200")) << out << app("GET", "/api/tallowfen/rewind");
  const auto taken = body_of(out);
  const auto id = taken.value("id", std::string{});
  ASSERT_EQ(id.size(), 32u) << out;
  EXPECT_EQ(taken["clip"]["id"], id);
  out = app("GET", "/api/tallowfen/clips");
  EXPECT_TRUE(has(out, "\"id\":\"" + id + "\"")) << out;

  // Saving to this computer on, then the whole file and its ranges.
  out = app("POST", "/api/tallowfen/rewind", R"({"save_local":true})");
  ASSERT_TRUE(has(out, "HTTP/1.1 200")) << out;
  const auto mp4 = "/api/tallowfen/clips/" + id + "/mp4";
  const auto whole = home.path() / "whole.mp4";
  out = download(mp4, whole, {});
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  const auto size = fs::file_size(whole);
  ASSERT_GT(size, 1000u);
  const auto half = std::to_string(size / 2);
  const auto first = home.path() / "first.part";
  const auto second = home.path() / "second.part";
  out = download(mp4, first, "0-" + std::to_string(size / 2 - 1));
  EXPECT_TRUE(has(out, "HTTP/1.1 206")) << out;
  EXPECT_TRUE(has(out, "Content-Range: bytes 0-" + std::to_string(size / 2 - 1) + "/" +
                           std::to_string(size)))
      << out;
  out = download(mp4, second, half + "-");
  EXPECT_TRUE(has(out, "HTTP/1.1 206")) << out;
  out = download(mp4, home.path() / "none.part", std::to_string(size) + "-");
  EXPECT_TRUE(has(out, "HTTP/1.1 416")) << out;
  EXPECT_TRUE(has(out, "Content-Range: bytes */" + std::to_string(size))) << out;
  EXPECT_EQ(test::read_text(first) + test::read_text(second), test::read_text(whole));
  const auto probe = test::shell_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + whole.string() + " 2>&1");
  EXPECT_TRUE(has(probe, "h264")) << probe;

  // Trimmed from inside the second stretch between key frames: the cut widens to the source's
  // key frames around the asked span, and the new clip lasts that cut within a frame.
  const auto cuts = taken["clip"]["cuts_ms"];
  ASSERT_GE(cuts.size(), 4u) << taken.dump();
  const auto trim_start = cuts[1].get<std::int64_t>() + 300;
  const auto trim_end = trim_start + 1200;
  out = app("POST", "/api/tallowfen/clips/" + id + "/trim",
            R"({"start_ms":)" + std::to_string(trim_start) + R"(,"end_ms":)" +
                std::to_string(trim_end) + "}");
  ASSERT_TRUE(has(out, "HTTP/1.1 200")) << out;
  const auto reply = body_of(out);
  const auto trimmed = reply["clip"];
  const auto trimmed_id = trimmed.value("id", std::string{});
  ASSERT_EQ(trimmed_id.size(), 32u) << out;
  EXPECT_EQ(trimmed.value("source", std::string{}), id);
  const auto from_ms = (trimmed.value("start_us", std::int64_t{0}) -
                        taken["clip"].value("start_us", std::int64_t{0})) /
                       1000;
  EXPECT_LE(from_ms, trim_start) << out;
  bool at_cut = false;
  for (const auto& cut : cuts) {
    at_cut = at_cut || std::abs(cut.get<std::int64_t>() - from_ms) <= 1;
  }
  EXPECT_TRUE(at_cut) << from_ms << " " << cuts.dump();
  const auto cut_ms =
      reply.value("end_ms", std::int64_t{0}) - reply.value("start_ms", std::int64_t{0});
  EXPECT_GE(cut_ms, trim_end - trim_start) << out;
  const auto frame_ms = 1000 / std::max(1, taken["clip"].value("fps", 60)) + 1;
  EXPECT_NEAR(trimmed.value("duration_ms", std::int64_t{0}), cut_ms, frame_ms) << out;
  const auto cut_file = home.path() / "trimmed.mp4";
  out = download("/api/tallowfen/clips/" + trimmed_id + "/mp4", cut_file, {});
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  const auto first_frame = test::shell_output(
      "ffprobe -v error -select_streams v -read_intervals %+#1 -show_entries frame=key_frame "
      "-of csv=p=0 " +
      cut_file.string() + " 2>&1");
  EXPECT_EQ(first_frame.substr(0, 1), "1") << first_frame;
  out = app("DELETE", "/api/tallowfen/clips/" + trimmed_id);
  EXPECT_TRUE(has(out, "HTTP/1.1 204")) << out;

  // Held, released; then saved where the app wrote it, and its memory goes.
  out = app("POST", "/api/tallowfen/clips/" + id + "/hold", R"({"enabled":true})");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  out = app("POST", "/api/tallowfen/clips/" + id + "/hold", R"({"enabled":false})");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  out = app("POST", "/api/tallowfen/clips/" + id + "/save",
            R"({"file":")" + whole.string() + R"("})");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  out = app("GET", mp4);
  EXPECT_TRUE(has(out, "HTTP/1.1 410")) << out;
  EXPECT_TRUE(has(out, R"("status":false)")) << out;

  out = app("DELETE", "/api/tallowfen/clips/" + id);
  EXPECT_TRUE(has(out, "HTTP/1.1 204")) << out;
  out = app("DELETE", "/api/tallowfen/clips/" + id);
  EXPECT_TRUE(has(out, "HTTP/1.1 404")) << out;
  EXPECT_TRUE(has(out, "No such clip")) << out;

  out = app("POST", "/api/tallowfen/recording", R"({"enabled":false})");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  lease.stop();
  engine.signal(SIGINT);
  EXPECT_TRUE(engine.wait(60s).has_value());
  pulse.stop(tone);
}

} // namespace
