// Access units through an answered peer connection's video track, H.264 and HEVC, read back as
// the RTP packets it made from the track's resend history (a NACK for every sequence number):
// NAL units split at start codes of both lengths, and the RTP time the facade names for a frame
// is the one its packets carry.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/media_leak_suppressions.h"
#include "viewer_rtc/rtc_peer.h"

namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;

std::string offer(const std::string& name) {
  std::ifstream in{std::string{TF_SOURCE_DIR} + "/src/engine/src/viewer_server/tests/offers/" +
                   name};
  return {std::istreambuf_iterator<char>{in}, {}};
}

std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A generic NACK from the browser asking for every sequence number of the stream.
bytes_t nack_all(std::uint32_t ssrc) {
  constexpr std::size_t items = 65536 / 17 + 1;
  bytes_t rtcp;
  const auto put32 = [&](std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) {
      rtcp.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  };
  const auto words = static_cast<std::uint32_t>(2 + items);
  put32(0x81cd0000u | words); // version 2, generic NACK, RTPFB
  put32(1);                   // the browser's SSRC
  put32(ssrc);
  for (std::size_t i = 0; i < items; ++i) {
    put32(static_cast<std::uint32_t>(i * 17) << 16 | 0xffffu);
  }
  return rtcp;
}

struct rtp_t {
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  bool marker = false;
  bytes_t payload;
};

