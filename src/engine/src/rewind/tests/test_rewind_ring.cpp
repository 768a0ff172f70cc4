#include "rewind/rewind_ring.h"
#include "rewind/tests/lock_limited_child.h"
#include "rewind/tests/ring_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

using rewind_track::chunk_t;
using rewind_track::ring_t;
using test::delta_frame;
using test::key_frame;

constexpr std::uint64_t ms = 1000;
constexpr std::uint64_t s = 1'000'000;

std::vector<std::uint64_t> times_of(const chunk_t& chunk) {
  std::vector<std::uint64_t> out;
  for (const auto& f : chunk.frames) {
    out.push_back(f.pts_us);
  }
  return out;
}

std::vector<std::uint64_t> starts_of(const ring_t& ring, int r) {
  std::vector<std::uint64_t> out;
  for (const auto& c : ring.chunks[r]) {
    out.push_back(c->start_us);
  }
  return out;
}

// One chunk per start: its key frame there and a delta half a second later, each closed by the
// next chunk's key frame; the last one closed at last_end.
void record(ring_t& ring, int r, const std::vector<std::uint64_t>& starts, std::uint64_t last_end,
            std::size_t key_size = 0) {
  for (const std::uint64_t start : starts) {
    ASSERT_TRUE(ring.add_video(r, start, key_frame(64, 48, key_size), true, 1, 0));
    ASSERT_TRUE(ring.add_video(r, start + 500 * ms, delta_frame(300), false, 1, 0));
  }
  ring.close(r, last_end, false);
}

TEST(rewind_ring, key_frames_open_chunks_with_their_picture_size) {
  struct row_t {
    int width, height;
  };
  for (const row_t row : {row_t{64, 48}, row_t{72, 40}, row_t{176, 144}}) {
    for (int r = 0; r < 2; ++r) {
      ring_t ring;
      EXPECT_FALSE(ring.add_video(r, 10, delta_frame(100), false, 3, 4));
      EXPECT_FALSE(ring.open[r]);
      const auto frame = key_frame(row.width, row.height);
      ASSERT_TRUE(ring.add_video(r, 20, frame, true, 3, 4));
      ASSERT_TRUE(ring.open[r]);
      const chunk_t& chunk = *ring.open[r];
      EXPECT_EQ(chunk.rendition, r);
      EXPECT_EQ(chunk.epoch, 3u);
      EXPECT_EQ(chunk.size_generation, 4u);
      EXPECT_EQ(chunk.start_us, 20u);
      EXPECT_EQ(chunk.width, row.width);
      EXPECT_EQ(chunk.height, row.height);
      const auto sets = rewind_mp4::parameter_sets(frame);
      EXPECT_EQ(chunk.sps, sets.sps);
      EXPECT_EQ(chunk.pps, sets.pps);
      ASSERT_FALSE(chunk.sps.empty());
      EXPECT_EQ(chunk.sps[0] & 0x1f, 7);
      EXPECT_EQ(chunk.pps[0] & 0x1f, 8);
      ASSERT_EQ(chunk.frames.size(), 1u);
      EXPECT_TRUE(chunk.frames[0].key);
      EXPECT_EQ(chunk.frames[0].size, frame.size());
      EXPECT_EQ(std::memcmp(chunk.data.data, frame.data(), frame.size()), 0);
      EXPECT_TRUE(ring.add_video(r, 30, delta_frame(100), false, 3, 4));
      EXPECT_FALSE(ring.open[1 - r]);
      EXPECT_TRUE(ring.chunks[0].empty() && ring.chunks[1].empty());
    }
  }
}

TEST(rewind_ring, key_frames_without_readable_parameter_sets) {
  std::vector<std::uint8_t> broken_sps = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1f};  // ends mid-syntax
  const auto pps = rewind_mp4::parameter_sets(key_frame(64, 48)).pps;
  broken_sps.insert(broken_sps.end(), {0, 0, 0, 1});
  broken_sps.insert(broken_sps.end(), pps.begin(), pps.end());
  broken_sps.insert(broken_sps.end(), {0, 0, 0, 1, 0x65, 0x88, 0x80});
  struct row_t {
    const char* name;
    bool earlier_key;
    std::vector<std::uint8_t> frame;
    bool kept;
  };
  const std::vector<row_t> rows = {
      {"bare key, no earlier sets", false, test::bare_key_frame(500), false},
      {"bare key after a full one", true, test::bare_key_frame(500), true},
      {"unreadable sps", false, broken_sps, false},
      {"unreadable sps after a full one", true, broken_sps, false},
      {"empty", true, {}, false},
  };
  for (const auto& row : rows) {
    ring_t ring;
    if (row.earlier_key) {
      ASSERT_TRUE(ring.add_video(0, 0, key_frame(72, 40), true, 0, 0));
    }
    EXPECT_EQ(ring.add_video(0, 100 * ms, row.frame, true, 0, 0), row.kept) << row.name;
    if (row.kept) {
      EXPECT_EQ(ring.open[0]->width, 72) << row.name;
      EXPECT_EQ(ring.open[0]->start_us, 100 * ms) << row.name;
    }
  }
  ring_t ring;
  EXPECT_FALSE(ring.add_video(2, 0, key_frame(64, 48), true, 0, 0));
  EXPECT_FALSE(ring.add_video(-1, 0, key_frame(64, 48), true, 0, 0));
}

