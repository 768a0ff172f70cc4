// The cloud's pull of a clip part from the engine as built, with curl at the viewer port: the
// engine's own link client, enrolled with the suite's link server, knows the fake cloud's key,
// so the clip tickets that cloud signs let it in. The engine records an X desktop of the
// test's own with a sound server's tone for the desktop app whose lease the test holds; the
// app takes the last seconds as a cloud clip part, which the cloud then reads, fetches by byte
// range and reports stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <link_server.h>
#include <nlohmann/json.hpp>
#include <pulse_session.h>
#include <x_session.h>

#include "linked_host.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

constexpr const char* clip = "quillmoss234";
const std::string no_part = R"({"error":"not_found","message":"No such clip part"})";
const std::string unauthorized = R"({"error":"unauthorized","message":"Clip ticket required"})";

std::string clip_ticket(const test::fake_cloud_t& cloud, const std::string& clip_id, int part) {
  const auto now = test::unix_seconds();
  return cloud.ticket(test::clip_ticket_prefix, json{{"v", 1},
                                                     {"kind", "clip_pull"},
                                                     {"computer", "h-1"},
                                                     {"clip", clip_id},
                                                     {"part", part},
                                                     {"iat", now - 5},
                                                     {"exp", now + 600}});
}

struct answer_t {
  int status = 0;
  std::string head;
  std::string body;
  json document() const { return json::parse(body, nullptr, false); }
  // The value of the first header of that name, empty when there is none.
  std::string header(const std::string& name) const {
    std::smatch found;
    if (std::regex_search(head, found,
                          std::regex{"\r\n" + name + ": ([^\r]*)", std::regex::icase})) {
      return found[1];
    }
    return {};
  }
};

std::ostream& operator<<(std::ostream& out, const answer_t& answer) {
  return out << answer.head << "\r\n\r\n" << answer.body.substr(0, 400);
}

