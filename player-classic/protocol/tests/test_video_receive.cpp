// The video receive queue and the depacketizer, fed with datagrams built by the test: FEC
// blocks completed, repaired or given up, frames split into typed buffers, and the loss
// recovery (IDR waits, invalidation requests) seen in the control stream's queues.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "connection_fixture.h"
#include "connection_state.h"
#include "control_internal.h"
#include "control_stream.h"
#include "log_capture.h"
#include "rtp_video_queue.h"
#include "video_depacketizer.h"
#include "video_packets.h"

namespace {

using media_test::bytes_t;
using media_test::concat;
using media_test::frame_plan_t;
using media_test::nal;
using media_test::shard_t;

constexpr int k_packet_size = 256;
constexpr int k_payload = k_packet_size + 16 - 32; // per shard

struct unit_t {
  uint32_t frame = 0;
  int type = -1;
  std::vector<std::pair<int, bytes_t>> buffers;
  int fullLength = 0;
  int bufferCount = 0;
};

// H.264 access units.
const bytes_t k_aud = nal(0x09, {0xF0});
const bytes_t k_sps = nal(0x67, {0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50});
const bytes_t k_pps = nal(0x68, {0xEB, 0xE3, 0xCB, 0x22, 0xC0});
const bytes_t k_sei = nal(0x06, {0x05, 0x01, 0x22, 0x80});

bytes_t body(std::size_t n, uint8_t seed) {
  bytes_t out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Never two zeros in a row, so no start code appears inside a unit.
    out[i] = static_cast<uint8_t>(1 + (seed + i * 7) % 250);
  }
  return out;
}
bytes_t idr_slice(std::size_t n = 600) {
  return nal(0x65, body(n, 3));
}
bytes_t p_slice(std::size_t n = 300) {
  return nal(0x41, body(n, 9));
}

// Whether `have` is `want` followed by nothing but zeros (the last shard's padding).
bool same_but_padding(const bytes_t& have, const bytes_t& want) {
  if (have.size() < want.size() || !std::equal(want.begin(), want.end(), have.begin())) {
    return false;
  }
  return std::all_of(have.begin() + static_cast<long>(want.size()), have.end(),
                     [](uint8_t b) { return b == 0; });
}

class video_receive : public testing::Test {
protected:
  void SetUp() override { start({7, 1, 431, -1}, false); }
  void TearDown() override { stop(); }

  void start(std::array<int, 4> version, bool rfi, int format = VIDEO_FORMAT_H264) {
    test_log::clear();
    conn_test::recorder_t::get().reset();
    std::memcpy(AppVersionQuad, version.data(), sizeof(AppVersionQuad));
    std::memset(&StreamConfig, 0, sizeof(StreamConfig));
    StreamConfig.packetSize = k_packet_size;
    NegotiatedVideoFormat = format;
    ReferenceFrameInvalidationSupported = rfi;
    std::memset(&VideoCallbacks, 0, sizeof(VideoCallbacks));
    VideoCallbacks.capabilities =
        CAPABILITY_PULL_RENDERER |
        (rfi ? CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC | CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC
             : 0);
    ListenerCallbacks = conn_test::callbacks();
    initializeControlStream();
    initializeVideoDepacketizer(k_packet_size);
    RtpvInitializeQueue(&queue_);
    sequence_ = 0;
    started_ = true;
  }

  void stop() {
    if (!started_) {
      return;
    }
    RtpvCleanupQueue(&queue_);
    destroyVideoDepacketizer();
    destroyControlStream();
    started_ = false;
  }

  void restart(std::array<int, 4> version, bool rfi, int format = VIDEO_FORMAT_H264) {
    stop();
    start(version, rfi, format);
  }

  // Offers a frame's shards except those `drop` picks; the shards refused.
  int send(frame_plan_t plan, const std::function<bool(const shard_t&)>& drop = nullptr) {
    plan.packetSize = k_packet_size;
    int refused = 0;
    for (const auto& shard : media_test::packetize(plan, sequence_)) {
      if (drop && drop(shard)) {
        continue;
      }
      refused += media_test::offer(&queue_, shard, k_packet_size) ? 0 : 1;
    }
    return refused;
  }

