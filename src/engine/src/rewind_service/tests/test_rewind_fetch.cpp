// A viewer's media fetches answered from a recorded ring, and its outgoing queue drained
// through the pacer, on the service's own records and an injected clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "rewind_service/rewind_fetch.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/tests/piece_reader.h"
#include "rewind_service/tests/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using rewind_test::frame_us;
using rewind_test::payload_t;
using rewind_track::fetch_t;
using rewind_track::outgoing_t;
using rewind_track::service;
using rewind_track::viewer_state_t;

constexpr std::uint64_t t0 = 1'000'000;
constexpr std::uint64_t ms = 1'000;

// Five key frame intervals of 30 frames: four closed chunks and an open one.
const rewind_test::h264_frames_t& frames() {
  static const auto h264 = rewind_test::h264_frames(150, 30);
  return h264;
}

std::size_t count_of(const std::vector<std::uint8_t>& bytes, std::string_view box) {
  std::size_t n = 0;
  for (auto it = bytes.begin();
       (it = std::search(it, bytes.end(), box.begin(), box.end())) != bytes.end(); ++it) {
    ++n;
  }
  return n;
}

std::vector<payload_t> of_kind(const std::vector<payload_t>& payloads, int kind) {
  std::vector<payload_t> out;
  std::copy_if(payloads.begin(), payloads.end(), std::back_inserter(out),
               [&](const payload_t& p) { return p.header.kind == kind; });
  return out;
}

class rewind_fetch : public ::testing::Test {
protected:
  void SetUp() override {
    rewind_test::reset_service();
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.clips.clear();
    s.plan.main.kbps = 8'000;
    s.plan.low.kbps = 2'000;
    s.steady_now = [this] { return now_; };
  }
  void TearDown() override {
    rewind_test::reset_service();
  }

  // A browser viewer that reports rate_ kbit/s (none when 0).
  viewer_state_t& add_viewer() {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    viewer_state_t viewer;
    viewer.info.id = "viewer-1";
    viewer.info.owner = true;
    viewer.sink.media = [](std::span<const std::uint8_t>) { return true; };
    if (rate_ > 0) {
      viewer.sink.bitrate_kbps = [this] { return rate_; };
    }
    return s.viewers.insert_or_assign(viewer.info.id, std::move(viewer)).first->second;
  }

  std::vector<std::uint64_t> starts(int r) {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    std::vector<std::uint64_t> out;
    for (const auto& chunk : s.ring.chunks[r]) {
      out.push_back(chunk->start_us);
    }
    return out;
  }

  // Queues the fetch, serves the viewer's fetches and takes what they queued.
  std::vector<payload_t> fetch(viewer_state_t& viewer, fetch_t f) {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    if (f.epoch == 0) {
      f.epoch = s.epoch;
    }
    viewer.fetches.push_back(f);
    rewind_track::callbacks_t callbacks;
    rewind_track::serve_fetches(s, viewer, callbacks);
    EXPECT_TRUE(callbacks.empty());
    auto payloads = rewind_test::queued_payloads(viewer.outgoing);
    viewer.outgoing.clear();
    return payloads;
  }

  rewind_track::steady_time_t now_ = rewind_track::steady_time_t{} + 1000s;
  int rate_ = 0;
};

TEST_F(rewind_fetch, AFetchNearTheLastEndContinuesAndAJumpSeeks) {
  rewind_test::record(service(), 0, frames(), t0, frame_us);
  const auto c = starts(0);
  ASSERT_EQ(c.size(), 4u);
  struct case_t {
    std::uint64_t last_fetch_us;
    std::uint64_t time_us;
    std::size_t chunk;
    const char* what;
  };
  const case_t cases[] = {
      {0, c[1] + 500 * ms, 1, "no fragment yet: the chunk holding the time"},
      {c[2], c[2] - 10 * ms, 2, "10 ms before the last end: the chunk starting there"},
      {c[2] + 60 * ms, c[2] - 10 * ms, 1, "70 ms back: the chunk holding the time"},
      {c[2] - 70 * ms, c[2] - 10 * ms, 1, "60 ms on: the chunk holding the time"},
  };
  auto& viewer = add_viewer();
  for (const auto& k : cases) {
    viewer.last_fetch_us = k.last_fetch_us;
    const auto fragments = of_kind(fetch(viewer, {.time_us = k.time_us, .rendition = 0}), 2);
    ASSERT_EQ(fragments.size(), 1u) << k.what;
    EXPECT_EQ(fragments[0].header.time_us, c[k.chunk]) << k.what;
    EXPECT_EQ(viewer.last_fetch_us, c[k.chunk + 1]) << k.what << ": the fragment's end";
  }
}

