// Rewind in the locked memory the system grants, with the engine as built recording a
// 1920x1080 X desktop with moving content: as a stock Debian user (an account of its own, no
// CAP_IPC_LOCK) under Debian's 8 MiB, where the status, its notice and a clip request say the
// same; as that user under a limit that holds 30 s of the standard quality, while the second
// player streams the desktop, where a 30 s clip is taken, served by range and read by ffprobe;
// as that user under 8 MiB once moving noise has filled them and the desk stands still, where
// a clip keeps all its sound; and as root, which Linux lets lock past any limit, where only
// the quarter of memory counts.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_host.h"
#include "pulse_session.h"
#include "rewind/rewind_plans.h"
#include "x_picture.h"
#include "x_session.h"
#include "x_ticker.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1 << 20;

// The desktop the engine records, with a large patch that changes all the time.
struct desktop_t {
  tf::testsupport::x_session_t x{
      tf::testsupport::x_session_t::options_t{.width = 1920, .height = 1080}};
  std::optional<tf::testsupport::x_ticker_t> ticker;
  std::optional<test::child_process_t> film;
  test::temp_dir_t dir;
  tf::testsupport::pulse_session_t pulse;
  pid_t tone = -1;

  // busy: a full-screen film of moving noise, which costs the encoder its whole bitrate;
  // otherwise a patch that changes colour, which costs little.
  std::string start(bool busy = false) {
    if (!x.ok()) {
      return x.error();
    }
    if (busy) {
      film.emplace("/usr/bin/ffplay",
                   std::vector<std::string>{"-loglevel", "error", "-an", "-noborder", "-left", "0",
                                            "-top", "0", "-f", "lavfi", "-i",
                                            "testsrc2=size=1920x1080:rate=30,noise=alls=40:allf=t"},
                   // SDL's own blit to the window: its GL path runs on Mesa's software
                   // rasterizer here, seven times the CPU for the same frames (and fewer of
                   // them on busy cores, which the encoder then gets cheap).
                   std::vector<std::string>{"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy",
                                            "SDL_RENDER_DRIVER=software",
                                            "SDL_FRAMEBUFFER_ACCELERATION=0"},
                   dir.path() / "film.out");
      if (!film_plays()) {
        return "the film did not play: " + film->output();
      }
    } else {
      ticker.emplace(x.display(), tf::testsupport::x_ticker_t::options_t{.x = 200, .y = 100,
                                                                           .size = 720});
      if (!ticker->ok()) {
        return "the ticker did not start";
      }
    }
    if (!pulse.ok()) {
      return pulse.error();
    }
    // The engine's account reaches the sound server's socket through its folder.
    const auto socket = fs::path{pulse.server().substr(pulse.server().find(':') + 1)};
    ::chmod(socket.parent_path().c_str(), 0755);
    tone = pulse.play_tone(440, 600.0, 0.4);
    return {};
  }
  // The film's noise on the screen, each look another picture: recorded from the first
  // second, the ring measures what noise costs and not the desk before it.
  bool film_plays() {
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
      const auto a = tf::testsupport::grab_window(x.display());
      std::this_thread::sleep_for(100ms);
      const auto b = tf::testsupport::grab_window(x.display());
      if (a.empty() || a.pixels.size() != b.pixels.size()) {
        continue;
      }
      std::size_t changed = 0;
      for (std::size_t i = 0; i < a.pixels.size(); i += 97) {
        changed += a.pixels[i] != b.pixels[i] ? 1 : 0;
      }
      if (changed * 97 * 2 > a.pixels.size()) {
        return true;
      }
    }
    return false;
  }
  ~desktop_t() {
    if (tone > 0) {
      pulse.stop(tone);
    }
  }
};

// The engine's local API as the desktop app calls it: status line, head and body.
struct reply_t {
  std::string head;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  bool is(int status) const { return head.find(" " + std::to_string(status) + " ") != std::string::npos; }
};