// One request with curl as the cloud sends it; the body goes through a file, as it may be
// binary.
answer_t curl(const fs::path& folder, const std::string& method, const std::string& url,
              const std::string& ticket, const std::string& extra = {}) {
  const auto head_file = folder / "head.txt";
  const auto body_file = folder / "body.bin";
  fs::remove(head_file);
  fs::remove(body_file);
  std::string command = "curl -sk --max-time 60 -X " + method + " -D '" + head_file.string() +
                        "' -o '" + body_file.string() + "' " + extra;
  if (!ticket.empty()) {
    command += " -H 'Authorization: Bearer " + ticket + "'";
  }
  const auto failed = test::shell_output(command + " '" + url + "' 2>&1");
  answer_t answer;
  answer.head = fs::exists(head_file) ? test::read_text(head_file) : failed;
  answer.body = fs::exists(body_file) ? test::read_text(body_file) : std::string{};
  while (answer.head.ends_with("\r\n")) {
    answer.head.resize(answer.head.size() - 2);
  }
  if (answer.head.starts_with("HTTP/1.1 ") && answer.head.size() >= 12) {
    answer.status = std::stoi(answer.head.substr(9, 3));
  }
  return answer;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream{file, std::ios::binary | std::ios::trunc}.write(
      bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sha256_of(const fs::path& folder, const std::string& bytes) {
  const auto file = folder / "hashed.bin";
  write_bytes(file, bytes);
  const auto out = test::shell_output("sha256sum '" + file.string() + "'");
  return out.substr(0, out.find(' '));
}

TEST(viewer_cloud_clips_e2e, the_cloud_pulls_a_part_by_ranges_and_frees_it) {
  tf::testsupport::x_session_t desktop{
      tf::testsupport::x_session_t::options_t{.width = 64, .height = 36}};
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  const auto tone = pulse.play_tone(440, 60.0, 0.4);

  const test::fake_cloud_t cloud;
  const std::string code = "KMNPQ-RSTVW";
  test::link_server_t link;
  link.set_script({{"enrollment_codes", {code}},
                   {"welcome", {{"host", "h-1"}, {"cloud_key", cloud.public_key()}}}});
  ASSERT_TRUE(link.start()) << link.output();

  // A small desktop and a short recording: the ring and the part fit in the 8 MB a fresh
  // machine lets a user lock.
  test::engine_host_t host{TF_ENGINE_PATH};
  ASSERT_EQ(test::link_through(host, TF_ENGINE_PATH, link, code), "") << link.output();
  host.set_display(desktop.display());
  host.add_environment("PULSE_SERVER=" + pulse.server());
  for (const char* option :
       {"rewind_seconds=20", "rewind_quality=max", "rewind_clip_max_seconds=10"}) {
    host.add_option(option);
  }
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually(
      [&] {
        return test::contains(host.output(), "Kestrove link: online at") &&
               test::contains(host.output(), "WebRTC browser viewer available at");
      },
      120s))
      << host.output() << link.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();

  const auto& folder = host.home();
  const auto token = test::read_text(host.appdata() / "app_token");
  const auto api = "https://127.0.0.1:" + std::to_string(host.local_api_port());
  auto app = [&](const std::string& method, const std::string& path, const std::string& body) {
    return curl(folder, method, api + path, {},
                "-H 'X-Tallowfen-App-Token: " + token +
                    "' -H 'Content-Type: application/json' --data-binary '" + body + "'");
  };
  auto recording = app("POST", "/api/tallowfen/recording", R"({"enabled":true})");
  ASSERT_EQ(recording.status, 200) << recording << host.output();
  // The part needs closed chunks, each begun at a key frame.
  std::uint64_t available_ms = 0;
  tf::testsupport::eventually(
      [&] {
        available_ms = curl(folder, "GET", api + "/api/tallowfen/recording", {},
                            "-H 'X-Tallowfen-App-Token: " + token + "'")
                           .document()
                           .value("available_ms", std::uint64_t{0});
        if (available_ms < 4000) {
          std::this_thread::sleep_for(100ms); // a curl less each time round
        }
        return available_ms >= 4000;
      },
      120s);
  ASSERT_GE(available_ms, 4000u) << host.output();

  // The app takes part 1 of the cloud's clip: ready at once, as the owner asked for it.
  const auto taken =
      app("POST", "/api/tallowfen/clips",
          R"({"seconds":10,"cloud_clip":")" + std::string{clip} + R"(","part_index":1})");
  ASSERT_EQ(taken.status, 200) << taken << host.output();
  ASSERT_EQ(taken.document()["cloud"].value("state", ""), "ready") << taken;

  // With cloud clips on offer, a guest with a cloud identity is told so when it joins; the
  // invite guests' status without it is in the guest routes' own cases.
  {
    const auto now = test::unix_seconds();
    const auto guest_ticket = cloud.ticket(
        test::guest_ticket_prefix,
        json{{"v", 1},
             {"computer", "h-1"},
             {"guest", {{"id", "cg-5"}, {"name", "Cleo"}}},
             {"owner", false},
             {"approval", "skip"},
             {"iat", now - 5},
             {"exp", now + 600},
             {"jti", "jti-cleo-clips"},
             {"permissions", {{"gamepad", false}}}});
    const auto joined = curl(folder, "POST",
                             "https://127.0.0.1:" + std::to_string(host.base_port() + 2) +
                                 "/guest/join",
                             guest_ticket, "-H 'Content-Type: application/json' --data-binary '{}'");
    ASSERT_EQ(joined.status, 201) << joined << host.output();
    EXPECT_EQ(joined.document().value("rewind", 0), 1) << joined;
    EXPECT_EQ(joined.document().value("clips_cloud", 0), 1) << joined;
  }

  const auto part =
      "https://127.0.0.1:" + std::to_string(host.base_port() + 2) + "/_cloud/clips/" + clip + "/1";
  const auto ticket = clip_ticket(cloud, clip, 1);

  // Its status, at once even when the cloud would wait: nobody is asked about it.
  const auto status = curl(folder, "GET", part + "?wait=25", ticket);
  ASSERT_EQ(status.status, 200) << status << host.output();
  EXPECT_EQ(status.header("Content-Type"), "application/json") << status;
  EXPECT_EQ(status.header("Cache-Control"), "no-store") << status;
  const auto document = status.document();
  EXPECT_EQ(document.value("state", ""), "ready") << status;
  EXPECT_EQ(document.value("approved_by", ""), "owner") << status;
  const auto main = document["files"]["main"];
  ASSERT_TRUE(main.is_object()) << status;
  const auto length = main.value("bytes", std::uint64_t{0});
  const auto sha256 = main.value("sha256", std::string{});
  ASSERT_GT(length, 1000u) << status;
  ASSERT_EQ(sha256.size(), 64u) << status;
  const auto size = std::to_string(length);

  // Without a range: the whole file, as a partial answer, under the SHA-256 the status names.
  const auto whole = curl(folder, "GET", part + "/main.mp4", ticket);
  ASSERT_EQ(whole.status, 206) << whole << host.output();
  EXPECT_EQ(whole.header("Content-Range"), "bytes 0-" + std::to_string(length - 1) + "/" + size);
  EXPECT_EQ(whole.header("Content-Length"), size);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header("ETag"), "\"" + sha256 + "\"");
  ASSERT_EQ(whole.body.size(), length);
  EXPECT_EQ(sha256_of(folder, whole.body), sha256);
  write_bytes(folder / "main.mp4", whole.body);
  const auto probe = test::shell_output("ffprobe -v error -show_entries stream=codec_name -of "
                                        "csv=p=0 '" +
                                        (folder / "main.mp4").string() + "' 2>&1");
  EXPECT_TRUE(test::contains(probe, "h264")) << probe;

  // A range inside it, and one from its end.
  const auto ranged = curl(folder, "GET", part + "/main.mp4", ticket, "-H 'Range: bytes=100-1099'");
  ASSERT_EQ(ranged.status, 206) << ranged;
  EXPECT_EQ(ranged.header("Content-Range"), "bytes 100-1099/" + size);
  EXPECT_EQ(ranged.header("Content-Length"), "1000");
  EXPECT_EQ(ranged.header("ETag"), "\"" + sha256 + "\"");
  EXPECT_TRUE(ranged.body == whole.body.substr(100, 1000));
  const auto past =
      curl(folder, "GET", part + "/main.mp4", ticket, "-H 'Range: bytes=" + size + "-'");
  EXPECT_EQ(past.status, 416) << past;
  EXPECT_EQ(past.header("Content-Range"), "bytes */" + size) << past;
  EXPECT_EQ(past.body, "");

  // Tickets that are not for this part: refused before anything is read or freed.
  const struct {
    const char* what;
    std::string method;
    std::string path;
    std::string ticket;
    std::string reason;
  } refusals[] = {
      {"no ticket", "GET", "", "", "missing clip ticket"},
      {"the ticket of part 0", "GET", "/main.mp4", clip_ticket(cloud, clip, 0),
       "ticket is for another clip"},
      {"another clip's ticket", "POST", "/done", clip_ticket(cloud, "zzzzzzzzzzzz", 1),
       "ticket is for another clip"},
      {"an owner ticket", "GET", "",
       cloud.owner_ticket("h-1", test::unix_seconds() - 5, test::unix_seconds() + 600),
       "not a ticket"},
  };
  // The first refusal is logged with its reason; those after it from the same address within
  // the interval are counted into its next line, so a guesser cannot fill the log.
  const auto refused_before = count_of(host.output(), "Cloud clips: refused (");
  const auto started = std::chrono::steady_clock::now();
  for (const auto& row : refusals) {
    const auto got = curl(folder, row.method, part + row.path, row.ticket,
                          row.method == "POST" ? "-H 'Content-Type: application/json' "
                                                 "--data-binary '{\"result\":\"stored\"}'"
                                               : "");
    EXPECT_EQ(got.status, 401) << row.what << "\n" << got;
    EXPECT_EQ(got.body, unauthorized) << row.what;
    EXPECT_EQ(got.header("Content-Type"), "application/json") << row.what << "\n" << got;
  }
  const auto first_line = "Cloud clips: refused (" + refusals[0].reason + ")";
  EXPECT_TRUE(
      tf::testsupport::eventually([&] { return count_of(host.output(), first_line) >= 1; }, 30s))
      << host.output();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_LE(count_of(host.output(), "Cloud clips: refused (") - refused_before,
            1 + static_cast<std::size_t>(seconds / 10))
      << host.output();

  // Stored: the part goes, once.
  auto done = [&] {
    return curl(folder, "POST", part + "/done", ticket,
                "-H 'Content-Type: application/json' --data-binary '{\"result\":\"stored\"}'");
  };
  const auto stored = done();
  EXPECT_EQ(stored.status, 204) << stored << host.output();
  EXPECT_EQ(stored.body, "");
  const auto again = done();
  EXPECT_EQ(again.status, 404) << again;
  EXPECT_EQ(again.body, no_part);
  const auto gone = curl(folder, "GET", part + "/main.mp4", ticket);
  EXPECT_EQ(gone.status, 404) << gone;
  EXPECT_EQ(gone.body, R"({"error":"not_found","message":"No such clip file"})");
  const auto after = curl(folder, "GET", part, ticket);
  EXPECT_EQ(after.status, 200) << after;
  EXPECT_EQ(after.document().value("state", ""), "stored") << after;
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] {
        return test::contains(host.output(),
                              "Rewind: cloud clip part " + std::string{clip} + "/1: stored");
      },
      30s))
      << host.output();

  host.release_lease();
  EXPECT_EQ(host.stop(), 0) << host.output();
  pulse.stop(tone);
}

} // namespace