TEST_F(rewind_fetch, AutomaticRenditionFollowsTheViewersRate) {
  struct case_t {
    int rate;
    bool seek;
    bool low_recorded;
    std::uint8_t asked;
    std::vector<int> renditions;
    int pace_kbps;
  };
  const case_t cases[] = {
      {5'000, true, true, 2, {1, 1}, 4'000},   {5'000, false, true, 2, {1, 1}, 4'000},
      {13'000, true, true, 2, {1, 0}, 13'000}, {13'000, false, true, 2, {0, 0}, 13'000},
      {50'000, true, true, 2, {0, 0}, 16'000}, {0, true, true, 2, {1, 0}, 16'000},
      {5'000, true, false, 2, {0, 0}, 5'000},  {5'000, true, false, 1, {0, 0}, 5'000},
      {50'000, true, true, 1, {1, 1}, 4'000},  {5'000, true, true, 0, {0, 0}, 5'000},
  };
  for (const auto& k : cases) {
    const std::string what = "rate " + std::to_string(k.rate) + (k.seek ? " seek" : " on") +
                             (k.low_recorded ? "" : " no small") + " asked " +
                             std::to_string(k.asked);
    rewind_test::reset_service();
    {
      auto& s = service();
      std::lock_guard lg{s.mutex};
      s.plan.main.kbps = 8'000;
      s.plan.low.kbps = 2'000;
    }
    rewind_test::record(service(), 0, frames(), t0, frame_us);
    if (k.low_recorded) {
      rewind_test::record(service(), 1, frames(), t0, frame_us);
    }
    rate_ = k.rate;
    auto& viewer = add_viewer();
    const auto c = starts(0);
    viewer.last_fetch_us = k.seek ? 0 : c[1];
    const auto fragments =
        of_kind(fetch(viewer, {.time_us = c[1], .count = 2, .rendition = k.asked}), 2);
    ASSERT_EQ(fragments.size(), k.renditions.size()) << what;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      EXPECT_EQ(fragments[i].header.rendition, k.renditions[i]) << what << " fragment " << i;
      EXPECT_EQ(fragments[i].header.time_us, c[1 + i]) << what << " fragment " << i;
    }
    EXPECT_EQ(viewer.pace_kbps, k.pace_kbps) << what;
  }
}

TEST_F(rewind_fetch, AKeyFrameOnlyFetchSendsOneSilentFrameOfTheSmallRendition) {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    s.audio_config = {0x11, 0x90};
    for (std::uint64_t t = t0; t < t0 + 5'000'000; t += 21'333) {
      const std::vector<std::uint8_t> packet(40, 0x21);
      s.ring.add_audio(t, packet, 1024);
    }
  }
  rewind_test::record(s, 0, frames(), t0, frame_us);
  rewind_test::record(s, 1, frames(), t0, frame_us);
  const auto c = starts(1);
  auto& viewer = add_viewer();

  const auto ordinary = of_kind(fetch(viewer, {.time_us = c[1], .rendition = 1}), 2);
  ASSERT_EQ(ordinary.size(), 1u);
  EXPECT_EQ(count_of(ordinary[0].bytes, "traf"), 2u) << "an ordinary fragment has sound";
  const auto last_fetch = viewer.last_fetch_us;

  const auto payloads = fetch(viewer, {.time_us = c[2] + 100 * ms, .rendition = 0, .flags = 1});
  const auto key = of_kind(payloads, 2);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].header.rendition, 1);
  EXPECT_EQ(key[0].header.piece_flags, 4);
  EXPECT_EQ(key[0].header.time_us, c[2]);
  EXPECT_EQ(key[0].header.span_us, frame_us) << "the chunk's mean frame interval";
  EXPECT_EQ(count_of(key[0].bytes, "traf"), 1u) << "no sound";
  EXPECT_LT(key[0].bytes.size(), ordinary[0].bytes.size() / 4) << "one frame of thirty";
  EXPECT_EQ(viewer.last_fetch_us, last_fetch);
}