// The NAL units of one frame's packets, in sequence order: single units, aggregates and
// fragments taken apart.
std::vector<bytes_t> h264_units(const std::vector<rtp_t>& packets) {
  std::vector<bytes_t> units;
  bytes_t fragment;
  for (const auto& p : packets) {
    if (p.payload.empty()) {
      continue;
    }
    const int type = p.payload[0] & 0x1f;
    if (type == 24) {
      for (std::size_t at = 1; at + 2 <= p.payload.size();) {
        const auto size = be16(p.payload.data() + at);
        at += 2;
        units.emplace_back(p.payload.begin() + static_cast<std::ptrdiff_t>(at),
                           p.payload.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
      }
    } else if (type == 28 && p.payload.size() >= 2) {
      if (p.payload[1] & 0x80) {
        fragment = {static_cast<std::uint8_t>((p.payload[0] & 0xe0) | (p.payload[1] & 0x1f))};
      }
      fragment.insert(fragment.end(), p.payload.begin() + 2, p.payload.end());
      if (p.payload[1] & 0x40) {
        units.push_back(std::move(fragment));
        fragment.clear();
      }
    } else {
      units.push_back(p.payload);
    }
  }
  return units;
}

// The same for HEVC, whose unit headers are two bytes.
std::vector<bytes_t> hevc_units(const std::vector<rtp_t>& packets) {
  std::vector<bytes_t> units;
  bytes_t fragment;
  for (const auto& p : packets) {
    if (p.payload.size() < 2) {
      continue;
    }
    const int type = (p.payload[0] >> 1) & 0x3f;
    if (type == 48) {
      for (std::size_t at = 2; at + 2 <= p.payload.size();) {
        const auto size = be16(p.payload.data() + at);
        at += 2;
        units.emplace_back(p.payload.begin() + static_cast<std::ptrdiff_t>(at),
                           p.payload.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
      }
    } else if (type == 49 && p.payload.size() >= 3) {
      if (p.payload[2] & 0x80) {
        fragment = {static_cast<std::uint8_t>((p.payload[0] & 0x81) | (p.payload[2] & 0x3f) << 1),
                    p.payload[1]};
      }
      fragment.insert(fragment.end(), p.payload.begin() + 3, p.payload.end());
      if (p.payload[2] & 0x40) {
        units.push_back(std::move(fragment));
        fragment.clear();
      }
    } else {
      units.push_back(p.payload);
    }
  }
  return units;
}

// A slice that is not a key frame's, so that the payloader adds no parameter sets of its own.
bytes_t slice(bool hevc, std::uint8_t fill, std::size_t size) {
  bytes_t unit(size, fill);
  if (hevc) {
    unit[0] = 0x02; // TRAIL_R
    unit[1] = 0x01;
  } else {
    unit[0] = 0x41;
  }
  return unit;
}

// hevc: the track is made HEVC on the offer's H.264 section; the answer cannot agree on it,
// but the track's pipeline runs all the same, which is all that is looked at here.
void check_track(bool hevc) {
  viewer_rtc::warm_up();
  auto made = viewer_rtc::peer_connection_t::create(offer("h264_first.sdp"), {}, {});
  ASSERT_TRUE(made.pc) << made.error;
  auto& pc = *made.pc;
  std::optional<viewer_rtc::video_plan_t> plan;
  for (const auto& section : made.sections) {
    for (const auto& codec : section.codecs) {
      if (!plan && section.kind == "video" && codec.name == "H264" &&
          codec.fmtp.find("packetization-mode=1") != std::string::npos) {
        plan.emplace();
        plan->mid = section.mid;
        plan->payload_type = codec.payload_type;
        plan->fmtp = codec.fmtp;
        plan->hevc = hevc;
        plan->bitrate_kbps = 1'000'000; // room to resend every packet once
      }
    }
  }
  ASSERT_TRUE(plan);
  ASSERT_TRUE(pc.add_video(*plan));
  EXPECT_FALSE(pc.video_open()) << "not answered yet";
  const auto answer = pc.answer(200ms);
  if (!hevc) {
    ASSERT_TRUE(answer.sdp) << answer.error;
  }
  EXPECT_TRUE(pc.video_open());
  EXPECT_FALSE(pc.video_rtp_timestamp(0)) << "no frame has fixed the track's clock yet";

  struct frame_t {
    const char* what;
    std::vector<bytes_t> units;
    std::vector<int> start_codes; // the length of the start code before each unit
    std::uint64_t time_us;
  };
  // Units of different fills, so that a unit cut at the wrong place shows.
  const std::vector<frame_t> frames = {
      {"four-byte start codes", {slice(hevc, 0xa1, 40), slice(hevc, 0xa2, 60)}, {4, 4}, 1'000},
      {"three-byte start codes", {slice(hevc, 0xb1, 50), slice(hevc, 0xb2, 30)}, {3, 3}, 101'000},
      {"both lengths",
       {slice(hevc, 0xc1, 20), slice(hevc, 0xc2, 70), slice(hevc, 0xc3, 25)},
       {3, 4, 3},
       134'333},
      {"a time that is not a whole clock tick", {slice(hevc, 0xd1, 33)}, {4}, 1'000'011},
  };
  std::vector<std::uint32_t> named;
  for (const auto& f : frames) {
    bytes_t unit;
    for (std::size_t i = 0; i < f.units.size(); ++i) {
      for (int z = 0; z < f.start_codes[i] - 1; ++z) {
        unit.push_back(0);
      }
      unit.push_back(1);
      unit.insert(unit.end(), f.units[i].begin(), f.units[i].end());
    }
    ASSERT_TRUE(pc.send_video(unit, f.time_us)) << f.what;
    const auto rtp = pc.video_rtp_timestamp(f.time_us);
    ASSERT_TRUE(rtp) << f.what;
    named.push_back(*rtp);
  }
  // The frame clock's rate is 90 kHz, whatever its offset.
  EXPECT_EQ(named[1] - named[0], 9'000u);
  EXPECT_FALSE(pc.video_rtp_timestamp(999)) << "a time before the first frame";
  // Time 0 maps back through the same clock, so a frame's time from its RTP time is off by at
  // most the one tick that rounding takes.
  const auto origin = pc.video_rtp_origin();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto ticks = static_cast<std::uint32_t>(frames[i].time_us * 9 / 100);
    const auto from_origin = named[i] - origin;
    EXPECT_TRUE(from_origin == ticks || from_origin == ticks + 1)
        << frames[i].what << ": " << from_origin << " ticks after time 0";
  }

  // The payloader runs on its own thread; the history fills as it goes.
  std::map<std::uint16_t, rtp_t> seen;
  const auto last_frames = [&] {
    int markers = 0;
    for (const auto& [seq, p] : seen) {
      markers += p.marker ? 1 : 0;
    }
    return markers;
  };
  const auto ask = nack_all(pc.video_ssrc());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (last_frames() < static_cast<int>(frames.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    for (const auto& packet : pc.nack()->incoming(ask, std::chrono::steady_clock::now())) {
      ASSERT_GE(packet.size(), 12u);
      rtp_t p;
      p.seq = be16(packet.data() + 2);
      p.timestamp = be32(packet.data() + 4);
      p.marker = (packet[1] & 0x80) != 0;
      std::size_t header = 12 + 4 * (packet[0] & 0x0f);
      if (packet[0] & 0x10) { // header extension
        header += 4 + 4 * std::size_t{be16(packet.data() + header + 2)};
      }
      p.payload.assign(packet.begin() + static_cast<std::ptrdiff_t>(header), packet.end());
      seen.emplace(p.seq, std::move(p));
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(last_frames(), static_cast<int>(frames.size())) << "the payloader sent too little";

  // Sequence numbers may wrap: order from the first packet after the largest gap.
  std::vector<rtp_t> ordered;
  for (const auto& [seq, p] : seen) {
    ordered.push_back(p);
  }
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    if (static_cast<std::uint16_t>(ordered[i].seq - ordered[i - 1].seq) != 1) {
      std::rotate(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(i), ordered.end());
      break;
    }
  }
  std::map<std::uint32_t, std::vector<rtp_t>> by_time;
  for (const auto& p : ordered) {
    by_time[p.timestamp].push_back(p);
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i].what);
    const auto found = by_time.find(named[i]);
    ASSERT_NE(found, by_time.end()) << "no packet carries the RTP time named for the frame";
    EXPECT_EQ(hevc ? hevc_units(found->second) : h264_units(found->second), frames[i].units);
  }
  // A frame captured before the first one sent (a new encode starting from an older picture)
  // goes before it and leaves the mapping the page times frames by as it was.
  bytes_t older{0, 0, 0, 1};
  const auto older_slice = slice(hevc, 0xe1, 20);
  older.insert(older.end(), older_slice.begin(), older_slice.end());
  ASSERT_TRUE(pc.send_video(older, 500));
  EXPECT_EQ(pc.video_rtp_origin(), origin);
  const auto later = pc.video_rtp_timestamp(frames.back().time_us);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, named.back());
  pc.close();
  EXPECT_FALSE(pc.video_open());
}

TEST(RtcVideo, H264UnitsSplitAtBothStartCodesAndFramesCarryTheRtpTimeNamed) {
  check_track(false);
}

TEST(RtcVideo, HevcUnitsSplitAtBothStartCodesAndFramesCarryTheRtpTimeNamed) {
  check_track(true);
}

} // namespace
#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
