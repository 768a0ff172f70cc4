// The peer connection facade alone against headless Chromium in the browser-room namespace
// (the program runs under run_in_room_netns.sh): the page offers three channels the host keeps
// and two dozen it closes as they open, receive-only video and send-receive audio with a fake microphone; the
// test answers with H.264 from libx264
// and Opus from libopus, and reads what the page saw. Once the channels carry the host's
// messages, an nftables rule drops a quarter of the larger packets (video) leaving the host's address;
// the browser's NACKs bring them again on the same SSRC, so it counts few of them lost.
#include <opus/opus.h>
#include <net/if.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "testing/encode_support.h"
#include "testing/media_leak_suppressions.h"
#include "viewer_rtc/rtc_peer.h"

namespace rtc_browser_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using bytes_t = std::vector<std::uint8_t>;

constexpr auto room_address = "10.231.0.1";

std::vector<bytes_t> h264_frames(int count) {
  test::encode_request_t request;
  request.encoder = "libx264";
  request.width = 320;
  request.height = 240;
  request.frames = count;
  request.gop_size = 30;
  request.bit_rate = 400'000;
  // This machine's Chromium decodes Baseline, Main and High 4:4:4, not High.
  request.options = {{"preset", "ultrafast"}, {"tune", "zerolatency"}, {"profile", "baseline"}};
  return test::encode(request);
}

// 10 ms Opus packets of a 440 Hz tone, stereo.
std::vector<bytes_t> opus_packets(int count) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  std::vector<bytes_t> packets;
  if (encoder == nullptr) {
    return packets;
  }
  std::vector<opus_int16> pcm(480 * 2);
  for (int p = 0; p < count; ++p) {
    for (int i = 0; i < 480; ++i) {
      const auto v = static_cast<opus_int16>(
          8000 * std::sin(2 * M_PI * 440 * (p * 480 + i) / 48000.0));
      pcm[2 * i] = pcm[2 * i + 1] = v;
    }
    bytes_t packet(1275);
    const int size = opus_encode(encoder, pcm.data(), 480, packet.data(),
                                 static_cast<opus_int32>(packet.size()));
    if (size > 0) {
      packet.resize(static_cast<std::size_t>(size));
      packets.push_back(std::move(packet));
    }
  }
  opus_encoder_destroy(encoder);
  return packets;
}

// Runs a shell command, returns its output.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (const auto n = fread(buffer, 1, sizeof buffer, pipe)) {
      out.append(buffer, n);
    }
    pclose(pipe);
  }
  return out;
}

// Packets the loss rule dropped, from its counter.
int dropped_packets() {
  const auto listing = run("nft list table inet tf_rtc_loss 2>/dev/null");
  const auto at = listing.find("counter packets ");
  return at == std::string::npos ? -1 : std::stoi(listing.substr(at + 16));
}

std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first H.264 entry with packetization-mode=1 and a Baseline profile, as a viewer's codec
// choice would pick for this stream.
std::optional<viewer_rtc::video_plan_t> h264_plan(const viewer_rtc::offer_section_t& section) {
  for (const auto& codec : section.codecs) {
    if (codec.name == "H264" && codec.fmtp.find("packetization-mode=1") != std::string::npos &&
        codec.fmtp.find("profile-level-id=42e01f") != std::string::npos) {
      viewer_rtc::video_plan_t plan;
      plan.mid = section.mid;
      plan.payload_type = codec.payload_type;
      plan.fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
      plan.playout_delay_id = section.playout_delay_id;
      return plan;
    }
  }
  return std::nullopt;
}

struct seen_t {
  std::mutex mutex;
  std::vector<std::string> states;
  std::vector<std::shared_ptr<viewer_rtc::data_channel_t>> kept;
  std::vector<std::string> labels;
  std::vector<std::pair<std::string, bytes_t>> messages;
  std::size_t rtcp = 0;
  std::vector<bytes_t> mic; // RTP packets from the browser's microphone
};

// True once every message the host sent on a channel has left its buffer.
bool reliable_drained(const seen_t& seen) {
  for (const auto& c : seen.kept) {
    if (c->label() == "input-reliable") {
      return c->buffered_amount() == 0;
    }
  }
  return true;
}

