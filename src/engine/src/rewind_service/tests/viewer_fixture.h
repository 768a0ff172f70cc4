#pragma once
// What the viewer tests share: the service reset with a clock of the test's own and no
// worker thread, viewers whose sinks keep what they hear, page messages built byte by byte,
// and a recording of about one second.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rewind/rewind_wire.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/tests/service_fixture.h"

namespace rewind_test {

// A clip status as a viewer heard it: code and tag.
using status_t = std::pair<int, int>;

// What one viewer's sink received, in order.
struct sink_log_t {
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<rewind_track::mode_e> modes;

  std::vector<rewind_track::state_t> states() const;
  std::vector<status_t> statuses() const;
};

// Page messages as a viewer sends them.
std::vector<std::uint8_t> state_request();
std::vector<std::uint8_t> position(std::uint8_t mode, std::uint32_t epoch, std::uint64_t at_us,
                                   std::uint16_t speed = 100, std::uint32_t tag = 0);
std::vector<std::uint8_t> fetch(std::uint32_t epoch, std::uint64_t at_us, std::uint8_t count = 1,
                                std::uint8_t rendition = 2, std::uint8_t flags = 0);
std::vector<std::uint8_t> cancel(std::uint16_t tag);
struct clip_ask_t {
  std::uint16_t tag = 1;
  std::uint32_t epoch = 1;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  std::string cloud_clip; // not empty: a cloud clip request
  std::uint8_t part_index = 0;
  std::uint8_t audience = 0;
  std::uint16_t expire_days = 0;
};
std::vector<std::uint8_t> clip_request(const clip_ask_t& ask);

rewind_track::viewer_info_t browser(const std::string& id, const std::string& guest);
rewind_track::viewer_info_t player_info(const std::string& id);

class viewer_fixture_t : public ::testing::Test {
public:
  // 31 frames, a key frame every 10: three closed chunks and an open one.
  static const h264_frames_t& frames();
  static const h264_frames_t& frames(int count);

protected:
  void SetUp() override;
  void TearDown() override;
  // Back to the start within one test.
  void reset();

  // Records frames() into rendition 0 from 1 s on; sets main_start_us and main_end_us.
  void record_main();
  std::shared_ptr<sink_log_t> attach(const rewind_track::viewer_info_t& info);
  void send(const std::string& id, const std::vector<std::uint8_t>& bytes);
  void queue_state(const std::string& id, bool force);
  std::uint32_t epoch();
  rewind_track::mode_e mode_of(const std::string& id);
  void set_seconds(int seconds);
  void set_position(const std::string& id, rewind_track::mode_e mode, std::uint64_t at_us);
  void advance(std::chrono::nanoseconds by) { now_ += by; }

  // Under the mutex: five outgoing items marked 0 to 4 in their first byte: 0 and 4 plain
  // media, 1 a clip piece, 2 a message, 3 both.
  static void fill_outgoing(rewind_track::viewer_state_t& viewer);
  static std::vector<int> outgoing_marks(const rewind_track::viewer_state_t& viewer);
  // Under the mutex: a pending request of the viewer with this tag.
  static void pend(rewind_track::service_t& s, const std::string& viewer, std::uint16_t tag);

  rewind_track::steady_time_t now_ = rewind_track::steady_time_t{} + std::chrono::hours{1000};
  std::uint64_t main_start_us = 0;
  std::uint64_t main_end_us = 0;

private:
  bool worker_was_started_ = false;
};

} // namespace rewind_test