TEST_F(rewind_fetch, ANewSizeOrEpochSendsAnInitialisationSegmentMarkedAsAChange) {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    s.epoch_base_us = 500'000;
  }
  rewind_test::record(s, 0, frames(), t0, frame_us);
  auto& viewer = add_viewer();
  auto c = starts(0);

  auto payloads = fetch(viewer, {.time_us = c[0], .rendition = 0});
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].header.kind, 1);
  EXPECT_EQ(payloads[0].header.piece_flags, 0) << "the first segment is no change";
  EXPECT_EQ(payloads[0].header.time_us, 500'000u);
  EXPECT_EQ(payloads[0].header.span_us, 0u);
  EXPECT_EQ(payloads[1].header.kind, 2);
  EXPECT_EQ(payloads[1].header.seq, payloads[0].header.seq + 1);

  payloads = fetch(viewer, {.time_us = c[1], .rendition = 0});
  ASSERT_EQ(payloads.size(), 1u) << "the same format sends no segment";
  EXPECT_EQ(payloads[0].header.kind, 2);

  {
    std::lock_guard lg{s.mutex};
    s.size_generation = 1;
  }
  rewind_test::record(s, 0, frames(), t0 + 10'000'000, frame_us);
  payloads = fetch(viewer, {.time_us = t0 + 10'000'000, .rendition = 0});
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].header.kind, 1);
  EXPECT_EQ(payloads[0].header.piece_flags, 2);
  EXPECT_EQ(payloads[0].header.size_generation, 1u);
  EXPECT_EQ(payloads[1].header.size_generation, 1u);

  {
    std::lock_guard lg{s.mutex};
    s.ring.clear();
    s.epoch = 2;
  }
  rewind_test::record(s, 0, frames(), t0, frame_us);
  EXPECT_TRUE(fetch(viewer, {.epoch = 1, .time_us = t0, .rendition = 0}).empty())
      << "a fetch of the old epoch";
  EXPECT_TRUE(viewer.fetches.empty()) << "is consumed all the same";
  payloads = fetch(viewer, {.time_us = t0, .rendition = 0});
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].header.kind, 1);
  EXPECT_EQ(payloads[0].header.piece_flags, 2);
  EXPECT_EQ(payloads[0].header.epoch, 2u);
  EXPECT_EQ(payloads[1].header.epoch, 2u);
}

TEST_F(rewind_fetch, AFetchBeforeTheJoinStartsAtTheFirstChunkAfterIt) {
  rewind_test::record(service(), 0, frames(), t0, frame_us);
  const auto c = starts(0);
  auto& viewer = add_viewer();
  {
    std::lock_guard lg{service().mutex};
    service().settings.before_join = "none";
    viewer.info.owner = false;
    viewer.info.joined_us = c[1] + 300 * ms;
  }
  const auto fragments = of_kind(fetch(viewer, {.time_us = c[0], .count = 2, .rendition = 0}), 2);
  ASSERT_EQ(fragments.size(), 2u);
  EXPECT_EQ(fragments[0].header.time_us, c[2]);
  EXPECT_EQ(fragments[1].header.time_us, c[3]);
}

TEST_F(rewind_fetch, AGapIsJumpedWithinAFetch) {
  auto& s = service();
  const auto& h264 = frames();
  {
    std::lock_guard lg{s.mutex};
    for (std::size_t i = 0; i < 60; ++i) {
      ASSERT_TRUE(s.ring.add_video(0, t0 + i * frame_us, h264.frames[i], h264.keys[i], s.epoch, 0));
    }
    s.ring.close(0, t0 + 60 * frame_us, true);
  }
  rewind_test::record(s, 0, h264, t0 + 10'000'000, frame_us);
  const auto c = starts(0);
  auto& viewer = add_viewer();
  const auto fragments = of_kind(fetch(viewer, {.time_us = t0, .count = 3, .rendition = 0}), 2);
  ASSERT_EQ(fragments.size(), 3u);
  EXPECT_EQ(fragments[0].header.piece_flags, 0);
  EXPECT_EQ(fragments[1].header.time_us, c[1]);
  EXPECT_EQ(fragments[1].header.piece_flags, 1) << "the chunk before the gap says so";
  EXPECT_EQ(fragments[2].header.time_us, t0 + 10'000'000) << "the chunk after the gap";
}

