// The ring in a process that may lock only 2 MiB: appends fail, the ring evicts its oldest
// chunks to make room and drops what still does not fit.
#include "rewind/rewind_ring.h"
#include "rewind/tests/lock_limited_child.h"
#include "rewind/tests/ring_frames.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using rewind_track::ring_t;

constexpr std::size_t limit = 2 << 20;
constexpr std::uint64_t second = 1'000'000;

// The child reports "name value" lines.
std::map<std::string, long long> parse(const std::string& text) {
  std::map<std::string, long long> out;
  std::istringstream lines(text);
  std::string name;
  long long value = 0;
  while (lines >> name >> value) {
    out[name] = value;
  }
  return out;
}

struct report_t {
  std::ostringstream out;
  void put(const char* name, long long value) { out << name << ' ' << value << '\n'; }
};

TEST(rewind_ring_limits, the_ring_evicts_and_drops_under_a_lock_limit) {
  // Frames are built before the fork so the child does only the ring's work.
  const auto key = test::key_frame(64, 48, 150'000);
  const auto huge_key = test::key_frame(64, 48, 3 << 20);
  const auto huge_delta = test::delta_frame(3 << 20);
  const auto delta = test::delta_frame(1000);
  const auto result = test::run_lock_limited(limit, [&] {
    report_t r;
    ring_t ring;
    const std::uint64_t base = rewind_track::locked_bytes();
    long long kept = 0, most_vm = 0, most_locked = 0;
    for (int i = 0; i < 40; ++i) {
      kept += ring.add_video(0, i * second, key, true, 0, 0) ? 1 : 0;
      most_vm = std::max(most_vm, test::vm_locked_bytes());
      most_locked = std::max<long long>(most_locked, rewind_track::locked_bytes() - base);
    }
    r.put("kept", kept);
    r.put("failures", static_cast<long long>(ring.failures));
    r.put("closed", static_cast<long long>(ring.chunks[0].size()));
    r.put("oldest", static_cast<long long>(ring.chunks[0].front()->start_us));
    r.put("newest", static_cast<long long>(ring.chunks[0].back()->start_us));
    r.put("open", ring.open[0] ? static_cast<long long>(ring.open[0]->start_us) : -1);
    r.put("most_vm", most_vm);
    r.put("most_locked", most_locked);
    r.put("bytes_match", ring.bytes() == rewind_track::locked_bytes() - base);

    // A frame larger than the limit: everything closed is evicted for it, and still it does
    // not fit, so it is dropped and its chunk is closed with a gap.
    const std::uint64_t failures = ring.failures;
    r.put("huge_delta", ring.add_video(0, 40 * second + 33'000, huge_delta, false, 0, 0));
    r.put("huge_failures", static_cast<long long>(ring.failures - failures));
    r.put("after_huge_closed", static_cast<long long>(ring.chunks[0].size()));
    r.put("after_huge_gap", ring.chunks[0].back()->gap_after);
    r.put("after_huge_open", ring.open[0] != nullptr);
    // Until the next key frame there is nothing to add a delta to.
    r.put("next_delta", ring.add_video(0, 40 * second + 66'000, delta, false, 0, 0));
    r.put("huge_key", ring.add_video(0, 41 * second, huge_key, true, 0, 0));
    r.put("after_huge_key_open", ring.open[0] != nullptr);
    r.put("after_huge_key_closed", static_cast<long long>(ring.chunks[0].size()));
    r.put("small_key", ring.add_video(0, 42 * second, key, true, 0, 0));
    ring.clear();
    r.put("cleared_locked", static_cast<long long>(rewind_track::locked_bytes() - base));
    r.put("cleared_vm", test::vm_locked_bytes());
    return r.out.str();
  });
  ASSERT_EQ(result.exit_code, 0) << result.text;
  auto v = parse(result.text);
  EXPECT_EQ(v["kept"], 40) << result.text;
  EXPECT_GT(v["failures"], 0);
  // Each chunk locks 151,552 bytes (37 pages of 4 KiB); about 13 fit under the limit.
  EXPECT_GE(v["closed"], 5);
  EXPECT_LE(v["closed"], 13);
  EXPECT_GT(v["oldest"], 0);
  EXPECT_EQ(v["newest"], 38 * static_cast<long long>(second));
  EXPECT_EQ(v["open"], 39 * static_cast<long long>(second));
  EXPECT_LE(v["most_vm"], static_cast<long long>(limit));
  EXPECT_LE(v["most_locked"], static_cast<long long>(limit));
  EXPECT_EQ(v["bytes_match"], 1);

  EXPECT_EQ(v["huge_delta"], 0);
  EXPECT_EQ(v["huge_failures"], 1);
  EXPECT_EQ(v["after_huge_closed"], 1);
  EXPECT_EQ(v["after_huge_gap"], 1);
  EXPECT_EQ(v["after_huge_open"], 0);
  EXPECT_EQ(v["next_delta"], 0);
  EXPECT_EQ(v["huge_key"], 0);
  EXPECT_EQ(v["after_huge_key_open"], 0);
  EXPECT_EQ(v["after_huge_key_closed"], 0);
  EXPECT_EQ(v["small_key"], 1);
  EXPECT_EQ(v["cleared_locked"], 0);
  EXPECT_EQ(v["cleared_vm"], 0);
}

// A clip that holds every chunk keeps their memory locked, so evicting them makes no room. The
// ring stops at the first eviction that freed nothing and drops the frame, instead of emptying
// itself of a recording the clip does not need it to keep.
TEST(rewind_ring_limits, evicting_chunks_a_clip_holds_stops_at_once) {
  const auto key = test::key_frame(64, 48, 150'000);
  const auto result = test::run_lock_limited(limit, [&] {
    report_t r;
    ring_t ring;
    std::vector<std::shared_ptr<rewind_track::chunk_t>> clip;
    int i = 0;
    bool kept = true;
    for (; i < 40 && kept; ++i) {
      kept = ring.add_video(0, i * second, key, true, 0, 0);
      if (kept) {
        clip.assign(ring.chunks[0].begin(), ring.chunks[0].end());
      }
    }
    r.put("failed_at", kept ? -1 : i - 1);
    r.put("held", static_cast<long long>(clip.size()));
    r.put("closed", static_cast<long long>(ring.chunks[0].size()));
    r.put("newest", ring.chunks[0].empty()
                        ? -1
                        : static_cast<long long>(ring.chunks[0].back()->start_us));
    r.put("open", ring.open[0] != nullptr);
    r.put("failures", static_cast<long long>(ring.failures));
    return r.out.str();
  });
  ASSERT_EQ(result.exit_code, 0) << result.text;
  auto v = parse(result.text);
  ASSERT_GT(v["failed_at"], 2) << result.text;
  EXPECT_EQ(v["open"], 0);
  EXPECT_GE(v["failures"], 1);
  // The reservation and the append each evicted one held chunk; the rest of the recording,
  // including the chunk the failing key frame closed, is still there.
  EXPECT_GE(v["closed"], v["held"] - 1) << result.text;
  EXPECT_EQ(v["newest"], (v["failed_at"] - 1) * static_cast<long long>(second));
}

// Sound competes for the same limit: a block that can't grow evicts video to make room, and
// with nothing left to evict the packet is dropped until memory is free again.
TEST(rewind_ring_limits, sound_evicts_video_and_is_dropped_when_nothing_is_left) {
  const auto key = test::key_frame(64, 48, 150'000);
  const auto packet = test::delta_frame(2000);
  const auto result = test::run_lock_limited(limit, [&] {
    report_t r;
    const std::size_t page = rewind_track::page_size();
    // Leaves one free page under the limit.
    const auto hog_all_but_a_page = [&](rewind_track::secure_buffer_t& hog) {
      const long long free_bytes = static_cast<long long>(limit) - test::vm_locked_bytes();
      return free_bytes > static_cast<long long>(page) &&
             hog.reserve(static_cast<std::size_t>(free_bytes) - page);
    };
    {
      ring_t ring;
      for (int i = 0; i < 4; ++i) {
        ring.add_video(0, i * second, key, true, 0, 0);
      }
      ring.close(0, 4 * second, false);
      rewind_track::secure_buffer_t hog;
      r.put("hogged", hog_all_but_a_page(hog));
      const long long closed = static_cast<long long>(ring.chunks[0].size());
      for (int i = 0; i < 10; ++i) {
        ring.add_audio(4 * second + i * 10'000, packet, 1024);
      }
      r.put("video_evicted", closed - static_cast<long long>(ring.chunks[0].size()));
      r.put("kept", static_cast<long long>(ring.audio.back().entries.size()));
      r.put("failures", static_cast<long long>(ring.failures));
    }
    {
      ring_t ring;
      rewind_track::secure_buffer_t hog;
      r.put("hogged_again", hog_all_but_a_page(hog));
      for (int i = 0; i < 5; ++i) {
        ring.add_audio(i * 10'000, packet, 1024);
      }
      // Two packets fit the block's first page; the rest would need it to grow.
      r.put("kept_tight", static_cast<long long>(ring.audio.back().entries.size()));
      r.put("failures_tight", static_cast<long long>(ring.failures));
      hog = rewind_track::secure_buffer_t{};
      ring.add_audio(60'000, packet, 1024);
      r.put("kept_after_release", static_cast<long long>(ring.audio.back().entries.size()));
      r.put("last_time", static_cast<long long>(ring.audio.back().entries.back().pts_us));
    }
    return r.out.str();
  });
  ASSERT_EQ(result.exit_code, 0) << result.text;
  auto v = parse(result.text);
  EXPECT_EQ(v["hogged"], 1) << result.text;
  EXPECT_GE(v["video_evicted"], 1) << result.text;
  EXPECT_EQ(v["kept"], 10) << result.text;
  EXPECT_GE(v["failures"], 1) << result.text;
  EXPECT_EQ(v["hogged_again"], 1) << result.text;
  EXPECT_EQ(v["kept_tight"], 2) << result.text;
  EXPECT_EQ(v["failures_tight"], 3) << result.text;
  EXPECT_EQ(v["kept_after_release"], 3) << result.text;
  EXPECT_EQ(v["last_time"], 60'000) << result.text;
}

// A ring trimmed to the whole lock limit less its slack, as the worker trims it under a small
// stock limit, with the worker's rounds between frames: what the recording locks before the
// next round (the next chunk's spare, the next sound block, a small chunk copied into a smaller
// one as it closes) was left room for, so the system never refuses it.
TEST(rewind_ring_limits, trimmed_to_the_lock_limit_the_recording_is_never_refused) {
  const auto key = test::key_frame(64, 48, 20'000);
  const auto delta = test::delta_frame(2'000);
  const std::vector<std::uint8_t> sound(400, 0x21);
  const auto result = test::run_lock_limited(limit, [&] {
    report_t r;
    ring_t ring;
    // A mapped main chunk and a small heap one for the low rendition, as the plans give.
    ring.set_reserve({600'000, 100'000}, 25'000);
    const std::uint64_t base = rewind_track::locked_bytes();
    long long most_locked = 0, dropped = 0;
    const auto worker_round = [&](std::uint64_t now) {
      ring.evict(now, 3600 * second, limit - base - ring.lock_slack());
      for (int rendition = 0; rendition < 2; ++rendition) {
        ring.give_spare(rendition, ring_t::make_spare(ring.spare_wanted(rendition),
                                                      ring.take_returned(rendition)));
      }
      most_locked = std::max<long long>(most_locked, rewind_track::locked_bytes());
    };
    constexpr std::uint64_t frame_us = 100'000;
    for (std::uint64_t t = 0; t < 120 * second; t += frame_us) {
      const bool is_key = t % second == 0;
      for (int rendition = 0; rendition < 2; ++rendition) {
        dropped += ring.add_video(rendition, t, is_key ? key : delta, is_key, 0, 0) ? 0 : 1;
      }
      ring.add_audio(t, sound, 1024);
      ring.add_audio(t + frame_us / 2, sound, 1024);
      worker_round(t);
    }
    r.put("failures", static_cast<long long>(ring.failures));
    r.put("dropped", dropped);
    r.put("oldest", static_cast<long long>(ring.chunks[0].front()->start_us));
    r.put("most_locked", most_locked);
    return r.out.str();
  });
  ASSERT_EQ(result.exit_code, 0) << result.text;
  auto v = parse(result.text);
  EXPECT_EQ(v["failures"], 0) << result.text;
  EXPECT_EQ(v["dropped"], 0) << result.text;
  // The cap, not the window, is what trimmed the ring.
  EXPECT_GT(v["oldest"], 0) << result.text;
  EXPECT_LE(v["most_locked"], static_cast<long long>(limit)) << result.text;
}

}  // namespace