  frame_plan_t key_frame(uint32_t frame, std::vector<bytes_t> units = {}) {
    frame_plan_t plan;
    plan.frame = frame;
    plan.frameType = 2;
    plan.bitstream = concat(units.empty() ? std::vector<bytes_t>{k_aud, k_sps, k_pps, idr_slice()}
                                          : units);
    return plan;
  }
  frame_plan_t p_frame(uint32_t frame, uint8_t frameType = 1) {
    frame_plan_t plan;
    plan.frame = frame;
    plan.frameType = frameType;
    plan.bitstream = p_slice();
    return plan;
  }

  // Every queued decode unit, copied and given back with `status`.
  std::vector<unit_t> take_units(int status = DR_OK) {
    std::vector<unit_t> out;
    VIDEO_FRAME_HANDLE handle;
    PDECODE_UNIT du;
    while (QbPollNextVideoFrame(&handle, &du)) {
      unit_t u;
      u.frame = du->frameNumber;
      u.type = du->frameType;
      u.fullLength = du->fullLength;
      // One buffer per packet of picture data: joined here, as a decoder sees them.
      for (PLENTRY e = du->bufferList; e != nullptr; e = e->next) {
        const auto* data = reinterpret_cast<uint8_t*>(e->data);
        if (e->bufferType == BUFFER_TYPE_PICDATA && !u.buffers.empty() &&
            u.buffers.back().first == BUFFER_TYPE_PICDATA) {
          u.buffers.back().second.insert(u.buffers.back().second.end(), data, data + e->length);
        } else {
          u.buffers.emplace_back(e->bufferType, bytes_t(data, data + e->length));
        }
        ++u.bufferCount;
      }
      out.push_back(std::move(u));
      QbCompleteVideoFrame(handle, status);
    }
    return out;
  }

  std::vector<std::array<uint8_t, 21>> fec_statuses() {
    std::vector<std::array<uint8_t, 21>> out;
    void* data;
    while (LbqPollQueueElement(&ctl.fecStatusQueue, &data) == LBQ_OK) {
      auto* item = static_cast<fec_status_item_t*>(data);
      std::array<uint8_t, 21> status{};
      std::memcpy(status.data(), item->status, 21);
      out.push_back(status);
      std::free(item);
    }
    return out;
  }

  // Whether an IDR frame was requested since the last call.
  bool idr_requested() {
    const bool requested = ctl.idrFrameRequired.signalled;
    PltClearEvent(&ctl.idrFrameRequired);
    return requested;
  }

  std::vector<std::pair<int32_t, int32_t>> invalidations() {
    std::vector<std::pair<int32_t, int32_t>> out;
    void* data;
    while (LbqPollQueueElement(&ctl.invalidationQueue, &data) == LBQ_OK) {
      auto* item = static_cast<invalidation_item_t*>(data);
      if (item->kind == 1) {
        out.emplace_back(item->firstFrame, item->lastFrame);
      }
      std::free(item);
    }
    return out;
  }

  // A key frame delivered and decoded, so losses may be answered with invalidations.
  void decoded_key_frame(uint32_t frame) {
    send(key_frame(frame));
    auto units = take_units();
    ASSERT_EQ(units.size(), 1u);
    ASSERT_EQ(units[0].type, FRAME_TYPE_IDR);
  }

  RTPV_QUEUE queue_{};
  uint16_t sequence_ = 0;
  bool started_ = false;
};

uint16_t status_be16(const std::array<uint8_t, 21>& s, int at) {
  return static_cast<uint16_t>(s[static_cast<std::size_t>(at)] << 8 |
                               s[static_cast<std::size_t>(at) + 1]);
}

} // namespace

