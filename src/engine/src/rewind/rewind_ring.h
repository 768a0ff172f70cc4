#pragma once
// The recording ring: up to two H.264 renditions cut into chunks that each begin with a key
// frame, and one track of AAC blocks, all in locked memory. Not thread-safe: callers hold the
// rewind service mutex. Chunks are shared so clips and viewers keep them after eviction.

#include "rewind/rewind_locked.h"
#include "rewind/rewind_mp4_h264.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace rewind_track {

struct frame_ref_t {
  std::uint64_t pts_us = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  bool key = false;
};

struct chunk_t {
  std::uint8_t rendition = 0;
  std::uint32_t epoch = 0;
  std::uint32_t size_generation = 0;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> sps;
  std::vector<std::uint8_t> pps;
  std::vector<frame_ref_t> frames;
  secure_buffer_t data;
  bool closed = false;
  bool gap_after = false;
};

struct audio_ref_t {
  std::uint64_t pts_us = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t samples = 0;
};

// One second of AAC packets.
struct audio_block_t {
  std::uint64_t start_us = 0;
  std::vector<audio_ref_t> entries;
  secure_buffer_t data;
};

struct ring_t {
  using audio_packet_t = std::tuple<std::uint64_t, std::vector<std::uint8_t>, std::uint32_t>;

  // false: the frame was not kept.
  bool add_video(int rendition, std::uint64_t t_us, std::span<const std::uint8_t> frame, bool key,
                 std::uint32_t epoch, std::uint32_t size_generation);
  void close(int rendition, std::uint64_t t_us, bool gap);
  bool evict_oldest();
  void add_audio(std::uint64_t t_us, std::span<const std::uint8_t> packet, std::uint32_t samples);
  void set_reserve(std::array<std::size_t, 2> video, std::size_t audio);
  // The next chunk's memory, locked ahead of its key frame off the recording threads (the
  // worker), so a key frame does not wait for the kernel to fault in and pin its pages.
  // spare_wanted: the bytes to lock for rendition r now, 0 when it has a spare already or
  // is not recording. give_spare keeps an empty block of at least the reserve.
  std::size_t spare_wanted(int rendition) const;
  void give_spare(int rendition, secure_buffer_t block);
  // The unused end of the rendition's last closed chunk, kept locked for the worker to release
  // or to grow into the next spare (make_spare) without the mutex.
  secure_buffer_t take_returned(int rendition);
  // Outside the mutex: a spare of want bytes, grown from a returned end where there is one
  // (only the missing pages are faulted in); empty when no memory could be locked.
  static secure_buffer_t make_spare(std::size_t want, secure_buffer_t returned);
  // What the recording keeps locked beside its closed chunks, whatever it records: each open
  // chunk, the spare for its next one (counted once wanted, before the worker locks it), an
  // unused end waiting to become that spare, and the sound block being filled.
  std::size_t bytes_ahead() const;
  // What the recording threads lock for a moment or before the worker trims again, beyond
  // what bytes() and the spares count: the next sound block, and a small block that closes
  // being copied into a smaller one. A cap at the system's lock limit leaves this free.
  std::size_t lock_slack() const;
  std::optional<std::uint64_t> oldest_us() const;
  std::optional<std::uint64_t> newest_us() const;
  // The time of the newest sound frame, when there is one.
  std::optional<std::uint64_t> newest_sound_us() const;
  void gap(std::uint64_t t_us);
  void purge_after(std::uint64_t t_us);
  // true when the byte cap forced chunks out. The spares the worker is about to lock count
  // against the cap already, so locking them never passes it.
  bool evict(std::uint64_t now_us, std::uint64_t keep_us, std::size_t max_bytes);
  std::size_t bytes() const;
  void clear();
  std::optional<std::size_t> find(int rendition, std::uint64_t t_us) const;
  std::vector<audio_packet_t> audio_between(std::uint64_t from_us, std::uint64_t to_us) const;
  // The same packets seen where they lie in locked memory, without a copy; visit returns false
  // to stop.
  void visit_audio_between(
      std::uint64_t from_us, std::uint64_t to_us,
      const std::function<bool(std::uint64_t, std::span<const std::uint8_t>, std::uint32_t)>& visit)
      const;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps() const;

  std::array<std::deque<std::shared_ptr<chunk_t>>, 2> chunks;
  std::array<std::shared_ptr<chunk_t>, 2> open;
  std::deque<audio_block_t> audio;
  std::array<rewind_mp4::parameter_sets_t, 2> last_parameter_sets;
  std::array<std::size_t, 2> video_reserve{};
  std::array<secure_buffer_t, 2> spare;
  std::array<secure_buffer_t, 2> returned;
  std::size_t audio_reserve = 0;
  std::uint64_t failures = 0;

 private:
  // The rendition whose oldest closed chunk starts first (0 on a tie), or -1 when none is.
  int oldest_rendition() const;
  bool grow_reserving(secure_buffer_t& buffer, std::size_t want);
  bool evict_freeing();
  void shrink_closing(secure_buffer_t& buffer);
  // The bytes the worker has yet to lock for the spares wanted now.
  std::size_t spares_pending() const;
};

}  // namespace rewind_track
