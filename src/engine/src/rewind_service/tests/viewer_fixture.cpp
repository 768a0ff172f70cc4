#include "rewind_service/tests/viewer_fixture.h"

#include <map>
#include <mutex>

#include "rewind_service/rewind_viewers.h"

namespace rewind_test {
namespace {

using rewind_track::le_writer_t;

std::vector<std::uint8_t> page(std::uint8_t kind) {
  return {rewind_track::page_family, 1, kind};
}

void run(rewind_track::callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
}

} // namespace

std::vector<rewind_track::state_t> sink_log_t::states() const {
  std::vector<rewind_track::state_t> out;
  for (const auto& m : messages) {
    if (m.size() >= 3 && m[0] == rewind_track::engine_family && m[2] == 1) {
      auto state = rewind_track::parse_state(m);
      EXPECT_TRUE(state) << "a state message that does not parse";
      if (state) {
        out.push_back(*state);
      }
    }
  }
  return out;
}

std::vector<status_t> sink_log_t::statuses() const {
  std::vector<status_t> out;
  for (const auto& m : messages) {
    if (m.size() >= 6 && m[0] == rewind_track::engine_family && m[2] == 2) {
      out.emplace_back(m[3], m[4] | (m[5] << 8));
    }
  }
  return out;
}

std::vector<std::uint8_t> state_request() {
  return page(5);
}

std::vector<std::uint8_t> position(std::uint8_t mode, std::uint32_t epoch, std::uint64_t at_us,
                                   std::uint16_t speed, std::uint32_t tag) {
  auto out = page(1);
  le_writer_t w{out};
  w.u8(mode);
  w.u16(speed);
  w.u32(epoch);
  w.u64(at_us);
  w.u32(tag);
  return out;
}

std::vector<std::uint8_t> fetch(std::uint32_t epoch, std::uint64_t at_us, std::uint8_t count,
                                std::uint8_t rendition, std::uint8_t flags) {
  auto out = page(4);
  le_writer_t w{out};
  w.u32(epoch);
  w.u64(at_us);
  w.u8(count);
  w.u8(rendition);
  w.u8(flags);
  return out;
}

std::vector<std::uint8_t> cancel(std::uint16_t tag) {
  auto out = page(3);
  le_writer_t{out}.u16(tag);
  return out;
}

std::vector<std::uint8_t> clip_request(const clip_ask_t& ask) {
  auto out = page(2);
  le_writer_t w{out};
  const bool cloud = !ask.cloud_clip.empty();
  w.u8(cloud ? 0x04 : 0);
  w.u16(ask.tag);
  w.u32(ask.epoch);
  w.u64(ask.start_us);
  w.u64(ask.end_us);
  if (cloud) {
    std::array<std::uint8_t, 16> id{};
    std::copy_n(ask.cloud_clip.begin(), std::min<std::size_t>(16, ask.cloud_clip.size()),
                id.begin());
    w.bytes(id);
    w.u8(ask.part_index);
    w.u8(ask.audience);
    w.u16(ask.expire_days);
  }
  return out;
}

rewind_track::viewer_info_t browser(const std::string& id, const std::string& guest) {
  rewind_track::viewer_info_t info;
  info.id = id;
  info.guest_id = guest;
  info.name = "Guest " + guest;
  return info;
}

rewind_track::viewer_info_t player_info(const std::string& id) {
  rewind_track::viewer_info_t info;
  info.id = id;
  info.name = "Player";
  info.gamestream = true;
  return info;
}

const h264_frames_t& viewer_fixture_t::frames() {
  return frames(31);
}

const h264_frames_t& viewer_fixture_t::frames(int count) {
  static std::map<int, h264_frames_t> made;
  auto it = made.find(count);
  if (it == made.end()) {
    it = made.emplace(count, h264_frames(count, 10)).first;
  }
  return it->second;
}

void viewer_fixture_t::SetUp() {
  // Viewers would start the worker thread, whose ticks would race the test's own steps.
  worker_was_started_ = rewind_track::service().worker_started.exchange(true);
  reset();
}

void viewer_fixture_t::TearDown() {
  reset_service();
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  s.worker_started = worker_was_started_;
}

void viewer_fixture_t::reset() {
  reset_service();
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  s.steady_now = [this] { return now_; };
}

void viewer_fixture_t::record_main() {
  auto& s = rewind_track::service();
  record(s, 0, frames(), 1'000'000, frame_us);
  std::lock_guard lg{s.mutex};
  ASSERT_GE(s.ring.chunks[0].size(), 2u);
  main_start_us = s.ring.chunks[0].front()->start_us;
  main_end_us = s.ring.chunks[0].back()->end_us;
}

std::shared_ptr<sink_log_t> viewer_fixture_t::attach(const rewind_track::viewer_info_t& info) {
  auto log = std::make_shared<sink_log_t>();
  rewind_track::viewer_sink_t sink;
  sink.message = [log](const std::vector<std::uint8_t>& bytes) { log->messages.push_back(bytes); };
  if (!info.gamestream) {
    sink.mode_changed = [log](rewind_track::mode_e mode) { log->modes.push_back(mode); };
  }
  rewind_track::attach_viewer_now(info, std::move(sink));
  return log;
}

void viewer_fixture_t::send(const std::string& id, const std::vector<std::uint8_t>& bytes) {
  rewind_track::page_message_now(id, bytes);
}

void viewer_fixture_t::queue_state(const std::string& id, bool force) {
  auto& s = rewind_track::service();
  rewind_track::callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    rewind_track::queue_state(s, s.viewers.at(id), force, callbacks);
  }
  run(callbacks);
}

std::uint32_t viewer_fixture_t::epoch() {
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  return s.epoch;
}

rewind_track::mode_e viewer_fixture_t::mode_of(const std::string& id) {
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  return s.viewers.at(id).mode;
}

void viewer_fixture_t::set_seconds(int seconds) {
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  s.settings.seconds = seconds;
}

void viewer_fixture_t::set_position(const std::string& id, rewind_track::mode_e mode,
                                    std::uint64_t at_us) {
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  auto& viewer = s.viewers.at(id);
  viewer.mode = mode;
  viewer.position_us = at_us;
}

void viewer_fixture_t::fill_outgoing(rewind_track::viewer_state_t& viewer) {
  const bool flags[][2] = {
      {false, false}, {false, true}, {true, false}, {true, true}, {false, false}};
  for (std::uint8_t mark = 0; mark < 5; ++mark) {
    rewind_track::outgoing_t item;
    const std::uint8_t byte[] = {mark};
    ASSERT_TRUE(item.bytes.append(byte));
    item.keep_on_new_epoch = flags[mark][0];
    item.keep_on_live = flags[mark][1];
    viewer.outgoing.push_back(std::move(item));
  }
}

std::vector<int> viewer_fixture_t::outgoing_marks(const rewind_track::viewer_state_t& viewer) {
  std::vector<int> out;
  for (const auto& item : viewer.outgoing) {
    out.push_back(item.bytes.size > 0 ? item.bytes.data[0] : -1);
  }
  return out;
}

void viewer_fixture_t::pend(rewind_track::service_t& s, const std::string& viewer,
                            std::uint16_t tag) {
  rewind_track::request_t request;
  request.id = "pending-" + viewer + "-" + std::to_string(tag);
  request.viewer = viewer;
  request.tag = tag;
  s.requests.emplace(request.id, std::move(request));
}

} // namespace rewind_test