TEST(rewind_ring, frame_times_strictly_increase) {
  struct row_t {
    std::vector<std::uint64_t> given, stored;
  };
  const std::vector<row_t> rows = {
      {{1000, 2000, 3000}, {1000, 2000, 3000}},
      {{1000, 1000, 1000}, {1000, 1001, 1002}},
      {{1000, 900, 2000, 1500}, {1000, 1001, 2000, 2001}},
      {{5000, 0}, {5000, 5001}},
  };
  for (const auto& row : rows) {
    ring_t ring;
    ASSERT_TRUE(ring.add_video(0, row.given[0], key_frame(64, 48), true, 0, 0));
    for (std::size_t i = 1; i < row.given.size(); ++i) {
      ASSERT_TRUE(ring.add_video(0, row.given[i], delta_frame(50), false, 0, 0));
    }
    EXPECT_EQ(times_of(*ring.open[0]), row.stored);
  }
}

// The end of a closed chunk is the close time bounded to last + 1 .. last + allowance, where the
// allowance is 33,334 us for one frame and twice the average spacing otherwise.
TEST(rewind_ring, close_bounds_the_end) {
  struct row_t {
    const char* name;
    std::vector<std::uint64_t> frames;
    std::uint64_t close_at;
    std::uint64_t end;
  };
  const std::vector<row_t> rows = {
      {"one frame, long pause", {1000}, 10 * s, 1000 + 33'334},
      {"one frame, closed at once", {1000}, 1000, 1001},
      {"one frame, closed earlier", {1000}, 10, 1001},
      {"one frame, inside", {1000}, 20'000, 20'000},
      {"one frame, at the bound", {1000}, 34'334, 34'334},
      {"30 fps, long pause", {0, 33'333, 66'666}, 10 * s, 66'666 + 66'666},
      {"30 fps, next frame", {0, 33'333, 66'666}, 100'000, 100'000},
      {"uneven", {0, 10'000, 100'000}, 1 * s, 100'000 + 100'000},
      {"spacing below 1", {100, 101, 102, 103}, 1 * s, 105},
      {"spacing rounds down", {0, 1, 3}, 1 * s, 5},
  };
  for (const auto& row : rows) {
    ring_t ring;
    ASSERT_TRUE(ring.add_video(0, row.frames[0], key_frame(64, 48), true, 0, 0));
    for (std::size_t i = 1; i < row.frames.size(); ++i) {
      ASSERT_TRUE(ring.add_video(0, row.frames[i], delta_frame(50), false, 0, 0));
    }
    ring.close(0, row.close_at, true);
    EXPECT_FALSE(ring.open[0]) << row.name;
    ASSERT_EQ(ring.chunks[0].size(), 1u) << row.name;
    const chunk_t& chunk = *ring.chunks[0].front();
    EXPECT_EQ(chunk.end_us, row.end) << row.name;
    EXPECT_TRUE(chunk.closed) << row.name;
    EXPECT_TRUE(chunk.gap_after) << row.name;
    EXPECT_EQ(chunk.data.capacity, rewind_track::round_to_page(chunk.data.size)) << row.name;
  }
  ring_t ring;
  ring.close(0, 5, true);  // nothing open: nothing happens
  EXPECT_TRUE(ring.chunks[0].empty());
}

TEST(rewind_ring, a_key_frame_closes_the_open_chunk) {
  ring_t ring;
  record(ring, 0, {0, 1 * s, 2 * s}, 2 * s + 600 * ms);
  ASSERT_EQ(starts_of(ring, 0), (std::vector<std::uint64_t>{0, 1 * s, 2 * s}));
  for (const auto& c : ring.chunks[0]) {
    EXPECT_TRUE(c->closed);
    EXPECT_FALSE(c->gap_after);
    EXPECT_EQ(times_of(*c), (std::vector<std::uint64_t>{c->start_us, c->start_us + 500 * ms}));
  }
  EXPECT_EQ(ring.chunks[0][0]->end_us, 1 * s);
  EXPECT_EQ(ring.chunks[0][1]->end_us, 2 * s);
  EXPECT_EQ(ring.chunks[0][2]->end_us, 2 * s + 600 * ms);
  EXPECT_EQ(ring.oldest_us(), 0u);
  EXPECT_EQ(ring.newest_us(), 2 * s + 600 * ms);
}

TEST(rewind_ring, reserves_size_new_buffers) {
  ring_t ring;
  ring.set_reserve({300'000, 100'000}, 25'000);
  ASSERT_TRUE(ring.add_video(0, 0, key_frame(64, 48), true, 0, 0));
  ASSERT_TRUE(ring.add_video(1, 0, key_frame(64, 48), true, 0, 0));
  ring.add_audio(0, delta_frame(300), 1024);
  EXPECT_EQ(ring.open[0]->data.capacity, rewind_track::round_to_page(300'000));
  EXPECT_EQ(ring.open[1]->data.capacity, rewind_track::round_to_page(100'000));
  EXPECT_EQ(ring.audio.front().data.capacity, rewind_track::round_to_page(25'000));
  EXPECT_EQ(ring.bytes(), rewind_track::round_to_page(300'000) +
                              rewind_track::round_to_page(100'000) +
                              rewind_track::round_to_page(25'000));
  // A frame larger than the reserve gets room for itself.
  ASSERT_TRUE(ring.add_video(1, 1 * s, key_frame(64, 48, 150'000), true, 0, 0));
  EXPECT_GE(ring.open[1]->data.capacity, 150'000u);
  EXPECT_EQ(ring.chunks[1].front()->data.capacity, rewind_track::round_to_page(
                                                       ring.chunks[1].front()->data.size));
}

TEST(rewind_ring, evict_keeps_the_window) {
  struct row_t {
    const char* name;
    std::vector<std::uint64_t> starts;
    std::uint64_t last_end, now, keep;
    std::vector<std::uint64_t> left;
  };
  const std::vector<row_t> rows = {
      {"keeps the chunk reaching the cutoff", {0, 1 * s, 2 * s, 3 * s}, 4 * s, 4500 * ms, 2 * s,
       {2 * s, 3 * s}},
      {"next chunk starting at the cutoff", {0, 1 * s, 2 * s, 3 * s}, 4 * s, 4 * s, 2 * s,
       {2 * s, 3 * s}},
      {"next chunk just after the cutoff", {0, 1 * s, 2 * s, 3 * s}, 4 * s, 4 * s - 1, 2 * s,
       {1 * s, 2 * s, 3 * s}},
      {"everything inside", {0, 1 * s, 2 * s}, 3 * s, 3 * s, 10 * s, {0, 1 * s, 2 * s}},
      {"now before the window", {0, 1 * s}, 2 * s, 1 * s, 5 * s, {0, 1 * s}},
      {"one chunk ending at the cutoff", {0}, 1 * s, 1500 * ms, 500 * ms, {}},
      {"one chunk ending after the cutoff", {0}, 1 * s, 1500 * ms, 500 * ms + 1, {0}},
      {"last chunk ended long ago", {0, 1 * s}, 1200 * ms, 60 * s, 30 * s, {}},
  };
  for (const auto& row : rows) {
    ring_t ring;
    record(ring, 0, row.starts, row.last_end);
    record(ring, 1, row.starts, row.last_end);
    EXPECT_FALSE(ring.evict(row.now, row.keep, SIZE_MAX)) << row.name;
    EXPECT_EQ(starts_of(ring, 0), row.left) << row.name;
    EXPECT_EQ(starts_of(ring, 1), row.left) << row.name;
  }
}

TEST(rewind_ring, evict_under_a_byte_cap) {
  const std::size_t big = 200'000;
  struct row_t {
    const char* name;
    std::size_t cap;
    std::vector<std::uint64_t> left0, left1;
    bool result;
  };
  const std::size_t chunk_bytes = rewind_track::round_to_page(big + 300);
  // Rendition 0 at 0, 2, 4 s; rendition 1 at 1, 3 s; both with an open chunk at 6 s.
  const std::size_t open_bytes = 2 * rewind_track::round_to_page(key_frame(64, 48).size());
  const std::vector<row_t> rows = {
      {"room for everything", SIZE_MAX, {0, 2 * s, 4 * s}, {1 * s, 3 * s}, false},
      {"exactly at the cap", 5 * chunk_bytes + open_bytes, {0, 2 * s, 4 * s}, {1 * s, 3 * s},
       false},
      {"one chunk too many", 5 * chunk_bytes + open_bytes - 1, {2 * s, 4 * s}, {1 * s, 3 * s},
       true},
      {"oldest first across renditions", 3 * chunk_bytes + open_bytes, {2 * s, 4 * s}, {3 * s},
       true},
      {"down to the newest", 2 * chunk_bytes + open_bytes, {4 * s}, {3 * s}, true},
      {"smaller than one chunk", 1000, {}, {}, true},
      {"zero", 0, {}, {}, true},
  };
  for (const auto& row : rows) {
    ring_t ring;
    for (const std::uint64_t t : {0 * s, 2 * s, 4 * s}) {
      ASSERT_TRUE(ring.add_video(0, t, key_frame(64, 48, big), true, 0, 0));
      ASSERT_TRUE(ring.add_video(0, t + 500 * ms, delta_frame(300), false, 0, 0));
    }
    for (const std::uint64_t t : {1 * s, 3 * s}) {
      ASSERT_TRUE(ring.add_video(1, t, key_frame(64, 48, big), true, 0, 0));
      ASSERT_TRUE(ring.add_video(1, t + 500 * ms, delta_frame(300), false, 0, 0));
    }
    ASSERT_TRUE(ring.add_video(0, 6 * s, key_frame(64, 48), true, 0, 0));
    ASSERT_TRUE(ring.add_video(1, 6 * s, key_frame(64, 48), true, 0, 0));
    ASSERT_EQ(ring.bytes(), 5 * chunk_bytes + open_bytes) << row.name;
    const auto open0 = ring.open[0];
    const auto open1 = ring.open[1];
    EXPECT_EQ(ring.evict(7 * s, 60 * s, row.cap), row.result) << row.name;
    EXPECT_EQ(starts_of(ring, 0), row.left0) << row.name;
    EXPECT_EQ(starts_of(ring, 1), row.left1) << row.name;
    EXPECT_EQ(ring.open[0], open0) << row.name;
    EXPECT_EQ(ring.open[1], open1) << row.name;
    EXPECT_EQ(ring.open[0]->frames.size(), 1u) << row.name;
  }
  ring_t empty;
  EXPECT_FALSE(empty.evict(10 * s, 1 * s, 0));
}

TEST(rewind_ring, evict_oldest_picks_the_earliest_start) {
  struct row_t {
    const char* name;
    std::vector<std::uint64_t> starts0, starts1;
    std::vector<std::uint64_t> left0, left1;
  };
  const std::vector<row_t> rows = {
      {"rendition 0 older", {0, 2 * s}, {1 * s}, {2 * s}, {1 * s}},
      {"rendition 1 older", {1 * s}, {0, 2 * s}, {1 * s}, {2 * s}},
      {"tie goes to rendition 0", {1 * s}, {1 * s}, {}, {1 * s}},
      {"only rendition 1", {}, {1 * s, 2 * s}, {}, {2 * s}},
  };
  for (const auto& row : rows) {
    ring_t ring;
    if (!row.starts0.empty()) {
      record(ring, 0, row.starts0, row.starts0.back() + 1 * s);
    }
    if (!row.starts1.empty()) {
      record(ring, 1, row.starts1, row.starts1.back() + 1 * s);
    }
    EXPECT_TRUE(ring.evict_oldest()) << row.name;
    EXPECT_EQ(starts_of(ring, 0), row.left0) << row.name;
    EXPECT_EQ(starts_of(ring, 1), row.left1) << row.name;
  }
  ring_t ring;
  ASSERT_TRUE(ring.add_video(0, 0, key_frame(64, 48), true, 0, 0));
  EXPECT_FALSE(ring.evict_oldest());  // open chunks are never evicted
  EXPECT_TRUE(ring.open[0]);
}

// Audio blocks that end before the oldest remaining video go with it, but a block still
// reaching the video stays.
TEST(rewind_ring, evicting_video_drops_the_sound_before_it) {
  ring_t ring;
  record(ring, 0, {0, 2 * s, 4 * s}, 5 * s);
  for (std::uint64_t t = 0; t < 5 * s; t += 250 * ms) {
    ring.add_audio(t, delta_frame(200), 1024);
  }
  ASSERT_EQ(ring.audio.size(), 5u);
  ASSERT_TRUE(ring.evict_oldest());  // video now from 2 s: blocks 0 and 1 end before it
  ASSERT_EQ(ring.audio.size(), 3u);
  EXPECT_EQ(ring.audio.front().start_us, 2 * s);
  ASSERT_TRUE(ring.evict_oldest());
  ASSERT_TRUE(ring.evict_oldest());  // no video left: only the newest block stays
  ASSERT_EQ(ring.audio.size(), 1u);
  EXPECT_EQ(ring.audio.front().start_us, 4 * s);

  // The window drops blocks whose last packet is before the video or not after the cutoff.
  struct row_t {
    std::uint64_t keep;
    std::size_t blocks;
    std::uint64_t front;
  };
  // Video from 3 s to 5 s; sound every 250 ms from 0 to 4.75 s.
  for (const row_t row : {row_t{10 * s, 2, 3 * s}, row_t{4 * s, 2, 3 * s},
                          row_t{1200 * ms, 1, 4 * s}}) {
    ring_t windowed;
    record(windowed, 0, {3 * s, 4 * s}, 5 * s);
    for (std::uint64_t t = 0; t < 5 * s; t += 250 * ms) {
      windowed.add_audio(t, delta_frame(200), 1024);
    }
    EXPECT_FALSE(windowed.evict(5 * s, row.keep, SIZE_MAX));
    ASSERT_EQ(windowed.audio.size(), row.blocks) << row.keep;
    EXPECT_EQ(windowed.audio.front().start_us, row.front) << row.keep;
    EXPECT_EQ(starts_of(windowed, 0), (std::vector<std::uint64_t>{3 * s, 4 * s}));
  }
}

TEST(rewind_ring, purge_after_removes_everything_from_t) {
  struct row_t {
    const char* name;
    std::uint64_t t;
    std::vector<std::uint64_t> left;
    std::uint64_t last_end;
    bool last_gap;
    std::vector<std::uint64_t> last_frames;
    std::size_t audio_entries;
  };
  // Chunks at 0, 1 s and 2 s (closed at 3 s), frames at start and start + 500 ms; an open chunk
  // at 3 s with frames at 3.0, 3.2, 3.4 s; sound every 250 ms up to 3.5 s.
  const std::vector<row_t> rows = {
      {"inside a closed chunk", 1200 * ms, {0, 1 * s}, 1200 * ms, true, {1 * s}, 5},
      {"just after a frame", 1500 * ms + 1, {0, 1 * s}, 1500 * ms + 1, true,
       {1 * s, 1500 * ms}, 7},
      {"at a frame", 1500 * ms, {0, 1 * s}, 1500 * ms, true, {1 * s}, 6},
      {"at a chunk's start", 2 * s, {0, 1 * s}, 2 * s, false, {1 * s, 1500 * ms}, 8},
      {"inside the open chunk", 3300 * ms, {0, 1 * s, 2 * s, 3 * s}, 3300 * ms, true,
       {3 * s, 3200 * ms}, 14},
      {"at the open chunk's start", 3 * s, {0, 1 * s, 2 * s}, 3 * s, false, {2 * s, 2500 * ms}, 12},
      {"after everything", 10 * s, {0, 1 * s, 2 * s, 3 * s}, 3400 * ms + 2 * 200 * ms, true,
       {3 * s, 3200 * ms, 3400 * ms}, 15},
  };
  for (const auto& row : rows) {
    ring_t ring;
    record(ring, 0, {0, 1 * s, 2 * s}, 3 * s);
    for (const std::uint64_t t : {3000 * ms, 3200 * ms, 3400 * ms}) {
      ASSERT_TRUE(ring.add_video(0, t, t == 3 * s ? key_frame(64, 48) : delta_frame(300, 0x77),
                                 t == 3 * s, 0, 0));
    }
    for (std::uint64_t t = 0; t < 3750 * ms; t += 250 * ms) {
      ring.add_audio(t, delta_frame(200, 0x66), 1024);
    }
    std::map<const chunk_t*, std::pair<const std::uint8_t*, std::size_t>> before;
    for (const auto& c : ring.chunks[0]) {
      before[c.get()] = {c->data.data, c->data.size};
    }
    before[ring.open[0].get()] = {ring.open[0]->data.data, ring.open[0]->data.size};
    ring.purge_after(row.t);
    EXPECT_FALSE(ring.open[0]) << row.name;
    EXPECT_EQ(starts_of(ring, 0), row.left) << row.name;
    ASSERT_FALSE(ring.chunks[0].empty()) << row.name;
    const chunk_t& last = *ring.chunks[0].back();
    EXPECT_EQ(last.end_us, row.last_end) << row.name;
    EXPECT_EQ(last.gap_after, row.last_gap) << row.name;
    EXPECT_EQ(times_of(last), row.last_frames) << row.name;
    const auto& f = last.frames.back();
    EXPECT_EQ(last.data.size, f.offset + f.size) << row.name;
    // What was cut is wiped, not only forgotten (a block that was shrunk was wiped whole).
    const auto [old_data, old_size] = before.at(&last);
    if (old_data == last.data.data) {
      EXPECT_TRUE(std::all_of(last.data.data + last.data.size, last.data.data + old_size,
                              [](std::uint8_t b) { return b == 0; }))
          << row.name;
    }
    std::size_t entries = 0;
    for (const auto& block : ring.audio) {
      entries += block.entries.size();
      for (const auto& e : block.entries) {
        EXPECT_LT(e.pts_us, row.t) << row.name;
      }
    }
    EXPECT_EQ(entries, row.audio_entries) << row.name;
    EXPECT_EQ(ring.audio_between(row.t, UINT64_MAX).size(), 0u) << row.name;
  }
}

TEST(rewind_ring, purge_after_the_start_empties_the_ring) {
  ring_t ring;
  record(ring, 0, {1 * s, 2 * s}, 3 * s);
  record(ring, 1, {1 * s}, 2 * s);
  ring.add_audio(1 * s, delta_frame(100), 1024);
  ASSERT_TRUE(ring.add_video(1, 4 * s, key_frame(64, 48), true, 0, 0));
  ring.purge_after(1 * s);
  EXPECT_TRUE(ring.chunks[0].empty());
  EXPECT_TRUE(ring.chunks[1].empty());
  EXPECT_FALSE(ring.open[1]);  // every frame of it was at or after t: dropped, not closed
  EXPECT_TRUE(ring.audio.empty());
  EXPECT_EQ(ring.bytes(), 0u);
}

TEST(rewind_ring, sound_goes_into_one_second_blocks) {
  ring_t ring;
  ring.set_reserve({0, 0}, 25'000);
  const std::vector<std::uint64_t> times = {0, 500 * ms, 999'999, 1 * s, 1 * s + 1, 2500 * ms,
                                            5 * s};
  for (std::size_t i = 0; i < times.size(); ++i) {
    ring.add_audio(times[i] + 10, delta_frame(100 + i, static_cast<std::uint8_t>(i)), 1024);
  }
  ASSERT_EQ(ring.audio.size(), 4u);
  const std::vector<std::pair<std::uint64_t, std::size_t>> blocks = {
      {10, 3}, {1 * s + 10, 2}, {2500 * ms + 10, 1}, {5 * s + 10, 1}};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(ring.audio[i].start_us, blocks[i].first) << i;
    EXPECT_EQ(ring.audio[i].entries.size(), blocks[i].second) << i;
  }
  // Blocks that are done are shrunk to fit, the newest keeps its room.
  EXPECT_EQ(ring.audio[0].data.capacity, rewind_track::round_to_page(ring.audio[0].data.size));
  EXPECT_EQ(ring.audio[0].data.capacity, rewind_track::page_size());
  EXPECT_EQ(ring.audio[3].data.capacity, rewind_track::round_to_page(25'000));

  const auto packets = ring.audio_between(500 * ms + 10, 2500 * ms + 10);
  ASSERT_EQ(packets.size(), 4u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& [pts, bytes, samples] = packets[i];
    EXPECT_EQ(pts, times[i + 1] + 10);
    EXPECT_EQ(bytes, delta_frame(100 + i + 1, static_cast<std::uint8_t>(i + 1)));
    EXPECT_EQ(samples, 1024u);
  }
}

TEST(rewind_ring, sound_out_of_order_is_dropped) {
  ring_t ring;
  ring.add_audio(1000, delta_frame(100), 1024);
  ring.add_audio(1000, delta_frame(100), 1024);
  ring.add_audio(900, delta_frame(100), 1024);
  ring.add_audio(2000, {}, 1024);
  ring.add_audio(3000, delta_frame(100), 960);
  ASSERT_EQ(ring.audio.size(), 1u);
  ASSERT_EQ(ring.audio[0].entries.size(), 2u);
  EXPECT_EQ(ring.audio[0].entries[1].pts_us, 3000u);
  EXPECT_EQ(ring.audio[0].entries[1].offset, 100u);
  EXPECT_EQ(ring.audio[0].entries[1].samples, 960u);
}

TEST(rewind_ring, gaps_between_chunks) {
  ring_t ring;
  // Chunk ends: 1 s (next at 1 s), 2.1 s after a pause (next at 2.2 s: exactly 100 ms),
  // 2.7 s (next at 3 s), and a gap mark on the chunk at 3 s.
  ASSERT_TRUE(ring.add_video(0, 0, key_frame(64, 48), true, 0, 0));
  ASSERT_TRUE(ring.add_video(0, 500 * ms, delta_frame(30), false, 0, 0));
  ASSERT_TRUE(ring.add_video(0, 1 * s, key_frame(64, 48), true, 0, 0));
  ASSERT_TRUE(ring.add_video(0, 1600 * ms, delta_frame(30), false, 0, 0));
  ring.close(0, 2100 * ms, false);
  ASSERT_TRUE(ring.add_video(0, 2200 * ms, key_frame(64, 48), true, 0, 0));
  ASSERT_TRUE(ring.add_video(0, 2400 * ms, delta_frame(30), false, 0, 0));
  ring.close(0, 2700 * ms, false);
  ASSERT_TRUE(ring.add_video(0, 3 * s, key_frame(64, 48), true, 0, 0));
  ring.gap(3010 * ms);
  ASSERT_TRUE(ring.add_video(0, 3020 * ms, key_frame(64, 48), true, 0, 0));
  ring.close(0, 3050 * ms, false);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
      {2700 * ms, 3 * s}, {3010 * ms, 3020 * ms}};
  EXPECT_EQ(ring.gaps(), want);

  // Rendition 1's gaps don't count.
  ASSERT_TRUE(ring.add_video(1, 0, key_frame(64, 48), true, 0, 0));
  ring.close(1, 10 * ms, true);
  ASSERT_TRUE(ring.add_video(1, 5 * s, key_frame(64, 48), true, 0, 0));
  ring.close(1, 5010 * ms, false);
  EXPECT_EQ(ring.gaps(), want);
}

TEST(rewind_ring, gap_closes_or_marks) {
  ring_t ring;
  record(ring, 0, {0}, 1 * s);
  ASSERT_TRUE(ring.add_video(1, 0, key_frame(64, 48), true, 0, 0));
  ring.gap(10 * ms);
  EXPECT_TRUE(ring.chunks[0].back()->gap_after);  // nothing open: the newest is marked
  EXPECT_EQ(ring.chunks[0].back()->end_us, 1 * s);
  ASSERT_EQ(ring.chunks[1].size(), 1u);
  EXPECT_FALSE(ring.open[1]);
  EXPECT_TRUE(ring.chunks[1].back()->gap_after);
  EXPECT_EQ(ring.chunks[1].back()->end_us, 10 * ms);
  ring_t empty;
  empty.gap(5);
  EXPECT_EQ(empty.bytes(), 0u);
}

TEST(rewind_ring, find_and_ends) {
  ring_t ring;
  EXPECT_FALSE(ring.oldest_us());
  EXPECT_FALSE(ring.newest_us());
  EXPECT_FALSE(ring.find(0, 0));
  record(ring, 1, {0, 1 * s}, 2 * s);
  EXPECT_FALSE(ring.oldest_us()) << "rendition 1 alone gives no span";
  EXPECT_FALSE(ring.newest_us());
  ASSERT_TRUE(ring.add_video(0, 5 * s, key_frame(64, 48), true, 0, 0));
  EXPECT_FALSE(ring.oldest_us()) << "an open chunk gives no span";
  ring.close(0, 5 * s, false);  // ends at 5 s + 1
  record(ring, 0, {6 * s, 7 * s}, 8 * s);
  EXPECT_EQ(ring.oldest_us(), 5 * s);
  EXPECT_EQ(ring.newest_us(), 8 * s);
  struct row_t {
    int r;
    std::uint64_t t;
    std::optional<std::size_t> index;
  };
  for (const row_t row : {row_t{0, 0, 0}, row_t{0, 5 * s, 0}, row_t{0, 5 * s + 1, 1},
                          row_t{0, 6500 * ms, 1}, row_t{0, 7 * s, 2}, row_t{0, 8 * s - 1, 2},
                          row_t{0, 8 * s, std::nullopt}, row_t{1, 1 * s, 1},
                          row_t{1, 2 * s, std::nullopt}, row_t{2, 0, std::nullopt}}) {
    EXPECT_EQ(ring.find(row.r, row.t), row.index) << row.r << " " << row.t;
  }
}

TEST(rewind_ring, clear_keeps_reserves_and_failures_and_frees_the_memory) {
  const std::uint64_t base = rewind_track::locked_bytes();
  const long long vm_base = test::vm_locked_bytes();
  ASSERT_GE(vm_base, 0);
  ring_t ring;
  ring.set_reserve({200'000, 50'000}, 25'000);
  ring.failures = 7;
  record(ring, 0, {0, 1 * s}, 2 * s);
  record(ring, 1, {0, 1 * s}, 2 * s);
  ASSERT_TRUE(ring.add_video(0, 3 * s, key_frame(64, 48), true, 0, 0));
  ring.add_audio(0, delta_frame(100), 1024);
  EXPECT_EQ(rewind_track::locked_bytes() - base, ring.bytes());
  EXPECT_GE(ring.bytes(), rewind_track::round_to_page(200'000));
  EXPECT_EQ(test::vm_locked_bytes() - vm_base, static_cast<long long>(ring.bytes()));
  ring.clear();
  EXPECT_EQ(ring.bytes(), 0u);
  EXPECT_EQ(rewind_track::locked_bytes(), base);
  EXPECT_EQ(test::vm_locked_bytes(), vm_base);
  EXPECT_TRUE(ring.chunks[0].empty() && ring.chunks[1].empty() && ring.audio.empty());
  EXPECT_FALSE(ring.open[0]);
  EXPECT_EQ(ring.failures, 7u);
  EXPECT_EQ(ring.video_reserve[0], 200'000u);
  EXPECT_EQ(ring.video_reserve[1], 50'000u);
  EXPECT_EQ(ring.audio_reserve, 25'000u);
  // The parameter sets went too: a key frame without its own is refused again.
  EXPECT_FALSE(ring.add_video(0, 4 * s, test::bare_key_frame(100), true, 0, 0));
}

// The worker's share of a recording: the end a closing chunk does not use waits, still
// locked, to be grown into the next chunk's memory, which the next key frame then takes
// without locking a page itself. The counts of locked memory agree with the ring's throughout.
TEST(rewind_ring, the_next_chunks_memory_is_locked_ahead_from_the_last_ones_unused_end) {
  const std::uint64_t base = rewind_track::locked_bytes();
  const long long vm_base = test::vm_locked_bytes();
  ASSERT_GE(vm_base, 0);
  const std::size_t reserve = 300'000;
  ring_t ring;
  ring.set_reserve({reserve, 0}, 0);
  EXPECT_EQ(ring.spare_wanted(0), 0u) << "nothing is recorded yet";
  ASSERT_TRUE(ring.add_video(0, 0, key_frame(64, 48), true, 0, 0));
  ASSERT_TRUE(ring.add_video(0, 500 * ms, delta_frame(20'000), false, 0, 0));
  EXPECT_EQ(ring.spare_wanted(0), rewind_track::round_to_page(reserve));
  EXPECT_EQ(ring.spare_wanted(1), 0u) << "rendition 1 does not record";

  ring.give_spare(0, ring_t::make_spare(ring.spare_wanted(0), ring.take_returned(0)));
  EXPECT_EQ(ring.spare_wanted(0), 0u);
  const std::uint8_t* spare = ring.spare[0].data;
  const std::uint64_t locked_before_key = rewind_track::locked_bytes();
  ASSERT_TRUE(ring.add_video(0, 1 * s, key_frame(64, 48), true, 0, 0));
  EXPECT_EQ(ring.open[0]->data.data, spare) << "the key frame took the spare";
  const auto& closed = *ring.chunks[0].front();
  EXPECT_EQ(closed.data.capacity, rewind_track::round_to_page(closed.data.size));
  EXPECT_EQ(ring.returned[0].capacity,
            rewind_track::round_to_page(reserve) - closed.data.capacity);
  EXPECT_EQ(rewind_track::locked_bytes(), locked_before_key)
      << "the recording thread neither locked nor gave back memory";
  EXPECT_EQ(rewind_track::locked_bytes() - base, ring.bytes());
  EXPECT_EQ(test::vm_locked_bytes() - vm_base, static_cast<long long>(ring.bytes()));

  // The next spare grows from the returned end; only the missing pages are new.
  const std::size_t returned = ring.returned[0].capacity;
  ring.give_spare(0, ring_t::make_spare(ring.spare_wanted(0), ring.take_returned(0)));
  EXPECT_EQ(ring.spare[0].capacity, rewind_track::round_to_page(reserve));
  EXPECT_EQ(rewind_track::locked_bytes() - locked_before_key,
            rewind_track::round_to_page(reserve) - returned);
  EXPECT_EQ(rewind_track::locked_bytes() - base, ring.bytes());
  // What the closed chunk holds is untouched by its end's new life.
  const auto frame = key_frame(64, 48);
  EXPECT_EQ(std::memcmp(closed.data.data, frame.data(), frame.size()), 0);

  // A pause lets the spare go; clearing lets everything go.
  ring.gap(2 * s);
  EXPECT_EQ(ring.spare[0].capacity, 0u);
  EXPECT_EQ(ring.spare_wanted(0), 0u) << "no chunk is open";
  ring.clear();
  EXPECT_EQ(ring.bytes(), 0u);
  EXPECT_EQ(rewind_track::locked_bytes(), base);
  EXPECT_EQ(test::vm_locked_bytes(), vm_base);
}

// The worker trims the ring to its byte cap before it locks the next chunk's memory: the spare
// it is about to lock counts already, so once locked the ring is still within the cap, and the
// bytes that stay whatever the content costs (open chunk, spare) are the ones counted ahead.
TEST(rewind_ring, spares_about_to_be_locked_count_against_the_byte_cap) {
  const std::size_t reserve = 300'000;
  const std::size_t spare = rewind_track::round_to_page(reserve);
  ring_t ring;
  ring.set_reserve({reserve, 0}, 0);
  for (const std::uint64_t t : {0 * s, 1 * s, 2 * s, 3 * s}) {
    ASSERT_TRUE(ring.add_video(0, t, key_frame(64, 48, 100'000), true, 0, 0));
    ASSERT_TRUE(ring.add_video(0, t + 500 * ms, delta_frame(300), false, 0, 0));
    // The worker's round after each key frame: the unused end grows into the next spare.
    ring.give_spare(0, ring_t::make_spare(ring.spare_wanted(0), ring.take_returned(0)));
  }
  ASSERT_TRUE(ring.add_video(0, 4 * s, key_frame(64, 48), true, 0, 0));
  ASSERT_EQ(ring.spare[0].capacity, 0u) << "the key frame took the spare";
  ASSERT_GT(ring.spare_wanted(0), 0u);
  const std::size_t chunk_bytes = ring.chunks[0].front()->data.capacity;
  const std::size_t open_bytes = ring.open[0]->data.capacity;
  // Ahead of the closed chunks: the open one and the spare it wants, whether or not locked yet.
  EXPECT_EQ(ring.bytes_ahead(), open_bytes + spare);
  EXPECT_EQ(ring.bytes() - ring.returned[0].capacity, 4 * chunk_bytes + open_bytes);

  // A cap that holds three chunks beside the open one and its spare.
  const std::size_t cap = 3 * chunk_bytes + open_bytes + spare;
  EXPECT_TRUE(ring.evict(5 * s, 60 * s, cap));
  EXPECT_EQ(starts_of(ring, 0), (std::vector<std::uint64_t>{1 * s, 2 * s, 3 * s}));
  ring.give_spare(0, ring_t::make_spare(ring.spare_wanted(0), ring.take_returned(0)));
  EXPECT_EQ(ring.spare[0].capacity, spare);
  EXPECT_LE(ring.bytes(), cap) << "locking the spare passed the cap";
  EXPECT_EQ(ring.bytes_ahead(), open_bytes + spare);
  EXPECT_FALSE(ring.evict(5 * s, 60 * s, cap)) << "nothing more to trim once it is locked";
}

// A clip holding a chunk keeps it alive after the ring let go of it.
TEST(rewind_ring, evicted_chunks_live_on_with_their_holders) {
  const std::uint64_t base = rewind_track::locked_bytes();
  ring_t ring;
  record(ring, 0, {0, 1 * s}, 2 * s);
  const std::shared_ptr<chunk_t> held = ring.chunks[0].front();
  const auto frame = key_frame(64, 48);
  ASSERT_TRUE(ring.evict_oldest());
  EXPECT_EQ(ring.chunks[0].size(), 1u);
  EXPECT_EQ(std::memcmp(held->data.data, frame.data(), frame.size()), 0);
  EXPECT_EQ(rewind_track::locked_bytes() - base, ring.bytes() + held->data.capacity);
  ring.clear();
  EXPECT_EQ(rewind_track::locked_bytes() - base, held->data.capacity);
}

}  // namespace