TEST(RtcBrowser, ChromiumConnectsOpensChannelsDecodesAndGetsLostPacketsAgain) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // The loss rule must never reach the machine's own network.
  if (if_nametoindex("tfroom0") == 0) {
    GTEST_SKIP() << "not in the browser-room namespace";
  }
  const auto frames = h264_frames(60);
  const auto packets = opus_packets(100);
  ASSERT_EQ(frames.size(), 60u);
  ASSERT_EQ(packets.size(), 100u);

  test::temp_dir_t exchange;
  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/src/viewer_rtc/tests/rtc_browser_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_EXCHANGE=" + exchange.path().string(), "TF_WATCH_MS=4000"},
      exchange.path() / "page.out"};
  ASSERT_TRUE(page.wait_for_file(exchange.path() / "offer.sdp", 60s)) << page.output();
  const auto offer = read_file(exchange.path() / "offer.sdp");

  auto seen = std::make_shared<seen_t>();
  viewer_rtc::callbacks_t callbacks;
  callbacks.on_state = [seen](viewer_rtc::state_e state) {
    std::lock_guard lock{seen->mutex};
    seen->states.emplace_back(viewer_rtc::to_string(state));
  };
  callbacks.on_channel = [seen](std::shared_ptr<viewer_rtc::data_channel_t> channel) {
    std::lock_guard lock{seen->mutex};
    seen->labels.push_back(channel->label());
    if (channel->label() != "input-reliable" && channel->label() != "input-fast" &&
        channel->label() != "tfrw") {
      channel->close();
      return;
    }
    std::weak_ptr<seen_t> weak = seen;
    const auto label = channel->label();
    channel->on_message([weak, label](std::span<const std::uint8_t> bytes, bool) {
      if (const auto s = weak.lock()) {
        std::lock_guard lock{s->mutex};
        s->messages.emplace_back(label, bytes_t(bytes.begin(), bytes.end()));
      }
    });
    seen->kept.push_back(std::move(channel));
  };
  callbacks.on_mic_rtp = [seen](std::span<const std::uint8_t> rtp) {
    std::lock_guard lock{seen->mutex};
    seen->mic.emplace_back(rtp.begin(), rtp.end());
  };
  callbacks.on_rtcp = [seen](std::span<const std::uint8_t>) {
    std::lock_guard lock{seen->mutex};
    ++seen->rtcp;
  };

  viewer_rtc::settings_t settings;
  settings.bind_address = room_address;
  auto made = viewer_rtc::peer_connection_t::create(offer, settings, callbacks);
  ASSERT_TRUE(made.pc) << made.error;
  auto& pc = *made.pc;
  const auto stats = std::make_shared<viewer_rtc::rtcp_stats_t>();
  for (const auto& section : made.sections) {
    if (section.kind == "video") {
      auto plan = h264_plan(section);
      ASSERT_TRUE(plan) << offer;
      plan->bitrate_kbps = 1000;
      plan->stats = stats;
      ASSERT_TRUE(pc.add_video(*plan));
    } else if (section.kind == "audio") {
      for (const auto& codec : section.codecs) {
        if (codec.name == "opus") {
          EXPECT_EQ(section.direction, "sendrecv");
          ASSERT_TRUE(pc.add_audio({section.mid, codec.payload_type, true}));
          break;
        }
      }
    }
  }
  const auto answer = pc.answer(1500ms);
  ASSERT_TRUE(answer.sdp) << answer.error;
  const auto& sdp = *answer.sdp;
  EXPECT_TRUE(answer.gathered);
  // Payload types as the page offered them.
  int video_pt = 0, audio_pt = 0;
  for (const auto& section : made.sections) {
    if (section.kind == "video" && video_pt == 0) {
      video_pt = h264_plan(section)->payload_type;
    }
    for (const auto& codec : section.codecs) {
      if (section.kind == "audio" && codec.name == "opus" && audio_pt == 0) {
        audio_pt = codec.payload_type;
      }
    }
  }
  const auto fill = [](std::string text, const std::string& mark, int pt) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), std::to_string(pt));
    }
    return text;
  };
  for (const auto* line :
       {"a=fmtp:%V level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
        "a=rtcp-fb:%V nack\r\na=rtcp-fb:%V nack pli\r\na=rtcp-fb:%V ccm fir\r\n"
        "a=rtcp-fb:%V goog-remb",
        "a=fmtp:%A minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1", "cname:brindlow",
        "a=msid:brindlow-viewer video", "a=msid:brindlow-viewer audio", " typ host"}) {
    const auto expected = fill(fill(line, "%V", video_pt), "%A", audio_pt);
    EXPECT_NE(sdp.find(expected), std::string::npos) << expected << "\n" << sdp;
  }
  EXPECT_NE(sdp.find(std::string{room_address} + " "), std::string::npos) << sdp;
  EXPECT_EQ(sdp.find(" rtx/"), std::string::npos) << sdp;
  // UDP candidates only: ICE-TCP is off.
  EXPECT_EQ(sdp.find(" TCP "), std::string::npos) << sdp;
  EXPECT_EQ(sdp.find("tcptype"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=ssrc:" + std::to_string(pc.video_ssrc()) + " cname:brindlow"),
            std::string::npos);
  {
    std::ofstream out{exchange.path() / "answer.tmp", std::ios::binary};
    out << sdp;
  }
  fs::rename(exchange.path() / "answer.tmp", exchange.path() / "answer.sdp");

  // Media at its real pace until the page has seen enough: 30 frames and 100 packets a second.
  std::atomic<bool> stop{false};
  std::thread media{[&] {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t tick = 0; !stop; ++tick) {
      const auto at = start + tick * 10ms;
      std::this_thread::sleep_until(at);
      const auto us = static_cast<std::uint64_t>(tick * 10'000);
      pc.send_audio(packets[tick % packets.size()], us);
      if (tick % 3 == 0) {
        // The stream starts over at a keyframe each time round.
        pc.send_video(frames[(tick / 3) % frames.size()], us);
      }
    }
  }};

  // Once the channels are open, a message from the host at the size limit and one over it.
  bool sent_checked = false;
  for (int i = 0; i < 300 && !sent_checked; ++i) {
    std::shared_ptr<viewer_rtc::data_channel_t> reliable;
    {
      std::lock_guard lock{seen->mutex};
      for (const auto& c : seen->kept) {
        if (c->label() == "input-reliable") {
          reliable = c;
        }
      }
    }
    if (reliable) {
      EXPECT_TRUE(reliable->is_open());
      // The channel's own acknowledgement of the page's opening counts as buffered until it
      // is on the wire, which a loaded machine may not have done yet.
      for (int w = 0; w < 250 && reliable->buffered_amount() != 0; ++w) {
        std::this_thread::sleep_for(20ms);
      }
      bytes_t largest(viewer_rtc::data_channel_t::max_message_size, 0x5a);
      largest.front() = 1;
      largest.back() = 2;
      EXPECT_EQ(reliable->send(bytes_t(largest.size() + 1, 0)),
                viewer_rtc::data_channel_t::send_e::too_large);
      EXPECT_EQ(reliable->send(bytes_t{3, 4, 5}), viewer_rtc::data_channel_t::send_e::sent_at_once);
      const auto second = reliable->send(largest);
      EXPECT_NE(second, viewer_rtc::data_channel_t::send_e::too_large);
      EXPECT_NE(second, viewer_rtc::data_channel_t::send_e::closed);
      sent_checked = true;
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_TRUE(sent_checked);
  // Let the host's messages through before the loss starts.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock{seen->mutex};
      if (reliable_drained(*seen)) {
        break;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  run("nft add table inet tf_rtc_loss && "
      "nft add chain inet tf_rtc_loss out '{ type filter hook output priority 0; }' && "
      "nft add rule inet tf_rtc_loss out ip saddr " + std::string{room_address} +
      " udp length '>' 600 numgen random mod 4 == 0 counter drop");
  ASSERT_GE(dropped_packets(), 0) << "the loss rule was not added";

  // The round trip is read while the browser is still there: once it has gone (its report
  // says bye), the stats of its reports may go with it.
  std::optional<double> rtt;
  std::thread reports{[&] {
    while (!stop) {
      if (const auto now = pc.round_trip_ms()) {
        rtt = now;
      }
      std::this_thread::sleep_for(100ms);
    }
  }};
  const auto ended = page.wait(90s);
  stop = true;
  media.join();
  reports.join();
  const int dropped = dropped_packets();
  run("nft delete table inet tf_rtc_loss");
  ASSERT_TRUE(ended.has_value()) << page.output();
  const auto out = page.output();
  const auto at = out.find("RESULT ");
  ASSERT_NE(at, std::string::npos) << out;
  auto result = json::parse(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, false);
  ASSERT_TRUE(result.is_object()) << out;

  EXPECT_EQ(result["state"], "connected") << result.dump();
  for (const auto* label : {"input-reliable", "input-fast", "tfrw"}) {
    EXPECT_EQ(result["opened"][label], "open") << label << " " << result.dump();
  }
  ASSERT_EQ(result["stray"].size(), 24u) << result.dump();
  for (const auto& [label, state] : result["stray"].items()) {
    EXPECT_EQ(state, "closed") << label << " " << result.dump();
  }
  // Frames keep decoding and audio keeps arriving between the two reads, on our SSRC.
  const auto& early = result["early"];
  const auto& late = result["late"];
  EXPECT_GT(late["video"]["framesDecoded"].get<int>(), early["video"]["framesDecoded"].get<int>() + 30)
      << result.dump();
  EXPECT_GT(late["audio"]["packetsReceived"].get<int>(),
            early["audio"]["packetsReceived"].get<int>() + 100)
      << result.dump();
  EXPECT_EQ(late["video"]["ssrc"], pc.video_ssrc());
  // The dropped packets came again on the video SSRC: the browser asked and counts few lost.
  EXPECT_GE(dropped, 10) << result.dump();
  EXPECT_GT(late["video"]["nackCount"].get<int>(), 0) << result.dump();
  EXPECT_LT(late["video"]["packetsLost"].get<int>(), dropped / 2) << dropped << " " << result.dump();
  EXPECT_EQ(late["audio"]["ssrc"], pc.audio_ssrc());
  // The host's two messages, whole and in order: the small one, then the one at the limit.
  const auto& messages = result["messages"]["input-reliable"];
  ASSERT_EQ(messages.size(), 2u) << result.dump();
  EXPECT_EQ(messages[0], (json{{"size", 3}, {"first", 3}, {"last", 5}}));
  EXPECT_EQ(messages[1], (json{{"size", 65536}, {"first", 1}, {"last", 2}}));

  std::lock_guard lock{seen->mutex};
  EXPECT_NE(std::find(seen->states.begin(), seen->states.end(), "connected"), seen->states.end());
  std::set<std::string> offered{"input-reliable", "input-fast", "tfrw", "stray"};
  for (int n = 1; n <= 23; ++n) {
    offered.insert("stray-" + std::to_string(n));
  }
  EXPECT_EQ(std::set<std::string>(seen->labels.begin(), seen->labels.end()), offered);
  EXPECT_NE(std::find(seen->messages.begin(), seen->messages.end(),
                      std::pair{std::string{"input-reliable"}, bytes_t{7, 1, 2, 3}}),
            seen->messages.end());
  EXPECT_NE(std::find(seen->messages.begin(), seen->messages.end(),
                      std::pair{std::string{"input-fast"}, bytes_t{9, 9}}),
            seen->messages.end());
  EXPECT_GT(seen->rtcp, 0u);
  // The microphone's Opus packets came in as RTP on the negotiated payload type, from one
  // SSRC, in sequence; a second apart at 20 ms each there are dozens.
  ASSERT_GT(seen->mic.size(), 50u);
  std::set<std::uint32_t> mic_ssrcs;
  for (const auto& packet : seen->mic) {
    ASSERT_GE(packet.size(), 13u);
    EXPECT_EQ(packet[0] >> 6, 2);
    EXPECT_EQ(packet[1] & 0x7f, audio_pt);
    mic_ssrcs.insert(std::uint32_t{packet[8]} << 24 | std::uint32_t{packet[9]} << 16 |
                     std::uint32_t{packet[10]} << 8 | packet[11]);
  }
  EXPECT_EQ(mic_ssrcs.size(), 1u);
  EXPECT_EQ(mic_ssrcs.count(pc.audio_ssrc()), 0u);
  // The browser's receiver reports about the video reached the stats.
  EXPECT_TRUE(stats->take_fraction_lost().has_value());
  // The browser's reports on our sender reports give a round trip (on this path about zero).
  ASSERT_TRUE(rtt);
  EXPECT_LT(*rtt, 1000.0);
  const auto pair = pc.selected_pair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->local_address, room_address);
  EXPECT_EQ(pair->local_type, "host");
  EXPECT_FALSE(pair->remote_address.empty());
  EXPECT_NE(pair->remote_port, 0);
}

} // namespace rtc_browser_test

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