TEST_F(rewind_fetch, FetchesThatMayNotBeAnsweredAreConsumedSilently) {
  rewind_test::record(service(), 0, frames(), t0, frame_us);
  struct case_t {
    const char* what;
    void (*change)(rewind_track::service_t&, viewer_state_t&);
  };
  const case_t cases[] = {
      {"rewind off", [](auto& s, auto&) { s.settings.seconds = 0; }},
      {"no right to rewind", [](auto&, auto& v) { v.info.may_rewind = false; }},
      {"a player", [](auto&, auto& v) { v.info.gamestream = true; }},
      {"an old epoch", [](auto& s, auto&) { ++s.epoch; }},
      {"beyond the recording", [](auto&, auto&) {}},
  };
  for (const auto& k : cases) {
    auto& viewer = add_viewer();
    std::uint64_t time = t0;
    {
      std::lock_guard lg{service().mutex};
      auto& s = service();
      s.settings.seconds = 60;
      k.change(s, viewer);
      if (std::string_view{k.what} == "beyond the recording") {
        time = t0 + 60'000'000;
      }
    }
    const std::uint32_t epoch = service().epoch;
    EXPECT_TRUE(
        fetch(viewer, {.epoch = std::string_view{k.what} == "an old epoch" ? epoch - 1 : epoch,
                       .time_us = time})
            .empty())
        << k.what;
    EXPECT_TRUE(viewer.fetches.empty()) << k.what;
  }
}

TEST_F(rewind_fetch, AFullQueueTakesNoNewFragments) {
  rewind_test::record(service(), 0, frames(), t0, frame_us);
  for (const std::size_t held : {63u, 64u}) {
    auto& viewer = add_viewer();
    auto& s = service();
    std::lock_guard lg{s.mutex};
    viewer.outgoing.resize(held);
    viewer.fetches.push_back({.epoch = s.epoch, .time_us = t0, .count = 1, .rendition = 0});
    viewer.fetches.push_back({.epoch = s.epoch, .time_us = t0 + 2'000'000, .rendition = 0});
    rewind_track::callbacks_t callbacks;
    rewind_track::serve_fetches(s, viewer, callbacks);
    if (held == 63) {
      EXPECT_EQ(viewer.fetches.size(), 1u) << "one more fetch goes while 63 wait";
      EXPECT_EQ(viewer.outgoing.size(), 63u + 2u) << "its segment and fragment";
    } else {
      EXPECT_EQ(viewer.fetches.size(), 2u) << "64 waiting: the fetches stay queued";
      EXPECT_EQ(viewer.outgoing.size(), 64u);
    }
  }
}

