#include "rewind/rewind_ring.h"

#include <algorithm>
#include <limits>

namespace rewind_track {
namespace {

constexpr std::uint64_t single_frame_allowance_us = 33'334;
constexpr std::uint64_t audio_block_us = 1'000'000;
constexpr std::uint64_t gap_threshold_us = 100'000;
constexpr std::size_t max_offset = std::numeric_limits<std::uint32_t>::max();

bool valid_rendition(int r) { return r == 0 || r == 1; }

// Index of the first frame at or after t, or the frame count when none is.
std::size_t first_frame_from(const chunk_t& chunk, std::uint64_t t) {
  const auto it = std::find_if(chunk.frames.begin(), chunk.frames.end(),
                               [t](const frame_ref_t& f) { return f.pts_us >= t; });
  return static_cast<std::size_t>(it - chunk.frames.begin());
}

void cut_frames_from(chunk_t& chunk, std::size_t index) {
  if (index >= chunk.frames.size()) {
    return;
  }
  chunk.data.truncate(chunk.frames[index].offset);
  chunk.frames.resize(index);
}

}  // namespace

int ring_t::oldest_rendition() const {
  if (!chunks[0].empty() &&
      (chunks[1].empty() || chunks[0].front()->start_us <= chunks[1].front()->start_us)) {
    return 0;
  }
  return chunks[1].empty() ? -1 : 1;
}

// Evicts the oldest closed chunk and reports whether that gave any locked memory back. A chunk
// a clip or a request still holds frees nothing, and evicting further for it would only empty
// the ring without making room.
bool ring_t::evict_freeing() {
  std::size_t freed = 0;
  const int pick = oldest_rendition();
  if (pick >= 0 && chunks[pick].front().use_count() == 1) {
    freed = chunks[pick].front()->data.capacity;
  }
  std::size_t audio_before = 0;
  for (const audio_block_t& block : audio) {
    audio_before += block.data.capacity;
  }
  if (!evict_oldest()) {
    return false;
  }
  std::size_t audio_after = 0;
  for (const audio_block_t& block : audio) {
    audio_after += block.data.capacity;
  }
  return freed > 0 || audio_after < audio_before;
}

bool ring_t::grow_reserving(secure_buffer_t& buffer, std::size_t want) {
  if (buffer.capacity >= want) {
    return true;
  }
  if (buffer.move_to(round_to_page(want))) {
    return true;
  }
  ++failures;
  while (evict_freeing()) {
    if (buffer.capacity >= want || buffer.move_to(round_to_page(want))) {
      return true;
    }
  }
  return false;
}

void ring_t::shrink_closing(secure_buffer_t& buffer) {
  if (buffer.shrink_to_fit()) {
    return;
  }
  ++failures;
  while (evict_freeing()) {
    if (buffer.shrink_to_fit()) {
      return;
    }
  }
}

bool ring_t::add_video(int r, std::uint64_t t_us, std::span<const std::uint8_t> frame, bool key,
                       std::uint32_t epoch, std::uint32_t size_generation) {
  if (!valid_rendition(r) || frame.empty() || frame.size() > max_offset) {
    return false;
  }
  if (key) {
    if (open[r]) {
      close(r, t_us, false);
    }
    rewind_mp4::parameter_sets_t sets = rewind_mp4::parameter_sets(frame);
    if (sets.sps.empty() || sets.pps.empty()) {
      sets = last_parameter_sets[r];
    }
    const auto info = rewind_mp4::parse_sps(sets.sps);
    if (!info || sets.pps.empty()) {
      return false;
    }
    last_parameter_sets[r] = sets;
    auto chunk = std::make_shared<chunk_t>();
    chunk->rendition = static_cast<std::uint8_t>(r);
    chunk->epoch = epoch;
    chunk->size_generation = size_generation;
    chunk->start_us = t_us;
    chunk->width = static_cast<std::int32_t>(info->width);
    chunk->height = static_cast<std::int32_t>(info->height);
    chunk->sps = std::move(sets.sps);
    chunk->pps = std::move(sets.pps);
    open[r] = chunk;
    const std::size_t want = std::max(video_reserve[r], frame.size());
    if (spare[r].capacity >= want) {
      chunk->data = std::move(spare[r]);
    }
    // A failed reservation is not fatal: the append below grows the buffer as it can.
    grow_reserving(chunk->data, want);
  } else if (!open[r]) {
    return false;
  }

  const std::shared_ptr<chunk_t> chunk = open[r];
  if (!chunk->frames.empty() && t_us <= chunk->frames.back().pts_us) {
    t_us = chunk->frames.back().pts_us + 1;
  }
  std::optional<std::size_t> offset;
  if (chunk->data.size + frame.size() <= max_offset) {
    offset = chunk->data.append(frame);
    if (!offset) {
      ++failures;
      while (!offset && evict_freeing()) {
        offset = chunk->data.append(frame);
      }
    }
  }
  if (!offset) {
    if (chunk->frames.empty()) {
      open[r].reset();
    } else {
      close(r, t_us, true);
    }
    return false;
  }
  chunk->frames.push_back(frame_ref_t{t_us, static_cast<std::uint32_t>(*offset),
                                      static_cast<std::uint32_t>(frame.size()), key});
  return true;
}

void ring_t::close(int r, std::uint64_t t_us, bool gap) {
  if (!valid_rendition(r) || !open[r]) {
    return;
  }
  std::shared_ptr<chunk_t> chunk = std::move(open[r]);
  open[r].reset();
  const std::size_t n = chunk->frames.size();
  const std::uint64_t first = n > 0 ? chunk->frames.front().pts_us : chunk->start_us;
  const std::uint64_t last = n > 0 ? chunk->frames.back().pts_us : chunk->start_us;
  std::uint64_t allowance = single_frame_allowance_us;
  if (n > 1) {
    const std::uint64_t spacing = std::max<std::uint64_t>((last - first) / (n - 1), 1);
    allowance = spacing * 2;
  }
  chunk->end_us = std::clamp(t_us, last + 1, last + allowance);
  chunk->closed = true;
  chunk->gap_after = gap;
  // Shrunk to its bytes without a system call on the recording thread where the block allows
  // it: the pages past them wait, still locked, for the worker (a second end waiting is
  // released here). Small blocks and empty ones shrink as they are.
  if (auto tail = chunk->data.split_tail(); tail.data != nullptr) {
    returned[r] = std::move(tail);
  } else {
    shrink_closing(chunk->data);
  }
  chunks[r].push_back(std::move(chunk));
}

bool ring_t::evict_oldest() {
  const int pick = oldest_rendition();
  if (pick < 0) {
    return false;
  }
  chunks[pick].pop_front();
  std::uint64_t keep = std::numeric_limits<std::uint64_t>::max();
  if (!chunks[0].empty()) {
    keep = chunks[0].front()->start_us;
  } else if (open[0]) {
    keep = open[0]->start_us;
  }
  while (audio.size() > 1 && audio[1].start_us <= keep) {
    audio.pop_front();
  }
  return true;
}

void ring_t::add_audio(std::uint64_t t_us, std::span<const std::uint8_t> packet,
                       std::uint32_t samples) {
  if (packet.empty() || packet.size() > max_offset) {
    return;
  }
  if (audio.empty() || t_us >= audio.back().start_us + audio_block_us) {
    if (!audio.empty()) {
      shrink_closing(audio.back().data);
    }
    audio_block_t block;
    block.start_us = t_us;
    audio.push_back(std::move(block));
    const std::size_t want = std::max(audio_reserve, packet.size());
    if (want > 0) {
      grow_reserving(audio.back().data, want);
    }
  }
  audio_block_t& block = audio.back();
  if (!block.entries.empty() && block.entries.back().pts_us >= t_us) {
    return;
  }
  std::optional<std::size_t> offset;
  if (block.data.size + packet.size() <= max_offset) {
    offset = block.data.append(packet);
    if (!offset) {
      ++failures;
      while (!offset && evict_freeing()) {
        offset = block.data.append(packet);
      }
    }
  }
  if (!offset) {
    return;
  }
  block.entries.push_back(audio_ref_t{t_us, static_cast<std::uint32_t>(*offset),
                                      static_cast<std::uint32_t>(packet.size()), samples});
}

void ring_t::set_reserve(std::array<std::size_t, 2> video, std::size_t audio_bytes) {
  video_reserve = video;
  audio_reserve = audio_bytes;
}

std::size_t ring_t::spare_wanted(int r) const {
  if (!valid_rendition(r) || !open[r] || video_reserve[r] == 0 ||
      spare[r].capacity >= video_reserve[r]) {
    return 0;
  }
  return round_to_page(video_reserve[r]);
}

void ring_t::give_spare(int r, secure_buffer_t block) {
  if (valid_rendition(r) && block.size == 0 && block.capacity >= video_reserve[r] &&
      spare_wanted(r) > 0) {
    spare[r] = std::move(block);
  }
}

secure_buffer_t ring_t::take_returned(int r) {
  return valid_rendition(r) ? std::move(returned[r]) : secure_buffer_t{};
}

secure_buffer_t ring_t::make_spare(std::size_t want, secure_buffer_t returned_end) {
  if (want == 0) {
    return {};
  }
  if (returned_end.data != nullptr && returned_end.move_to(want)) {
    return returned_end;
  }
  secure_buffer_t block;
  if (!block.reserve(want)) {
    return {};
  }
  return block;
}

std::size_t ring_t::spares_pending() const {
  std::size_t total = 0;
  for (int r = 0; r < 2; ++r) {
    // A returned end grows into the spare in place: only the pages past it are new.
    const std::size_t want = spare_wanted(r);
    total += want > returned[r].capacity ? want - returned[r].capacity : 0;
  }
  return total;
}

std::size_t ring_t::lock_slack() const {
  // One block closes at a time (under the caller's lock): room for the largest copy.
  std::size_t closing = 0;
  for (int r = 0; r < 2; ++r) {
    if (open[r]) {
      closing = std::max(closing, shrink_room_bytes(open[r]->data.capacity));
    }
  }
  if (audio.empty()) {
    return closing;
  }
  closing = std::max(closing, shrink_room_bytes(audio.back().data.capacity));
  return closing + round_to_page(audio_reserve);
}

std::size_t ring_t::bytes_ahead() const {
  std::size_t total = spares_pending();
  for (int r = 0; r < 2; ++r) {
    if (open[r]) {
      total += open[r]->data.capacity;
    }
    total += spare[r].capacity + returned[r].capacity;
  }
  if (!audio.empty()) {
    total += audio.back().data.capacity;
  }
  return total;
}

std::optional<std::uint64_t> ring_t::oldest_us() const {
  if (chunks[0].empty()) {
    return std::nullopt;
  }
  return chunks[0].front()->start_us;
}

std::optional<std::uint64_t> ring_t::newest_us() const {
  if (chunks[0].empty()) {
    return std::nullopt;
  }
  return chunks[0].back()->end_us;
}

std::optional<std::uint64_t> ring_t::newest_sound_us() const {
  for (auto block = audio.rbegin(); block != audio.rend(); ++block) {
    if (!block->entries.empty()) {
      return block->entries.back().pts_us;
    }
  }
  return std::nullopt;
}

void ring_t::gap(std::uint64_t t_us) {
  for (int r = 0; r < 2; ++r) {
    // The recording stops here for a while: no memory stays locked for its next chunk.
    spare[r] = secure_buffer_t{};
    if (open[r]) {
      close(r, t_us, true);
    } else if (!chunks[r].empty()) {
      chunks[r].back()->gap_after = true;
    }
  }
}

void ring_t::purge_after(std::uint64_t t_us) {
  for (int r = 0; r < 2; ++r) {
    if (open[r]) {
      cut_frames_from(*open[r], first_frame_from(*open[r], t_us));
      if (open[r]->frames.empty()) {
        open[r].reset();
      } else {
        close(r, t_us, true);
      }
    }
    auto& queue = chunks[r];
    while (!queue.empty() && queue.back()->start_us >= t_us) {
      queue.pop_back();
    }
    if (!queue.empty() && queue.back()->end_us > t_us) {
      chunk_t& chunk = *queue.back();
      cut_frames_from(chunk, first_frame_from(chunk, t_us));
      chunk.end_us = t_us;
      chunk.gap_after = true;
    }
  }
  while (!audio.empty() && audio.back().start_us >= t_us) {
    audio.pop_back();
  }
  if (!audio.empty()) {
    audio_block_t& block = audio.back();
    const auto it = std::find_if(block.entries.begin(), block.entries.end(),
                                 [t_us](const audio_ref_t& e) { return e.pts_us >= t_us; });
    if (it != block.entries.end()) {
      block.data.truncate(it->offset);
      block.entries.erase(it, block.entries.end());
    }
  }
}

bool ring_t::evict(std::uint64_t now_us, std::uint64_t keep_us, std::size_t max_bytes) {
  const std::uint64_t cutoff = now_us >= keep_us ? now_us - keep_us : 0;
  for (auto& queue : chunks) {
    while (!queue.empty()) {
      const std::uint64_t reach = queue.size() >= 2 ? queue[1]->start_us : queue[0]->end_us;
      if (reach > cutoff) {
        break;
      }
      queue.pop_front();
    }
  }
  bool capped = false;
  const auto counted = [&] { return bytes() + spares_pending(); };
  if (counted() > max_bytes && (!chunks[0].empty() || !chunks[1].empty())) {
    capped = true;
    while (counted() > max_bytes && (!chunks[0].empty() || !chunks[1].empty())) {
      chunks[oldest_rendition()].pop_front();
    }
  }
  std::uint64_t first_video = now_us;
  if (!chunks[0].empty()) {
    first_video = chunks[0].front()->start_us;
  } else if (open[0]) {
    first_video = open[0]->start_us;
  }
  while (!audio.empty()) {
    const audio_block_t& block = audio.front();
    const std::uint64_t last = block.entries.empty() ? block.start_us : block.entries.back().pts_us;
    if (last >= first_video && last > cutoff) {
      break;
    }
    audio.pop_front();
  }
  return capped;
}

std::size_t ring_t::bytes() const {
  std::size_t total = 0;
  for (int r = 0; r < 2; ++r) {
    for (const auto& chunk : chunks[r]) {
      total += chunk->data.capacity;
    }
    if (open[r]) {
      total += open[r]->data.capacity;
    }
    total += spare[r].capacity + returned[r].capacity;
  }
  for (const audio_block_t& block : audio) {
    total += block.data.capacity;
  }
  return total;
}

void ring_t::clear() {
  for (int r = 0; r < 2; ++r) {
    chunks[r].clear();
    open[r].reset();
    last_parameter_sets[r] = {};
    spare[r] = secure_buffer_t{};
    returned[r] = secure_buffer_t{};
  }
  audio.clear();
}

std::optional<std::size_t> ring_t::find(int r, std::uint64_t t_us) const {
  if (!valid_rendition(r)) {
    return std::nullopt;
  }
  const auto& queue = chunks[r];
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (queue[i]->end_us > t_us) {
      return i;
    }
  }
  return std::nullopt;
}