// A key frame whose data shards all arrive: no decoding, no FEC status; the delimiter goes,
// SPS and PPS come in buffers of their own, the picture in one buffer of the packets' memory.
TEST_F(video_receive, complete_block_becomes_one_typed_key_frame) {
  EXPECT_EQ(send(key_frame(1), [](const shard_t& s) { return s.parity; }), 0);
  auto units = take_units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].frame, 1u);
  EXPECT_EQ(units[0].type, FRAME_TYPE_IDR);
  ASSERT_EQ(units[0].buffers.size(), 3u);
  EXPECT_EQ(units[0].buffers[0], std::make_pair(int{BUFFER_TYPE_SPS}, k_sps));
  EXPECT_EQ(units[0].buffers[1], std::make_pair(int{BUFFER_TYPE_PPS}, k_pps));
  EXPECT_EQ(units[0].buffers[2].first, BUFFER_TYPE_PICDATA);
  EXPECT_TRUE(same_but_padding(units[0].buffers[2].second, idr_slice()));
  int total = 0;
  for (const auto& b : units[0].buffers) {
    total += static_cast<int>(b.second.size());
  }
  EXPECT_EQ(units[0].fullLength, total);
  EXPECT_TRUE(fec_statuses().empty());
  EXPECT_EQ(queue_.currentFrameNumber, 2u);

  // Its parity, arriving late, belongs to a frame already passed.
  uint16_t again = 0;
  for (const auto& shard : media_test::packetize(key_frame(1), again)) {
    if (shard.parity) {
      EXPECT_FALSE(media_test::offer(&queue_, shard, k_packet_size));
    }
  }
}

TEST_F(video_receive, duplicates_old_frames_and_shards_past_the_block_are_refused) {
  auto frame = key_frame(1);
  frame.packetSize = k_packet_size;
  uint16_t seq = 0;
  const auto shards = media_test::packetize(frame, seq);
  ASSERT_GE(shards.size(), 4u);
  EXPECT_TRUE(media_test::offer(&queue_, shards[0], k_packet_size));
  EXPECT_FALSE(media_test::offer(&queue_, shards[0], k_packet_size)) << "duplicate";
  shard_t past = shards[0];
  const uint16_t beyond = static_cast<uint16_t>(shards.size());
  std::memcpy(past.bytes.data() + 2, &beyond, 2);
  EXPECT_FALSE(media_test::offer(&queue_, past, k_packet_size)) << "past the block";
  for (std::size_t i = 1; i < shards.size(); ++i) {
    media_test::offer(&queue_, shards[i], k_packet_size);
  }
  ASSERT_EQ(take_units().size(), 1u);

  sequence_ = seq;
  auto older = p_frame(1);
  EXPECT_EQ(send(older), static_cast<int>(media_test::packetize(older, seq).size())) << "old frame";
}

// Parity shards per block from the FEC info: the percentage times the data shards, rounded up.
TEST_F(video_receive, parity_count_rounds_up) {
  struct row_t {
    int percentage;
    uint32_t parity;
  };
  for (const row_t row : {row_t{20, 2}, row_t{25, 3}, row_t{10, 1}, row_t{50, 5}}) {
    restart({7, 1, 431, -1}, false);
    auto plan = p_frame(1);
    plan.bitstream = body(10 * k_payload - 8, 1); // exactly ten shards with the frame header
    plan.fecPercentage = row.percentage;
    plan.minParity = 0;
    send(plan, [](const shard_t& s) { return s.index == 0; }); // keep the block open
    EXPECT_EQ(queue_.bufferDataPackets, 10u) << row.percentage;
    EXPECT_EQ(queue_.bufferParityPackets, row.parity) << row.percentage;
    EXPECT_EQ(queue_.stats.totalParityShards, row.parity) << row.percentage;
  }
}