TEST_F(rewind_fetch, ThePacerSpendsCreditEarnedAtTheItemsRate) {
  struct item_t {
    std::size_t size;
    bool message = false;
    bool clip = false;
  };
  struct case_t {
    const char* what;
    std::int32_t pace_kbps;
    int rate;
    rewind_track::mode_e mode;
    std::chrono::milliseconds elapsed;
    double credit;
    std::vector<item_t> items;
    std::size_t moved;
    double credit_after;
  };
  using rewind_track::mode_e;
  const case_t cases[] = {
      {"8 000 kbit/s for 25 ms, earned again per item",
       8'000,
       0,
       mode_e::live,
       25ms,
       0,
       {{20'000}, {40'000}},
       1,
       30'000},
      {"unpaced media counts 8 000", 0, 0, mode_e::live, 25ms, 0, {{20'000}, {40'000}}, 1, 30'000},
      {"16 000 kbit/s", 16'000, 0, mode_e::live, 25ms, 0, {{40'000}, {40'000}}, 2, 20'000},
      {"clip pieces while live: a quarter of 20 000",
       8'000,
       0,
       mode_e::live,
       25ms,
       0,
       {{16'000, false, true}},
       0,
       15'625},
      {"clip pieces while rewinding: the whole rate",
       8'000,
       0,
       mode_e::playing,
       25ms,
       0,
       {{16'000, false, true}},
       1,
       46'500},
      {"clip pieces at no less than 1 000",
       8'000,
       2'000,
       mode_e::live,
       25ms,
       0,
       {{3'000, false, true}},
       1,
       125},
      {"a second earns no more than the cap",
       8'000,
       0,
       mode_e::live,
       1000ms,
       0,
       {{100'000}},
       1,
       162'144},
      {"a full credit passes any size once",
       8'000,
       0,
       mode_e::live,
       0ms,
       262'143,
       {{300'000}, {10}},
       1,
       -37'857},
      {"short of full credit a big item waits",
       8'000,
       0,
       mode_e::live,
       0ms,
       262'142,
       {{300'000}},
       0,
       262'142},
      {"messages need no credit but keep their order",
       8'000,
       0,
       mode_e::live,
       0ms,
       0,
       {{100, true}, {40'000}, {100, true}},
       1,
       0},
  };
  for (const auto& k : cases) {
    rate_ = k.rate;
    auto& viewer = add_viewer();
    int messages = 0;
    std::vector<std::size_t> media;
    viewer.sink.message = [&](const std::vector<std::uint8_t>&) { ++messages; };
    viewer.sink.media = [&](std::span<const std::uint8_t> bytes) {
      media.push_back(bytes.size());
      return true;
    };
    rewind_track::callbacks_t callbacks;
    {
      auto& s = service();
      std::lock_guard lg{s.mutex};
      viewer.pace_kbps = k.pace_kbps;
      viewer.mode = k.mode;
      viewer.credit_bytes = k.credit;
      viewer.last_pace = now_ - k.elapsed;
      for (const auto& i : k.items) {
        outgoing_t item;
        const std::vector<std::uint8_t> zeros(i.size);
        ASSERT_TRUE(item.bytes.append(zeros));
        item.keep_on_new_epoch = i.message;
        item.keep_on_live = i.clip || i.message;
        viewer.outgoing.push_back(std::move(item));
      }
      rewind_track::pace_outgoing(s, viewer, now_, callbacks);
      EXPECT_EQ(viewer.outgoing.size(), k.items.size() - k.moved) << k.what;
      EXPECT_DOUBLE_EQ(viewer.credit_bytes, k.credit_after) << k.what;
      EXPECT_EQ(viewer.last_pace, now_) << k.what;
    }
    for (auto& callback : callbacks) {
      callback();
    }
    std::size_t moved_messages = 0;
    std::vector<std::size_t> moved_media;
    for (std::size_t i = 0; i < k.moved; ++i) {
      if (k.items[i].message) {
        ++moved_messages;
      } else {
        moved_media.push_back(k.items[i].size);
      }
    }
    EXPECT_EQ(messages, static_cast<int>(moved_messages)) << k.what;
    EXPECT_EQ(media, moved_media) << k.what;
  }
}

TEST_F(rewind_fetch, PiecesOfOnePayloadComeTogetherAndInOrder) {
  auto& viewer = add_viewer();
  std::vector<std::uint8_t> payload(2 * rewind_track::piece_payload_max + 7);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>(i * 7);
  }
  const rewind_track::piece_header_t header{.kind = 3, .seq = 9, .epoch = 4};
  std::lock_guard lg{service().mutex};
  ASSERT_TRUE(rewind_track::queue_pieces(viewer, header, payload, true));
  ASSERT_EQ(viewer.outgoing.size(), 3u);
  for (const auto& item : viewer.outgoing) {
    EXPECT_TRUE(item.keep_on_live);
    EXPECT_FALSE(item.keep_on_new_epoch);
  }
  EXPECT_EQ(viewer.outgoing[0].bytes.size,
            rewind_track::piece_header_size + rewind_track::piece_payload_max);
  EXPECT_EQ(viewer.outgoing[2].bytes.size, rewind_track::piece_header_size + 7);
  const auto payloads = rewind_test::queued_payloads(viewer.outgoing);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].header.seq, 9u);
  EXPECT_EQ(payloads[0].bytes, payload);

  viewer.outgoing.clear();
  ASSERT_TRUE(rewind_track::queue_pieces(viewer, header, {}, false));
  ASSERT_EQ(viewer.outgoing.size(), 1u) << "an empty payload is one piece";
  EXPECT_EQ(viewer.outgoing[0].bytes.size, rewind_track::piece_header_size);
}

} // namespace