reply_t call(test::engine_host_t& host, const std::string& method, const std::string& path,
             const std::string& body = {}, const std::string& extra = {}) {
  const auto token = test::read_text(host.appdata() / "app_token");
  std::string command = "curl -sk -i --max-time 60 -X " + method + " -H 'X-Tallowfen-App-Token: " +
                        token + "' " + extra + " ";
  if (!body.empty()) {
    command += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
  }
  const auto out = test::shell_output(command + "https://127.0.0.1:" +
                                      std::to_string(host.local_api_port()) + path + " 2>&1");
  const auto at = out.find("\r\n\r\n");
  return {out.substr(0, at), at == std::string::npos ? std::string{} : out.substr(at + 4)};
}

nlohmann::json rewind_status(test::engine_host_t& host) {
  return call(host, "GET", "/api/tallowfen/rewind").json();
}

// Polls the status until pred holds; the last status either way.
nlohmann::json wait_status(test::engine_host_t& host,
                           const std::function<bool(const nlohmann::json&)>& pred,
                           std::chrono::seconds timeout) {
  nlohmann::json status;
  for (const auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end;) {
    status = rewind_status(host);
    if (status.is_object() && pred(status)) {
      break;
    }
    std::this_thread::sleep_for(250ms);
  }
  return status;
}

std::string text_of(const nlohmann::json& status, const char* key) {
  return status.is_object() && status.contains(key) && status[key].is_string()
             ? status[key].get<std::string>()
             : std::string{};
}

// The limit a user is given to hold this many seconds of the standard quality at 1920x1080 60
// fps beside the longest clip, with the budget's margin: as scripts/setup sizes it.
std::uint64_t limit_for(int seconds) {
  const auto plan = rewind_track::plan_for(*rewind_track::find_quality("standard"),
                                           {1920, 1080, 60}, true);
  const double mb = (rewind_track::estimate_mb(plan, seconds) + rewind_track::clip_mb(plan, 60)) *
                    1.15;
  return static_cast<std::uint64_t>(std::ceil(mb)) * 1'000'000;
}

std::uint64_t quarter_of_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> kib;
      break;
    }
    in.ignore(4096, '\n');
  }
  return kib * 1024 / 4;
}

// The engine as a stock Debian user under 8 MiB, recording the desktop and its sound, with the
// desktop app's lease held; what went wrong, or nothing.
std::string start_as_stock_user(test::engine_host_t& host, const desktop_t& desktop) {
  host.set_display(desktop.x.display());
  host.add_environment("PULSE_SERVER=" + desktop.pulse.server());
  host.run_as_user(8 * mib);
  if (!host.start() || !host.hold_lease()) {
    return "the engine did not start: " + host.output();
  }
  return {};
}