// Two data shards lost from each of the two blocks: rebuilt from the parity (which leaves the
// RTP header, frame number, blocks byte and FEC info out), one FEC status per repaired block,
// and the frame whole and in order; nothing reaches the decoder before its last block.
TEST_F(video_receive, lost_shards_are_rebuilt_per_block) {
  decoded_key_frame(1);
  auto plan = p_frame(2);
  plan.bitstream = concat({p_slice(2000)});
  plan.blocks = 2;
  uint16_t seq = sequence_;
  auto shards = media_test::packetize(plan, seq);
  std::vector<shard_t> block0, block1;
  for (const auto& s : shards) {
    (s.block == 0 ? block0 : block1).push_back(s);
  }
  ASSERT_GE(block0.front().dataShards, 4);
  // Out of order inside each block, the first two data shards lost.
  for (auto* block : {&block0, &block1}) {
    std::reverse(block->begin(), block->end());
    for (const auto& s : *block) {
      if (s.index >= 2) {
        media_test::offer(&queue_, s, k_packet_size);
      }
    }
    if (block == &block0) {
      EXPECT_TRUE(take_units().empty()) << "the frame's first block alone";
    }
  }
  sequence_ = seq;
  auto units = take_units();
  ASSERT_EQ(units.size(), 1u) << test_log::text();
  ASSERT_EQ(units[0].buffers.size(), 1u);
  EXPECT_TRUE(same_but_padding(units[0].buffers[0].second, p_slice(2000)));
  const auto statuses = fec_statuses();
  ASSERT_EQ(statuses.size(), 2u);
  for (int b = 0; b < 2; ++b) {
    const auto& s = statuses[static_cast<std::size_t>(b)];
    EXPECT_EQ(s[3], 2) << "frame";
    EXPECT_EQ(status_be16(s, 10), (b == 0 ? block0 : block1).front().dataShards);
    EXPECT_EQ(status_be16(s, 12), 2) << "parity";
    EXPECT_EQ(status_be16(s, 14), (b == 0 ? block0 : block1).front().dataShards - 2) << "data received";
    EXPECT_EQ(status_be16(s, 16), 2) << "parity received";
    EXPECT_EQ(s[19], b) << "block";
    EXPECT_EQ(s[20], 2) << "blocks";
  }
  EXPECT_EQ(test_log::text().find("corrupt"), std::string::npos) << test_log::text();
}

TEST_F(video_receive, losing_a_whole_first_block_drops_the_frame) {
  restart({7, 1, 431, -1}, true);
  decoded_key_frame(1);
  auto plan = p_frame(2);
  plan.bitstream = p_slice(1500);
  plan.blocks = 2;
  uint16_t seq = sequence_;
  const auto shards = media_test::packetize(plan, seq);
  sequence_ = seq;
  bool first_of_block1 = true;
  for (const auto& s : shards) {
    if (s.block == 0) {
      continue;
    }
    const bool taken = media_test::offer(&queue_, s, k_packet_size);
    if (first_of_block1) {
      EXPECT_FALSE(taken);
      first_of_block1 = false;
    }
  }
  EXPECT_TRUE(test_log::contains("Unrecoverable frame 2: lost FEC blocks 1 to 1\n"))
      << test_log::text();
  EXPECT_TRUE(test_log::contains("Sending RFI request for unrecoverable frame 2\n"));
  EXPECT_EQ(fec_statuses().size(), 1u);
  EXPECT_EQ(invalidations(), (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));
  EXPECT_EQ(queue_.currentFrameNumber, 3u);
  EXPECT_TRUE(take_units().empty());

  // The host answers with a frame after invalidation: the picture goes on.
  send(p_frame(3, 5));
  EXPECT_TRUE(test_log::contains("Next post-invalidation frame is: 3 (P-frame)\n"));
  EXPECT_EQ(take_units().size(), 1u);
}

