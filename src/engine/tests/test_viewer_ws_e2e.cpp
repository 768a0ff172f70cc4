// A browser without WebRTC against the engine as built: a guest joins with its invite, then a
// raw TLS client opens GET /ws on the viewer port with the viewer subprotocol, its token and its
// guest id, as the page's fallback does. It reads the media messages, rebuilds the H.264 stream
// from the configuration's avcC record and the length-prefixed frames, and ffprobe decodes it:
// a configuration comes before the first key frame, and the first frame decoded is a key frame.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <child_process.h>
#include <engine_host.h>
#include <nlohmann/json.hpp>

#include "testing/ws_tls_client.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

const std::string invite_token = "fallFALLfallFALLfallFALLfallFALLfallFALL123";
constexpr std::size_t frames_wanted = 30;

std::uint64_t big_endian(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i) {
    out = out << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return out;
}

struct message_t {
  int type = 0;
  bool key = false;
  std::string payload;
};

const std::string start_code{"\0\0\0\1", 4};

// The SPS and PPS of an avcC record, each after a start code; empty when it does not read.
std::string parameter_sets(const std::string& avcc) {
  if (avcc.size() < 7 || avcc[0] != 1) {
    return {};
  }
  std::string out;
  std::size_t at = 5;
  for (int list = 0; list < 2; ++list) {
    if (at >= avcc.size()) {
      return {};
    }
    const int count = static_cast<std::uint8_t>(avcc[at]) & (list == 0 ? 0x1f : 0xff);
    ++at;
    for (int i = 0; i < count; ++i) {
      const auto size = big_endian(avcc, at, 2);
      if (at + 2 + size > avcc.size()) {
        return {};
      }
      out += start_code + avcc.substr(at + 2, size);
      at += 2 + size;
    }
  }
  return out;
}

// Four-byte length-prefixed units back to Annex B; empty when a length runs past the end.
std::string annexb_of(const std::string& avc) {
  std::string out;
  std::size_t at = 0;
  while (at + 4 <= avc.size()) {
    const auto size = big_endian(avc, at, 4);
    if (at + 4 + size > avc.size()) {
      return {};
    }
    out += start_code + avc.substr(at + 4, size);
    at += 4 + size;
  }
  return at == avc.size() ? out : std::string{};
}

TEST(viewer_ws_e2e, a_browser_without_webrtc_plays_the_h264_stream_over_the_websocket) {
  test::engine_host_t host{TF_ENGINE_PATH};
  host.write_invites({{.id = "eeeeeeeeeeeeeeee", .label = "Back door", .token = invite_token}});
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("WebRTC browser viewer available at", 60s))
      << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const auto port = static_cast<std::uint16_t>(host.base_port() + 2);

  const auto joined = test::shell_output(
      "curl -sk --max-time 20 -X POST -H 'Authorization: Bearer " + invite_token +
      "' -H 'Content-Type: application/json' --data-binary '{\"name\":\"Heron\"}' "
      "'https://127.0.0.1:" +
      std::to_string(port) + "/guest/join'");
  const auto guest = json::parse(joined, nullptr, false).value("id", "");
  ASSERT_EQ(guest.size(), 32u) << joined << host.output();

  test::ws_tls_client_t browser{port};
  ASSERT_TRUE(browser.connected()) << host.output();
  const auto head = browser.upgrade(
      "Sec-WebSocket-Protocol: brindlow-viewer, t." + invite_token + ", g." + guest + "\r\n", 20s);
  ASSERT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head << host.output();
  EXPECT_TRUE(test::contains(head, "Sec-WebSocket-Protocol: brindlow-viewer\r\n")) << head;

  std::vector<message_t> video;
  std::string close_payload;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t frames = 0;
  while (frames < frames_wanted && std::chrono::steady_clock::now() < deadline) {
    const auto frame = browser.next(10s);
    if (!frame) {
      break;
    }
    if (frame->opcode == 8) {
      close_payload = frame->payload;
      break;
    }
    const auto& bytes = frame->payload;
    if (frame->opcode != 2 || bytes.size() < 10) {
      continue;
    }
    message_t message;
    message.type = static_cast<std::uint8_t>(bytes[0]);
    const auto flags = static_cast<std::uint8_t>(bytes[1]);
    message.key = (flags & 1) != 0;
    message.payload = bytes.substr((flags & 2) != 0 ? 14 : 10);
    if (message.type == 0 || message.type == 1) {
      frames += message.type == 1 ? 1 : 0;
      video.push_back(std::move(message));
    }
  }
  browser.close();
  ASSERT_TRUE(close_payload.empty()) << "closed with code " << big_endian(close_payload, 0, 2)
                                     << ": " << close_payload.substr(2) << host.output();
  ASSERT_GE(frames, frames_wanted) << host.output();
  EXPECT_TRUE(test::contains(host.output(), "WebRTC viewer [127.0.0.1]: admitted with invite "
                                            "eeeeeeeeeeeeeeee (WebSocket)"))
      << host.output();

  // Nothing to decode before the browser is configured: the configuration comes first, then a
  // key frame.
  ASSERT_EQ(video.front().type, 0);
  EXPECT_TRUE(video.front().key);
  ASSERT_GE(video.size(), 2u);
  EXPECT_EQ(video[1].type, 1);
  EXPECT_TRUE(video[1].key);

  std::string stream;
  std::string sets;
  for (const auto& m : video) {
    if (m.type == 0) {
      const auto n = big_endian(m.payload, 0, 2);
      ASSERT_GE(m.payload.size(), 2 + n);
      EXPECT_TRUE(m.payload.substr(2, n).starts_with("avc1.")) << m.payload.substr(2, n);
      sets = parameter_sets(m.payload.substr(2 + n));
      ASSERT_FALSE(sets.empty()) << "an avcC record that does not read";
      continue;
    }
    const auto units = annexb_of(m.payload);
    ASSERT_FALSE(units.empty()) << "a frame that is not length-prefixed units";
    stream += (m.key ? sets : std::string{}) + units;
  }
  const test::temp_dir_t scratch;
  const auto file = scratch.path() / "fallback.h264";
  test::write_text(file, stream);
  const auto probed = test::shell_output("ffprobe -v error -f h264 -select_streams v:0 "
                                         "-show_entries frame=key_frame,pict_type -of csv=p=0 '" +
                                         file.string() + "'");
  std::vector<std::string> decoded;
  std::istringstream lines{probed};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      decoded.push_back(line);
    }
  }
  ASSERT_EQ(decoded.size(), frames) << probed;
  EXPECT_EQ(decoded.front().substr(0, 3), "1,I") << probed;

  EXPECT_EQ(host.stop(), 0);
}

} // namespace