// Under Debian's stock 8 MiB as a user: the status, the notice and a clip request agree,
// whatever the desktop costs to record.
void stock_limit_agrees(bool busy) {
  desktop_t desktop;
  const auto error = desktop.start(busy);
  ASSERT_TRUE(error.empty()) << error;
  test::engine_host_t host{TF_ENGINE_PATH};
  const auto started = start_as_stock_user(host, desktop);
  ASSERT_TRUE(started.empty()) << started;

  // Nothing asks for a recording yet: the status says so, and what would start one.
  auto status = wait_status(host, [](const auto& s) { return s.value("reason", "") == "no_viewer"; },
                            60s);
  EXPECT_EQ(status.value("reason", ""), "no_viewer") << status.dump();
  EXPECT_FALSE(status.value("recording", true));
  EXPECT_NE(text_of(status, "quality_notice").find("Rewind starts recording when"),
            std::string::npos)
      << status.dump();
  EXPECT_NEAR(status.value("system_mb", 0.0), 8.4, 0.05) << status.dump();

  auto out = call(host, "POST", "/api/tallowfen/recording", R"({"enabled":true})");
  ASSERT_TRUE(out.is(200)) << out.head << out.body << host.output();
  // The notice names the seconds kept, and whether a clip fits.
  const std::regex keeps{"Rewind may use [0-9]+ MB on this computer, so it keeps about ([0-9]+) s "
                         "at Standard \u00b7 1080p60( and no clip fits)?\\."};
  const auto kept_of = [&](const nlohmann::json& s) {
    std::smatch m;
    const auto notice = text_of(s, "quality_notice");
    return std::regex_match(notice, m, keeps) ? std::stoi(m[1].str()) : -1;
  };
  // Recording until the ring holds what the notice says it keeps: from then on the ring's own
  // bytes are counted, not the plan's.
  status = wait_status(
      host,
      [&](const auto& s) {
        const auto held = s.value("oldest_ms", 0);
        return held >= 4000 && kept_of(s) >= 0 && held + 2000 >= kept_of(s) * 1000;
      },
      180s);
  ASSERT_GE(status.value("oldest_ms", 0), 4000) << status.dump() << host.output();
  EXPECT_TRUE(status.value("recording", false)) << status.dump();
  const auto reason = status.value("reason", "");
  EXPECT_TRUE(reason == "none" || reason == "memory") << status.dump();
  const auto notice = text_of(status, "quality_notice");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(notice, m, keeps)) << notice;
  const auto kept = std::stoi(m[1].str());
  const bool fits = !m[2].matched;
  // Moving noise costs the whole bitrate: 8 MiB keep a few seconds, less than a clip needs.
  EXPECT_TRUE(!busy || !fits) << notice;
  // What it keeps is what it holds, within a chunk or two.
  EXPECT_NEAR(status.value("oldest_ms", 0) / 1000.0, kept, 3.0) << status.dump();
  out = call(host, "POST", "/api/tallowfen/clips", R"({"seconds":10})");
  if (fits) {
    EXPECT_TRUE(out.is(200)) << notice << "\n" << out.head << out.body;
  } else {
    EXPECT_TRUE(out.is(400)) << out.head << out.body;
    EXPECT_NE(out.body.find("so no clip fits."), std::string::npos) << notice << " / " << out.body;
    EXPECT_EQ(call(host, "GET", "/api/tallowfen/clips").json().value("clips", nlohmann::json::array()).size(), 0u);
  }
  host.release_lease();
  EXPECT_TRUE(host.stop().has_value());
}

TEST(rewind_limits_e2e, a_stock_users_8_mib_on_a_quiet_desktop_the_status_the_notice_and_a_clip_agree) {
  stock_limit_agrees(false);
}

TEST(rewind_limits_e2e, a_stock_users_8_mib_on_a_busy_desktop_the_status_the_notice_and_a_clip_agree) {
  stock_limit_agrees(true);
}

// Where each stream of an MP4 starts and how long it lasts as ffprobe reads it, by codec type.
struct stream_span_t {
  double start = 0;
  double duration = 0;
  double end() const { return start + duration; }
};

std::map<std::string, stream_span_t> stream_spans(const fs::path& file) {
  std::map<std::string, stream_span_t> out;
  const auto probe = nlohmann::json::parse(
      test::shell_output("ffprobe -v error -show_entries stream=codec_type,start_time,duration "
                         "-of json " + file.string() + " 2>/dev/null"),
      nullptr, false);
  if (!probe.is_object() || !probe.contains("streams") || !probe["streams"].is_array()) {
    return out;
  }
  const auto number = [](const nlohmann::json& stream, const char* key) {
    return stream.contains(key) && stream[key].is_string()
               ? std::atof(stream[key].get<std::string>().c_str())
               : 0.0;
  };
  for (const auto& stream : probe["streams"]) {
    out[stream.value("codec_type", "")] = {number(stream, "start_time"),
                                           number(stream, "duration")};
  }
  return out;
}

std::string describe(const std::map<std::string, stream_span_t>& streams) {
  std::ostringstream out;
  for (const auto& [type, span] : streams) {
    out << type << " from " << span.start << " s for " << span.duration << " s to " << span.end()
        << " s; ";
  }
  return out.str();
}