// A rebuilt data shard whose flags do not fit its place is thrown away; the block stays open.
TEST_F(video_receive, rebuilt_shard_with_wrong_flags_is_discarded) {
  for (const uint8_t flags : {uint8_t{0x00}, uint8_t{0x09}}) {
    restart({7, 1, 431, -1}, false);
    auto plan = key_frame(1);
    plan.oddFlagsIndex = 2;
    plan.oddFlags = flags;
    send(plan, [](const shard_t& s) { return !s.parity && s.index == 2; });
    EXPECT_TRUE(test_log::contains("FEC recovery returned corrupt packet 2 (frame 1)"))
        << int{flags} << test_log::text();
    EXPECT_TRUE(take_units().empty());
    EXPECT_EQ(queue_.currentFrameNumber, 1u);
    EXPECT_EQ(queue_.pendingFecBlockList.count,
              static_cast<uint32_t>(queue_.bufferDataPackets + queue_.bufferParityPackets - 1));
  }
}

TEST_F(video_receive, fourth_generation_hosts_get_no_recovery) {
  restart({4, 0, 0, 0}, false);
  auto plan = key_frame(1);
  send(plan, [](const shard_t& s) { return !s.parity && s.index == 1; });
  EXPECT_TRUE(test_log::contains("FEC recovery not supported on Gen 4 servers\n"));
  EXPECT_TRUE(take_units().empty());
  EXPECT_EQ(queue_.currentFrameNumber, 1u);
  // The next frame's first packet gives the block up.
  send(p_frame(2));
  EXPECT_TRUE(test_log::contains("Unrecoverable frame 1: "));
}

TEST_F(video_receive, too_many_losses_end_the_block_at_the_next_frame) {
  decoded_key_frame(1);
  send(p_frame(2), [](const shard_t& s) { return s.index < 3; });
  EXPECT_TRUE(take_units().empty());
  const auto repairs = fec_statuses();
  send(p_frame(3));
  EXPECT_TRUE(test_log::contains("Unrecoverable frame 2: ")) << test_log::text();
  EXPECT_TRUE(test_log::contains(" received < ")) << test_log::text();
  EXPECT_EQ(fec_statuses().size(), 1u);
  EXPECT_TRUE(repairs.empty());
  // Without invalidation the depacketizer waits for a key frame and asks for one.
  EXPECT_TRUE(take_units().empty());
  EXPECT_TRUE(test_log::contains("Waiting for IDR frame\n"));
  send(key_frame(4));
  EXPECT_EQ(take_units().size(), 1u);
}

TEST_F(video_receive, parameter_set_walk_cases) {
  struct row_t {
    const char* name;
    int format;
    std::vector<bytes_t> units;
    uint8_t frameType;
    std::vector<int> types; // buffer types delivered, empty when nothing is
    int frame;
  };
  const bytes_t vps = nal(0x40, {0x01, 0x0C, 0x01});
  const bytes_t hsps = nal(0x42, {0x01, 0x01, 0x01});
  const bytes_t hpps = nal(0x44, {0x01, 0xC1});
  const bytes_t hidr = nal(0x26, body(400, 5)); // IDR_W_RADL (19)
  const bytes_t haud = nal(0x46, {0x01, 0x50});
  const row_t rows[] = {
      {"h264 key frame", VIDEO_FORMAT_H264, {k_aud, k_sps, k_pps, idr_slice()}, 2, {1, 2, 0}, 1},
      {"h264 sei before sps", VIDEO_FORMAT_H264, {k_sei, k_sps, k_pps, idr_slice()}, 2, {1, 2, 0},
       1},
      {"garbage before the first start code", VIDEO_FORMAT_H264,
       {bytes_t{0x55, 0x66, 0x77}, k_sps, k_pps, idr_slice()}, 2, {1, 2, 0}, 1},
      {"idr slice without sps keeps waiting", VIDEO_FORMAT_H264, {idr_slice()}, 2, {}, 1},
      {"hevc key frame", VIDEO_FORMAT_H265, {haud, vps, hsps, hpps, hidr}, 2, {3, 1, 2, 0}, 1},
  };
  for (const auto& row : rows) {
    restart({7, 1, 431, -1}, false, row.format);
    auto plan = key_frame(static_cast<uint32_t>(row.frame), row.units);
    plan.frameType = row.frameType;
    send(plan);
    auto units = take_units();
    std::vector<int> types;
    if (!units.empty()) {
      for (const auto& b : units[0].buffers) {
        types.push_back(b.first);
      }
      EXPECT_EQ(units[0].type, FRAME_TYPE_IDR) << row.name;
    }
    EXPECT_EQ(types, row.types) << row.name << "\n" << test_log::text();
    if (row.types.empty()) {
      EXPECT_TRUE(test_log::contains("Waiting for IDR frame\n")) << row.name;
    }
  }
}

