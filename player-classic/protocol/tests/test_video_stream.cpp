// The video stream against a scripted host: the end of a stream that never sends video, the
// threads each kind of decoder gets, and sealed datagrams of frames already passed left
// unopened.

#include <gtest/gtest.h>

#include <dirent.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "connection_fixture.h"
#include "connection_state.h"
#include "log_capture.h"
#include "protocol/qb_protocol.h"
#include "stub_host.h"
#include "video_packets.h"

namespace {

using namespace std::chrono_literals;
using conn_test::connection_t;
using conn_test::recorder_t;
using media_test::bytes_t;
using transport_e = stub::rtsp_server_t::transport_e;

// The names of this process's threads.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
    if (e->d_name[0] == '.') {
      continue;
    }
    std::ifstream comm{std::string("/proc/self/task/") + e->d_name + "/comm"};
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return names;
}

std::mutex units_mutex;
std::vector<uint32_t> units;

int keep_unit(PDECODE_UNIT du) {
  std::lock_guard lock{units_mutex};
  units.push_back(du->frameNumber);
  return DR_OK;
}

class video_stream : public testing::Test {
protected:
  void SetUp() override {
    recorder_t::get().reset();
    test_log::clear();
    std::lock_guard lock{units_mutex};
    units.clear();
  }
  void TearDown() override { QbStopConnection(); }

  // The engine-like scripted host (encrypted control stream, 12-byte IVs) offering `encryption`.
  std::unique_ptr<stub::scripted_host_t> host(int encryption) {
    return std::make_unique<stub::scripted_host_t>("127.0.0.1", transport_e::tcp, conn_test::key,
                                                   true, true,
                                                   stub::engine_describe_body(encryption, 1));
  }

  int start(connection_t& c, VIDEO_CALLBACKS* video) {
    CONNECTION_CALLBACKS cl = conn_test::callbacks();
    return QbStartConnection(&c.info, &c.config, &cl, video, nullptr, nullptr, 0, nullptr, 0);
  }
};

} // namespace

TEST_F(video_stream, no_video_at_all_ends_the_stream_once_after_ten_seconds) {
  auto h = host(1);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(start(c, nullptr), 0) << test_log::text();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder_t::get().wait_for("terminated", 60000ms)) << test_log::text();
  const auto after = std::chrono::steady_clock::now() - started;
  EXPECT_GE(after, 9s);
  // The wait is counted in 100 ms receive time-outs, which a busy machine stretches.
  EXPECT_LE(after, 30s);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 1);
  EXPECT_EQ(recorder_t::get().events().back(), "terminated -100");
  EXPECT_TRUE(test_log::contains("Terminating connection due to lack of video traffic\n"));
  EXPECT_GT(h->video.count(), 10) << "pinged all along";
  test_log::clear();
  QbStopConnection();
  EXPECT_TRUE(test_log::contains("No video traffic was ever received from the host!\n"));
}

// "VideoDec" exists only for decoders that neither take units on the receive thread nor pull.
TEST_F(video_stream, decode_thread_only_for_callback_decoders) {
  struct row_t {
    int capabilities;
    bool decodeThread;
  };
  for (const row_t row : {row_t{0, true}, row_t{CAPABILITY_DIRECT_SUBMIT, false},
                          row_t{CAPABILITY_PULL_RENDERER, false}}) {
    auto h = host(1);
    connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
    VIDEO_CALLBACKS video;
    QbInitializeVideoCallbacks(&video);
    video.capabilities = row.capabilities;
    if (!(row.capabilities & CAPABILITY_PULL_RENDERER)) {
      video.submitDecodeUnit = keep_unit;
    }
    ASSERT_EQ(start(c, &video), 0) << test_log::text();
    const auto names = thread_names();
    EXPECT_EQ(names.count("VideoDec"), row.decodeThread ? 1u : 0u) << row.capabilities;
    EXPECT_EQ(names.count("VideoRecv"), 1u);
    EXPECT_EQ(names.count("VideoPing"), 1u);
    QbStopConnection();
    EXPECT_EQ(thread_names().count("VideoRecv"), 0u);
    EXPECT_EQ(thread_names().count("VideoDec"), 0u);
  }
}

