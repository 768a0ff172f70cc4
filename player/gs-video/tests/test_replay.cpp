#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "fakes.h"
#include "gs_video/queue.h"

using namespace gs_video;
using namespace gs_video_test;

namespace {

using datagram_t = std::vector<std::uint8_t>;

// The first 13 frames of a small plaintext stream recorded from our engine (see the engine
// test DISABLED_RecordVideoDatagrams, packet size 1024): a key frame in two data and two parity packets, then
// frames of one data and two parity packets.
std::vector<datagram_t> recorded() {
  std::ifstream in{TF_VIDEO_REPLAY_FIXTURE, std::ios::binary};
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>{in}, {}};
  std::vector<datagram_t> out;
  for (std::size_t at = 0; at + 2 <= bytes.size();) {
    const std::size_t n = std::size_t{bytes[at]} << 8 | bytes[at + 1];
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
    at += 2 + n;
  }
  return out;
}

std::uint32_t frame_of(const datagram_t& d) {
  std::uint32_t frame = 0;
  std::memcpy(&frame, d.data() + 20, 4);
  return frame;
}

std::uint32_t index_of(const datagram_t& d) {
  std::uint32_t fec = 0;
  std::memcpy(&fec, d.data() + 28, 4);
  return (fec >> 12) & 0x3FF;
}

struct replay_t {
  log_lines_t log;
  feedback_t feedback;
  sink_t sink;
  std::unique_ptr<queue::RtpVideoQueue> q;

  replay_t() {
    VideoConfig config;
    config.version = {7, 1, 431, -1};
    config.packet_size = 1024;
    config.logger = log.logger();
    q = std::make_unique<queue::RtpVideoQueue>(config);
  }
  void feed(const std::vector<datagram_t>& ds) {
    for (const auto& d : ds) {
      auto b = q->take_buffer();
      std::memcpy(b.data.get(), d.data(), d.size());
      q->add_packet(sink, feedback, std::move(b), d.size(), 1000);
    }
  }
  std::map<std::uint32_t, std::vector<std::uint8_t>> frames() const {
    std::map<std::uint32_t, std::vector<std::uint8_t>> out;
    for (const auto& f : sink.frames) {
      auto& bytes = out[f.frame];
      bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
    }
    return out;
  }
};

} // namespace

// The engine's datagrams replayed as a network would spoil them: each frame the engine sent
// arrives with the bytes of the clean replay, rebuilt from parity where its data was lost;
// frames lost beyond repair are skipped, not delivered broken.
TEST(GsVideoReplay, RecordedEngineDatagrams) {
  const auto clean = recorded();
  ASSERT_EQ(clean.size(), 40u);
  replay_t reference;
  reference.feed(clean);
  const auto expected = reference.frames();
  ASSERT_EQ(expected.size(), 13u);
  EXPECT_EQ(reference.q->counters().recovered_shards, 0u);

  struct case_t {
    const char* name;
    std::function<std::vector<datagram_t>(const std::vector<datagram_t>&)> spoil;
    std::vector<std::uint32_t> missing;
    std::uint64_t recovered;
  };
  const auto filter = [](auto keep) {
    return [keep](const std::vector<datagram_t>& ds) {
      std::vector<datagram_t> out;
      for (const auto& d : ds) {
        if (keep(d)) {
          out.push_back(d);
        }
      }
      return out;
    };
  };
  const std::vector<case_t> cases{
      {"first data packet of every frame lost",
       filter([](const datagram_t& d) { return index_of(d) != 0; }), {}, 13},
      {"every datagram twice",
       [](const std::vector<datagram_t>& ds) {
         std::vector<datagram_t> out;
         for (const auto& d : ds) {
           out.push_back(d);
           out.push_back(d);
         }
         return out;
       },
       {}, 0},
      {"each frame's packets in reverse",
       [](const std::vector<datagram_t>& ds) {
         std::vector<datagram_t> out;
         for (std::size_t begin = 0; begin < ds.size();) {
           std::size_t end = begin;
           while (end < ds.size() && frame_of(ds[end]) == frame_of(ds[begin])) {
             ++end;
           }
           out.insert(out.end(), ds.rbegin() + static_cast<std::ptrdiff_t>(ds.size() - end),
                      ds.rbegin() + static_cast<std::ptrdiff_t>(ds.size() - begin));
           begin = end;
         }
         return out;
       },
       {}, 14}, // parity first: each block is rebuilt before its data arrives
      {"frame 5 lost whole", filter([](const datagram_t& d) { return frame_of(d) != 5; }), {5},
       0},
      {"frame 6 left with one parity packet",
       filter([](const datagram_t& d) { return frame_of(d) != 6 || index_of(d) == 2; }), {}, 1},
      {"key frame left with one of its four packets",
       filter([](const datagram_t& d) { return frame_of(d) != 1 || index_of(d) == 3; }), {1}, 0},
  };
  for (const auto& c : cases) {
    replay_t replay;
    replay.feed(c.spoil(clean));
    const auto got = replay.frames();
    for (const auto& [frame, bytes] : expected) {
      const bool missing =
          std::find(c.missing.begin(), c.missing.end(), frame) != c.missing.end();
      if (missing) {
        EXPECT_EQ(got.count(frame), 0u) << c.name << ": frame " << frame;
      } else {
        ASSERT_EQ(got.count(frame), 1u) << c.name << ": frame " << frame;
        EXPECT_EQ(got.at(frame), bytes) << c.name << ": frame " << frame;
      }
    }
    EXPECT_EQ(replay.q->counters().recovered_shards, c.recovered) << c.name;
  }
}