// P-frames: an SEI in front is dropped, and so is a lone PPS, and garbage before the first
// start code; what is left is one picture buffer.
TEST_F(video_receive, p_frame_loses_what_is_in_front_of_its_slice) {
  decoded_key_frame(1);
  uint32_t frame = 2;
  for (const auto& prefix : {k_sei, k_pps, bytes_t{0x12, 0x34}, concat({k_aud, k_sei, k_sei})}) {
    auto plan = p_frame(frame++);
    plan.bitstream = concat({prefix, p_slice()});
    send(plan);
    auto units = take_units();
    ASSERT_EQ(units.size(), 1u);
    ASSERT_EQ(units[0].buffers.size(), 1u);
    EXPECT_EQ(units[0].type, FRAME_TYPE_PFRAME);
    EXPECT_TRUE(same_but_padding(units[0].buffers[0].second, p_slice()));
  }
}

TEST_F(video_receive, longer_frame_header_with_timing_is_cut) {
  auto plan = key_frame(1);
  plan.headerType = 0x81;
  send(plan);
  auto units = take_units();
  ASSERT_EQ(units.size(), 1u);
  ASSERT_EQ(units[0].buffers.size(), 3u);
  EXPECT_EQ(units[0].buffers[0].second, k_sps);
}

TEST_F(video_receive, skipped_frames_are_counted) {
  decoded_key_frame(1);
  for (uint32_t f = 2; f <= 9; ++f) {
    send(p_frame(f));
  }
  EXPECT_EQ(take_units().size(), 8u);
  send(p_frame(13));
  EXPECT_TRUE(test_log::contains("Network dropped 3 frames (frames 10 to 12)\n"))
      << test_log::text();
  send(p_frame(15));
  EXPECT_TRUE(test_log::contains("Network dropped 1 frame (frame 14)\n")) << test_log::text();
}

TEST_F(video_receive, consecutive_drop_limit_requests_an_idr_frame) {
  // No key frame ever comes: every frame is dropped while waiting for one.
  idr_requested();
  for (uint32_t f = 1; f <= 119; ++f) {
    send(p_frame(f));
  }
  EXPECT_FALSE(idr_requested());
  EXPECT_FALSE(test_log::contains("Reached consecutive drop limit"));
  send(p_frame(120));
  EXPECT_TRUE(test_log::contains("Reached consecutive drop limit\n"));
  EXPECT_TRUE(idr_requested());
  // The count starts again.
  for (uint32_t f = 121; f <= 200; ++f) {
    send(p_frame(f));
  }
  EXPECT_FALSE(idr_requested());
}

TEST_F(video_receive, full_decode_unit_queue_drops_everything_and_asks_for_a_key_frame) {
  send(key_frame(1));
  for (uint32_t f = 2; f <= 15; ++f) {
    send(p_frame(f));
  }
  EXPECT_EQ(QbGetPendingVideoFrames(), 15);
  idr_requested();
  send(p_frame(16));
  EXPECT_TRUE(test_log::contains("Video decode unit queue overflow\n"));
  EXPECT_EQ(QbGetPendingVideoFrames(), 0);
  EXPECT_TRUE(idr_requested());
  send(p_frame(17));
  EXPECT_TRUE(take_units().empty()) << "waits for the key frame";
  send(key_frame(18));
  EXPECT_EQ(take_units().size(), 1u);
}