namespace {

// A shard sealed as a host seals video: IV, the frame number in the clear, tag, ciphertext.
bytes_t seal(const media_test::shard_t& shard, uint32_t frame, uint32_t counter) {
  bytes_t plain = shard.bytes;
  // On the wire the RTP fields travel in network order.
  uint16_t seq;
  uint32_t ts;
  std::memcpy(&seq, plain.data() + 2, 2);
  std::memcpy(&ts, plain.data() + 4, 4);
  seq = htons(seq);
  ts = htonl(ts);
  std::memcpy(plain.data() + 2, &seq, 2);
  std::memcpy(plain.data() + 4, &ts, 4);
  bytes_t iv(12, 0);
  std::memcpy(iv.data(), &counter, 4);
  iv[11] = 'V';
  bytes_t cipher;
  bytes_t tag;
  stub::gcm_encrypt(conn_test::key, iv, plain, cipher, tag);
  bytes_t out = iv;
  out.push_back(static_cast<uint8_t>(frame));
  out.push_back(static_cast<uint8_t>(frame >> 8));
  out.push_back(static_cast<uint8_t>(frame >> 16));
  out.push_back(static_cast<uint8_t>(frame >> 24));
  out.insert(out.end(), tag.begin(), tag.end());
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

bytes_t garbage(uint32_t frame) {
  bytes_t out(32 + 200, 0x5A);
  out[12] = static_cast<uint8_t>(frame);
  out[13] = out[14] = out[15] = 0;
  return out;
}

} // namespace

// Sealed video: a frame is opened and delivered; a datagram of a frame already passed is
// dropped before decryption, one of the current frame is tried (and fails).
TEST_F(video_stream, sealed_datagrams_of_passed_frames_are_not_opened) {
  auto h = host(7);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  c.config.encryptionFlags = ENCFLG_VIDEO;
  VIDEO_CALLBACKS video;
  QbInitializeVideoCallbacks(&video);
  video.submitDecodeUnit = keep_unit;
  video.capabilities = CAPABILITY_DIRECT_SUBMIT;
  ASSERT_EQ(start(c, &video), 0) << test_log::text();
  ASSERT_EQ(EncryptionFeaturesEnabled & SS_ENC_VIDEO, SS_ENC_VIDEO);
  for (int i = 0; i < 1500 && h->video.count() == 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }

  media_test::frame_plan_t key;
  key.frame = 1;
  key.frameType = 2;
  key.packetSize = StreamConfig.packetSize; // as the library settled it (1024 for this address)
  key.bitstream = media_test::concat({media_test::nal(0x67, {0x64, 0x00, 0x1F, 0xAC}),
                                      media_test::nal(0x68, {0xEB, 0xE3}),
                                      media_test::nal(0x65, bytes_t(3000, 0x42))});
  uint16_t sequence = 0;
  uint32_t counter = 0;
  for (const auto& shard : media_test::packetize(key, sequence)) {
    ASSERT_TRUE(h->video.reply(seal(shard, 1, counter++)));
  }
  // Generous: a loaded machine under the sanitizers takes its time.
  for (int i = 0; i < 3000; ++i) {
    std::lock_guard lock{units_mutex};
    if (!units.empty()) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock{units_mutex};
    ASSERT_EQ(units, std::vector<uint32_t>{1}) << test_log::text();
  }

  ASSERT_TRUE(h->video.reply(garbage(1))); // frame 1 has passed
  ASSERT_TRUE(h->video.reply(garbage(2))); // the current frame: worth trying
  EXPECT_TRUE(test_log::wait_for("Failed to decrypt video packet!\n", 30000));
  // Datagrams are taken in order, so the first was judged before the second failed: only the
  // current frame's was tried.
  const auto lines = test_log::lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Failed to decrypt video packet!") != std::string::npos;
                          }),
            1)
      << test_log::text();
}

// A table that leaves submitDecodeUnit empty without pulling gets a no-op in its place: the
// "VideoDec" thread hands units to it instead of calling through a null slot.
TEST_F(video_stream, empty_submit_slot_gets_a_no_op) {
  auto h = host(1);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  VIDEO_CALLBACKS video;
  QbInitializeVideoCallbacks(&video);
  ASSERT_EQ(start(c, &video), 0) << test_log::text();
  for (int i = 0; i < 1500 && h->video.count() == 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  media_test::frame_plan_t key;
  key.frameType = 2;
  key.packetSize = StreamConfig.packetSize;
  key.bitstream = media_test::concat({media_test::nal(0x67, {0x64, 0x00, 0x1F, 0xAC}),
                                      media_test::nal(0x68, {0xEB, 0xE3}),
                                      media_test::nal(0x65, bytes_t(2000, 0x42))});
  uint16_t sequence = 0;
  for (auto shard : media_test::packetize(key, sequence)) {
    uint16_t seq;
    uint32_t ts;
    std::memcpy(&seq, shard.bytes.data() + 2, 2);
    std::memcpy(&ts, shard.bytes.data() + 4, 4);
    seq = htons(seq);
    ts = htonl(ts);
    std::memcpy(shard.bytes.data() + 2, &seq, 2);
    std::memcpy(shard.bytes.data() + 4, &ts, 4);
    ASSERT_TRUE(h->video.reply(shard.bytes));
  }
  ASSERT_TRUE(test_log::wait_for("Received first video packet", 3000));
  for (int i = 0; i < 500 && QbGetPendingVideoFrames() != 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(QbGetPendingVideoFrames(), 0) << "taken by the decode thread";
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0);
}
