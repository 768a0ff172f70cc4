// The WebTransport sidecar's back-connection against the engine as built: the engine runs from
// a copy of the bundle with the suite's tallowfen-wt in place of the real one, its supervision
// starts it, and once a guest has joined with an invite the fake connects back to the viewer
// port over TLS with the secret it was given, as the sidecar does for a browser of its own. It
// is served as a WebTransport viewer: the 101 answer, then video in the format its codec list
// chose, a configuration before the first key frame; and a burst of key-frame requests in its
// feedback gets at most one key frame per 450 ms.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

const std::string invite_token = "sideSIDEsideSIDEsideSIDEsideSIDEsideSIDE123";
const std::string browser_address = "192.168.40.9";

// Written beside and renamed, so the fake reads all of it or nothing.
void publish(const fs::path& path, const std::string& text) {
  test::write_text(fs::path{path.string() + ".part"}, text);
  fs::rename(fs::path{path.string() + ".part"}, path);
}

std::vector<json> records_of(const fs::path& path) {
  std::vector<json> out;
  std::ifstream in{path};
  for (std::string line; std::getline(in, line);) {
    auto record = json::parse(line, nullptr, false);
    if (record.is_object()) {
      out.push_back(std::move(record));
    }
  }
  return out;
}

TEST(viewer_sidecar_e2e, the_sidecar_connects_back_and_is_served_as_a_webtransport_viewer) {
  const fs::path engine_path{TF_ENGINE_PATH};
  const test::bundle_copy_t copy{engine_path.parent_path().parent_path().parent_path()};
  const auto macos = copy.bundle() / "Contents" / "MacOS";
  fs::remove(macos / "tallowfen-wt");
  fs::copy_file(fs::path{TF_SOURCE_DIR} / "src/testsupport/wt_sidecar/fake_wt.py",
                macos / "tallowfen-wt");
  fs::permissions(macos / "tallowfen-wt", fs::perms::owner_exec, fs::perm_options::add);
  const test::temp_dir_t scratch;
  const auto protocols_file = scratch.path() / "protocols";
  // Nine requests 50 ms apart span 400 ms: one key frame for all of them.
  test::write_text(
      macos / "tallowfen-wt.json",
      json{{"runs",
            {{{"ready", {{"cert_sha256", std::string(64, 'e')}, {"not_after", 1798761600}}},
              {"connect_back",
               {{"protocols_when", protocols_file.string()},
                {"client", browser_address},
                {"keyframe_requests", 9},
                {"request_every_ms", 50},
                {"read_for_ms", 2500}}}}}}}
          .dump());
  const auto records = macos / "tallowfen-wt.records";

  test::engine_host_t host{(macos / "tallowfen-engine").string()};
  host.write_invites({{.id = "dddddddddddddddd", .label = "Side door", .token = invite_token}});
  host.add_option("webtransport=enabled");
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("WebRTC browser viewer available at", 60s))
      << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("WebTransport: browser play on UDP", 30s))
      << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();

  const auto joined = test::shell_output(
      "curl -sk --max-time 20 -X POST -H 'Authorization: Bearer " + invite_token +
      "' -H 'Content-Type: application/json' --data-binary '{\"name\":\"Marten\"}' "
      "'https://127.0.0.1:" +
      std::to_string(host.base_port() + 2) + "/guest/join'");
  const auto guest = json::parse(joined, nullptr, false).value("id", "");
  ASSERT_EQ(guest.size(), 32u) << joined << host.output();

  publish(protocols_file,
          "brindlow-viewer, t." + invite_token + ", g." + guest + ", c.vp9.h264.av1");
  ASSERT_TRUE(tf::testsupport::eventually(
      [&] {
        for (const auto& record : records_of(records)) {
          if (record.contains("back_ended")) {
            return true;
          }
        }
        return false;
      },
      30s))
      << test::read_text(records) << host.output();
  const auto seen = records_of(records);

  json answer;
  std::vector<json> media;
  std::vector<double> requests;
  for (const auto& record : seen) {
    if (record.contains("back")) {
      answer = record["back"];
    } else if (record.contains("media")) {
      auto entry = record["media"];
      entry["t"] = record["t"];
      media.push_back(std::move(entry));
    } else if (record.contains("feedback")) {
      requests.push_back(record["t"].get<double>());
    }
  }
  ASSERT_TRUE(answer.is_object()) << test::read_text(records);
  EXPECT_EQ(answer["status"], 101);
  EXPECT_EQ(answer["protocol"], "brindlow-viewer");
  // The fake talked to the engine whose certificate its supervision named.
  EXPECT_EQ(answer["cert_matches"], true);
  EXPECT_TRUE(test::contains(host.output(), "WebRTC viewer [" + browser_address +
                                                "]: admitted with invite dddddddddddddddd "
                                                "(WebTransport)"))
      << host.output();

  // Video in the format chosen from its list: the first video message a configuration for
  // H.264 (VP9 is no format, AV1 comes after H.264), then a key frame. Sound goes beside it.
  std::vector<json> video;
  for (const auto& m : media) {
    if (m["type"] == 0 || m["type"] == 1) {
      video.push_back(m);
    }
  }
  ASSERT_GE(video.size(), 2u) << test::read_text(records) << host.output();
  EXPECT_EQ(video[0]["type"], 0) << video[0];
  EXPECT_EQ(video[0]["key"], true) << video[0];
  EXPECT_TRUE(video[0].value("codec", "").starts_with("avc1.")) << video[0];
  EXPECT_EQ(video[1]["type"], 1) << video[1];
  EXPECT_EQ(video[1]["key"], true) << video[1];

  // Every request of the burst asked for a key frame; the engine granted the first only. One
  // more may come of the encoder's own. On a busy machine the engine may also drop frames for a
  // reader that fell behind, and each such drop ends in a key frame of its own: a key frame
  // whose capture time follows the frame before it by more than one and a half frame
  // intervals (the frames between were dropped) is not counted against the burst.
  ASSERT_EQ(requests.size(), 9u) << test::read_text(records);
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = 1; i < video.size(); ++i) {
    const auto before = video[i - 1]["us"].get<std::uint64_t>();
    const auto at = video[i]["us"].get<std::uint64_t>();
    if (video[i]["type"] == 1 && video[i - 1]["type"] == 1 && at > before) {
      gaps.push_back(at - before);
    }
  }
  ASSERT_FALSE(gaps.empty()) << test::read_text(records);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  const auto interval = gaps[gaps.size() / 2];
  // The burst's answer is the next picture the encoder makes, which a loaded machine may deliver
  // later than 0.3 s after the last request: the window reaches at least to that picture.
  double burst_end = requests.back() + 0.3;
  for (const auto& m : video) {
    if (m["type"] == 1 && m["t"].get<double>() > requests.back()) {
      burst_end = std::max(burst_end, m["t"].get<double>());
      break;
    }
  }
  int keys_in_burst = 0;
  int after_a_drop = 0;
  std::optional<std::uint64_t> last_frame;
  for (const auto& m : video) {
    if (m["type"] != 1) {
      continue;
    }
    const auto t = m["t"].get<double>();
    const auto us = m["us"].get<std::uint64_t>();
    if (m["key"] == true && t > requests.front() && t <= burst_end) {
      ++keys_in_burst;
      if (last_frame && us > *last_frame && (us - *last_frame) * 2 > interval * 3) {
        ++after_a_drop;
      }
    }
    last_frame = us;
  }
  EXPECT_GE(keys_in_burst, 1) << test::read_text(records);
  EXPECT_LE(keys_in_burst - after_a_drop, 2)
      << "frame interval " << interval << " us\n" << test::read_text(records);

  EXPECT_EQ(host.stop(), 0);
}

} // namespace