// With invalidation on, a loss before the decoder accepted a key frame still waits for an IDR
// frame; after it, losses are answered with an invalidation range.
TEST_F(video_receive, invalidation_only_after_a_decoded_key_frame) {
  restart({7, 1, 431, -1}, true);
  send(key_frame(1));
  auto first = take_units(-5); // the decoder took it but did not report it decoded
  ASSERT_EQ(first.size(), 1u);
  send(p_frame(2), [](const shard_t& s) { return s.index < 3; });
  send(p_frame(3));
  EXPECT_TRUE(invalidations().empty());
  EXPECT_TRUE(take_units().empty());
  EXPECT_TRUE(test_log::contains("Waiting for IDR frame\n"));

  decoded_key_frame(4);
  test_log::clear();
  send(p_frame(5), [](const shard_t& s) { return s.index < 3; });
  send(p_frame(6));
  EXPECT_TRUE(test_log::contains("Sending speculative RFI request for predicted loss of frame 5\n"))
      << test_log::text();
  EXPECT_TRUE(test_log::contains("Waiting for RFI frame\n"));
  EXPECT_FALSE(invalidations().empty());
  send(p_frame(7, 5));
  EXPECT_EQ(take_units().size(), 1u);
}

TEST_F(video_receive, decoder_asking_for_idr_drops_until_the_next_key_frame) {
  send(key_frame(1));
  send(p_frame(2));
  send(p_frame(3));
  idr_requested();
  VIDEO_FRAME_HANDLE handle;
  PDECODE_UNIT du;
  ASSERT_TRUE(QbPollNextVideoFrame(&handle, &du));
  QbCompleteVideoFrame(handle, DR_NEED_IDR);
  EXPECT_TRUE(test_log::contains("Requesting IDR frame on behalf of DR\n"));
  EXPECT_TRUE(idr_requested());
  EXPECT_EQ(QbGetPendingVideoFrames(), 0);
  send(p_frame(4));
  EXPECT_TRUE(take_units().empty());
  send(key_frame(5));
  auto units = take_units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].frame, 5u);
}

// A hole in the host's packet numbering inside a frame: the frame is dropped.
TEST_F(video_receive, gap_in_stream_packet_index_is_a_corrupt_frame) {
  decoded_key_frame(1);
  auto plan = p_frame(2);
  plan.fecPercentage = 0;
  plan.packetSize = k_packet_size;
  uint16_t seq = sequence_;
  auto shards = media_test::packetize(plan, seq);
  ASSERT_GE(shards.size(), 2u);
  // The second packet claims to be one further on than it is.
  shard_t& second = shards[1];
  const uint32_t index = (static_cast<uint32_t>(second.sequence) + 1) << 8;
  std::memcpy(second.bytes.data() + 16, &index, 4);
  for (const auto& s : shards) {
    media_test::offer(&queue_, s, k_packet_size);
  }
  EXPECT_TRUE(test_log::contains("Depacketizer detected corrupt frame: 2")) << test_log::text();
  EXPECT_TRUE(take_units().empty());
}

// The decoder's thread asks for refreshes and gives back units with DR_NEED_IDR while the
// receive side keeps assembling: the wait flags and the queue stay consistent, and a key frame
// after the last refresh comes through.
TEST_F(video_receive, decoder_thread_refreshes_while_frames_arrive) {
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    int n = 0;
    while (!done) {
      VIDEO_FRAME_HANDLE handle;
      PDECODE_UNIT du;
      if (QbPollNextVideoFrame(&handle, &du)) {
        QbCompleteVideoFrame(handle, (++n % 3 == 0) ? DR_NEED_IDR : DR_OK);
      } else if (n % 5 == 0) {
        requestDecoderRefresh();
      }
      std::this_thread::yield();
    }
  });
  uint32_t frame = 1;
  for (int round = 0; round < 200; ++round) {
    send(round % 4 == 0 ? key_frame(frame) : p_frame(frame));
    ++frame;
  }
  done = true;
  decoder.join();
  take_units();
  send(key_frame(frame));
  auto units = take_units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].frame, frame);
}