// A minute of moving noise fills Debian's stock 8 MiB, then the desk stands still until rewind
// keeps about a minute of it: the clip the status allows has all its sound, though the ring
// sits at the edge of what the user may lock.
TEST(rewind_limits_e2e,
     a_stock_users_8_mib_after_a_full_ring_a_clip_has_sound_as_long_as_its_picture) {
  desktop_t desktop;
  const auto error = desktop.start(true);
  ASSERT_TRUE(error.empty()) << error;
  test::engine_host_t host{TF_ENGINE_PATH};
  const auto started = start_as_stock_user(host, desktop);
  ASSERT_TRUE(started.empty()) << started;
  auto out = call(host, "POST", "/api/tallowfen/recording", R"({"enabled":true})");
  ASSERT_TRUE(out.is(200)) << out.head << out.body << host.output();

  // The noise costs the whole bitrate: the ring is at its room within seconds.
  auto status = wait_status(
      host,
      [](const auto& s) { return s.value("memory_mb", 0.0) >= 0.7 * s.value("system_mb", 9.0); },
      120s);
  ASSERT_GE(status.value("memory_mb", 0.0), 0.7 * status.value("system_mb", 9.0))
      << status.dump() << host.output();
  std::this_thread::sleep_for(10s);
  desktop.film.reset();
  status = wait_status(
      host, [](const auto& s) { return s.value("oldest_ms", 0) >= 55'000; }, 180s);
  ASSERT_GE(status.value("oldest_ms", 0), 55'000) << status.dump() << host.output();
  const auto notice = text_of(status, "quality_notice");
  ASSERT_EQ(notice.find("no clip fits"), std::string::npos) << notice;

  out = call(host, "POST", "/api/tallowfen/clips", R"({"seconds":30})");
  ASSERT_TRUE(out.is(200)) << out.head << out.body << "\n"
                           << rewind_status(host).dump() << "\n"
                           << host.output();
  const auto clip = out.json();
  const auto seconds = clip.value("duration_ms", 0) / 1000.0;
  EXPECT_GE(seconds, 10.0) << out.body;
  const test::temp_dir_t dir;
  const auto file = dir.path() / "clip.mp4";
  const auto token = test::read_text(host.appdata() / "app_token");
  const auto head = test::shell_output(
      "curl -sk --max-time 120 -D - -o " + file.string() + " -H 'X-Tallowfen-App-Token: " + token +
      "' 'https://127.0.0.1:" + std::to_string(host.local_api_port()) + "/api/tallowfen/clips/" +
      clip.value("id", "") + "/mp4?preview=1' 2>&1");
  ASSERT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  const auto streams = stream_spans(file);
  ASSERT_TRUE(streams.contains("video") && streams.contains("audio"))
      << describe(streams) << out.body;
  const auto& picture = streams.at("video");
  const auto& sound = streams.at("audio");
  EXPECT_NEAR(picture.duration, seconds, 0.1) << out.body;
  // The sound begins with the first picture and ends with the last, within an AAC frame.
  constexpr double aac_frame_s = 0.0214;
  EXPECT_NEAR(sound.start, picture.start, aac_frame_s) << describe(streams);
  EXPECT_NEAR(sound.end(), picture.end(), aac_frame_s) << describe(streams);
  EXPECT_EQ(host.output().find("no locked memory left for the clip's sound"), std::string::npos);
  host.release_lease();
  EXPECT_TRUE(host.stop().has_value());
}

TEST(rewind_limits_e2e, a_user_who_may_lock_nothing_is_told_rewind_records_nothing) {
  test::engine_host_t host{TF_ENGINE_PATH};
  host.run_as_user(0);
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const std::string lock_text = "This computer would not let Rewind lock memory, so Rewind "
                                "records nothing. It never keeps video where it could be paged "
                                "to disk.";
  const auto status = rewind_status(host);
  EXPECT_EQ(text_of(status, "quality_notice"), lock_text) << status.dump();
  EXPECT_FALSE(status.value("recording", true));
  EXPECT_EQ(status.value("reason", ""), "memory") << status.dump();
  // Not "Nothing recorded yet": nothing ever will be.
  const auto out = call(host, "POST", "/api/tallowfen/clips", R"({"seconds":10})");
  EXPECT_TRUE(out.is(400)) << out.head << out.body;
  EXPECT_EQ(out.json().value("error", ""), lock_text) << out.body;
  // The desktop app's own recording gives the status's reason, not a warming up for ever.
  const auto own = call(host, "POST", "/api/tallowfen/recording", R"({"enabled":true})");
  EXPECT_TRUE(own.is(200)) << own.head << own.body;
  EXPECT_EQ(own.json().value("reason", ""), "memory") << own.body;
  EXPECT_FALSE(own.json().value("recording", true)) << own.body;
  // The recorder has had its turns to start by then (the worker reconciles it every 200 ms).
  std::this_thread::sleep_for(2s);
  const auto later = call(host, "GET", "/api/tallowfen/recording");
  EXPECT_EQ(later.json().value("reason", ""), "memory") << later.body;
  host.release_lease();
  EXPECT_TRUE(host.stop().has_value());
}

// Whether this machine lets the test give a process that much locked memory: raising a hard
// limit needs CAP_SYS_RESOURCE, which a container may hold back even from root.
bool may_grant(std::uint64_t bytes) {
  const auto limit = std::to_string(bytes);
  return test::shell_output("/usr/bin/prlimit --memlock=" + limit + ":" + limit +
                            " /bin/true 2>/dev/null && echo granted") == "granted\n";
}

// How the recording gets the memory for 30 s of the standard quality.
enum class memory_e { user_limit, own_limit };

void clip_30_s_of_the_second_players_stream(memory_e memory) {
  const auto limit = limit_for(30);
  desktop_t desktop;
  const auto error = desktop.start();
  ASSERT_TRUE(error.empty()) << error;
  tf::testsupport::x_session_t player_x{
      tf::testsupport::x_session_t::options_t{.width = 1920, .height = 1080}};
  ASSERT_TRUE(player_x.ok()) << player_x.error();

  test::engine_host_t host{TF_ENGINE_PATH};
  host.set_display(desktop.x.display());
  host.add_environment("PULSE_SERVER=" + desktop.pulse.server());
  host.add_option("rewind_seconds=30");
  host.add_option("rewind_save_local=enabled");
  host.pair_client("player");
  if (memory == memory_e::user_limit) {
    host.run_as_user(limit);
  } else {
    // Root locks what it likes; the host's own limit on rewind holds the same.
    host.add_option("rewind_max_mb=" + std::to_string(limit / 1'000'000));
  }
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();

  // The player laid out as the desktop app lays it out.
  test::temp_dir_t player_home;
  const auto identity = player_home.path() / "data" / "player" / "identity";
  fs::create_directories(identity);
  fs::copy_file(host.client_cert(), identity / "client.pem");
  fs::copy_file(host.client_key(), identity / "client.key");
  test::write_text(identity / "uniqueid.txt", "0123456789ABCDEF\n");
  const auto cert = player_home.path() / "host.pem";
  test::write_text(cert, host.server_cert_pem());
  tf::testsupport::pulse_session_t player_sound;
  ASSERT_TRUE(player_sound.ok()) << player_sound.error();
  test::child_process_t player{
      KP_PLAYER_PATH,
      {"stream", "--host", "127.0.0.1", "--https-port", std::to_string(host.https_port()),
       "--http-port", std::to_string(host.http_port()), "--identity-dir", identity.string(),
       "--server-cert", cert.string(), "--name", "Den", "--codec", "h264", "--resolution",
       "1920x1080", "--fps", "60", "--windowed"},
      {"DISPLAY=" + player_x.display(), "PULSE_SERVER=" + player_sound.server(),
       "HOME=" + player_home.path().string()},
      player_home.path() / "player.out"};

  // The player is a rewind viewer, so the engine records; 40 s of stream fill the 30 s window.
  auto status = wait_status(
      host, [](const auto& s) { return s.value("oldest_ms", 0) >= 30'000; }, 180s);
  ASSERT_GE(status.value("oldest_ms", 0), 30'000)
      << status.dump() << "\n" << player.output() << "\n" << host.output();
  const auto full_at = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - full_at < 10s) {
    status = rewind_status(host);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(status.value("recording", false)) << status.dump();
  EXPECT_EQ(status.value("reason", ""), "none") << status.dump();
  EXPECT_EQ(text_of(status, "quality_notice").find("no clip fits"), std::string::npos)
      << status.dump();
  EXPECT_NEAR(status.value("limit_mb", 0.0), limit / 1e6, 0.06) << status.dump();

  auto out = call(host, "POST", "/api/tallowfen/clips", R"({"seconds":30})");
  ASSERT_TRUE(out.is(200)) << out.head << out.body << "\n" << rewind_status(host).dump();
  const auto id = out.json().value("id", "");
  ASSERT_EQ(id.size(), 32u) << out.body;

  // Served whole and in two ranges that join to the same file.
  const auto mp4 = "/api/tallowfen/clips/" + id + "/mp4";
  const auto token = test::read_text(host.appdata() / "app_token");
  const auto fetch = [&](const fs::path& file, const std::string& range) {
    return test::shell_output("curl -sk --max-time 120 -D - -o " + file.string() + " " +
                              (range.empty() ? std::string{} : "-r " + range + " ") +
                              "-H 'X-Tallowfen-App-Token: " + token + "' https://127.0.0.1:" +
                              std::to_string(host.local_api_port()) + mp4 + " 2>&1");
  };
  const auto whole = player_home.path() / "clip.mp4";
  EXPECT_NE(fetch(whole, {}).find("HTTP/1.1 200"), std::string::npos);
  const auto size = fs::file_size(whole);
  ASSERT_GT(size, 100'000u);
  const auto first = player_home.path() / "first.part";
  const auto second = player_home.path() / "second.part";
  const auto head = fetch(first, "0-" + std::to_string(size / 2 - 1));
  EXPECT_NE(head.find("HTTP/1.1 206"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Range: bytes 0-" + std::to_string(size / 2 - 1) + "/" +
                      std::to_string(size)),
            std::string::npos)
      << head;
  EXPECT_NE(fetch(second, std::to_string(size / 2) + "-").find("HTTP/1.1 206"), std::string::npos);
  EXPECT_EQ(test::read_text(first) + test::read_text(second), test::read_text(whole));

  const auto streams = test::shell_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + whole.string() + " 2>&1");
  EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
  const auto duration = std::stod(test::shell_output(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 " + whole.string() + " 2>&1"));
  EXPECT_GE(duration, 29.0);
  EXPECT_LE(duration, 31.0);
  const auto frames = test::shell_output("ffprobe -v error -select_streams v -show_entries "
                                         "stream=width,height -of csv=p=0 " +
                                         whole.string() + " 2>&1");
  EXPECT_NE(frames.find("1920,1080"), std::string::npos) << frames;

  player.stop();
  host.release_lease();
  EXPECT_TRUE(host.stop().has_value());
}

TEST(rewind_limits_e2e, a_user_limit_for_30_s_of_standard_clips_30_s_of_the_second_players_stream) {
  if (!may_grant(limit_for(30))) {
    GTEST_SKIP() << "this machine lets no test raise the locked-memory limit to "
                 << limit_for(30) << " bytes (no CAP_SYS_RESOURCE)";
  }
  clip_30_s_of_the_second_players_stream(memory_e::user_limit);
}

TEST(rewind_limits_e2e, an_own_limit_for_30_s_of_standard_clips_30_s_of_the_second_players_stream) {
  clip_30_s_of_the_second_players_stream(memory_e::own_limit);
}

TEST(rewind_limits_e2e, as_root_only_the_quarter_of_memory_bounds_the_recording) {
  // Root under Debian's stock limit, which the engine inherits: Linux lets CAP_IPC_LOCK lock
  // past it.
  ASSERT_EQ(::geteuid(), 0u) << "this case is about root";
  const rlimit stock{8 * mib, 8 * mib};
  ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &stock), 0);
  test::engine_host_t host{TF_ENGINE_PATH};
  host.add_option("rewind_seconds=30");
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const auto status = rewind_status(host);
  EXPECT_NEAR(status.value("system_mb", 0.0), quarter_of_memory() / 1e6, 0.06) << status.dump();
  EXPECT_EQ(text_of(status, "quality_notice").find("may use"), std::string::npos)
      << status.dump();
  host.release_lease();
  EXPECT_TRUE(host.stop().has_value());
}

} // namespace