void ring_t::visit_audio_between(
    std::uint64_t from_us, std::uint64_t to_us,
    const std::function<bool(std::uint64_t, std::span<const std::uint8_t>, std::uint32_t)>& visit)
    const {
  for (const audio_block_t& block : audio) {
    for (const audio_ref_t& e : block.entries) {
      if (e.pts_us >= from_us && e.pts_us < to_us &&
          !visit(e.pts_us, {block.data.data + e.offset, e.size}, e.samples)) {
        return;
      }
    }
  }
}

std::vector<ring_t::audio_packet_t> ring_t::audio_between(std::uint64_t from_us,
                                                          std::uint64_t to_us) const {
  std::vector<audio_packet_t> out;
  visit_audio_between(from_us, to_us,
                      [&](std::uint64_t t, std::span<const std::uint8_t> bytes, std::uint32_t n) {
                        out.emplace_back(t, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                         n);
                        return true;
                      });
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ring_t::gaps() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  const auto& queue = chunks[0];
  for (std::size_t i = 1; i < queue.size(); ++i) {
    const chunk_t& prev = *queue[i - 1];
    const chunk_t& next = *queue[i];
    if (prev.gap_after || next.start_us > prev.end_us + gap_threshold_us) {
      out.emplace_back(prev.end_us, next.start_us);
    }
  }
  return out;
}

}  // namespace rewind_track
