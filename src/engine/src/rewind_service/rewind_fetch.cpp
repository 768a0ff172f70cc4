// The worker's service of one viewer: fetches answered and the outgoing queue paced.
#include "rewind_service/rewind_fetch.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "rewind/rewind_mp4.h"
#include "rewind_service/rewind_viewers.h"

namespace rewind_track {

namespace {

// A viewer may hold this many items before it gets no new fragments.
constexpr std::size_t fetch_outgoing_max = 63;
// A fetch this close to where the last fragment ended continues from there.
constexpr std::uint64_t fetch_continue_us = 50'000;
// Chunk starts this close to the asked time count as reaching it.
constexpr std::uint64_t fetch_reach_us = 20'000;
constexpr std::uint64_t fetch_default_frame_us = 16'667;
// A viewer's own rate above which the first fragment of a seek still comes from the main
// rendition.
constexpr int fetch_seek_low_below_kbps = 40'000;
constexpr int fetch_no_rate_kbps = 1'000'000;
constexpr int fetch_unknown_viewer_kbps = 20'000;
constexpr int fetch_unpaced_media_kbps = 8'000;
constexpr int fetch_least_kbps = 1'000;

int fetch_plan_kbps(const service_t& s, int rendition) {
  return rendition == 0 ? s.plan.main.kbps : s.plan.low.kbps;
}

int fetch_viewer_rate(const viewer_state_t& viewer) {
  return viewer.sink.bitrate_kbps ? viewer.sink.bitrate_kbps() : 0;
}

bool fetch_has_closed(const std::deque<std::shared_ptr<chunk_t>>& chunks) {
  return std::any_of(chunks.begin(), chunks.end(), [](const auto& c) { return c->closed; });
}

// What one fetch needs across its fragments.
struct fetch_plan_t {
  bool key_only = false;
  bool seek = false;
  int rate = 0;
  int eff_rate = 0;
  std::uint8_t rendition = 2;
  std::uint64_t floor = 0;
};

int fetch_pick_rendition(const service_t& s, const fetch_plan_t& plan, bool first) {
  int r = 0;
  if (plan.rendition <= 1) {
    r = plan.rendition;
  } else if (plan.rate > 0 && 2ll * plan.rate < 3ll * fetch_plan_kbps(s, 0)) {
    r = 1;
  } else if (first && plan.seek && plan.rate < fetch_seek_low_below_kbps) {
    r = 1;
  }
  if (plan.key_only) {
    r = 1;
  }
  if (r == 1 && !fetch_has_closed(s.ring.chunks[1])) {
    r = 0;
  }
  return r;
}

// The index of the chunk a fragment at t comes from, or none.
std::optional<std::size_t> fetch_pick_chunk(const std::deque<std::shared_ptr<chunk_t>>& chunks,
                                            std::uint64_t t, bool at_seek, std::uint64_t floor) {
  std::size_t i = 0;
  while (i < chunks.size() && (!chunks[i]->closed || chunks[i]->end_us <= t)) {
    ++i;
  }
  if (i == chunks.size()) {
    return std::nullopt;
  }
  if (!at_seek) {
    while (chunks[i]->start_us + fetch_reach_us < t && i + 1 < chunks.size() &&
           chunks[i + 1]->closed && chunks[i + 1]->start_us <= t + fetch_reach_us) {
      ++i;
    }
  }
  while (i < chunks.size() && (!chunks[i]->closed || chunks[i]->start_us < floor)) {
    ++i;
  }
  if (i == chunks.size()) {
    return std::nullopt;
  }
  return i;
}

bool fetch_queue_init_segment(service_t& s, viewer_state_t& viewer, const chunk_t& chunk, int r) {
  rewind_mp4::stream_info_t info;
  info.sps = chunk.sps;
  info.pps = chunk.pps;
  info.audio_codec =
      s.audio_config.empty() ? rewind_mp4::audio_codec_e::none : rewind_mp4::audio_codec_e::aac;
  info.audio_config = s.audio_config;
  const auto segment = rewind_mp4::init_segment(info);
  if (segment.empty()) {
    return false;
  }
  piece_header_t header;
  header.kind = piece_kind::init_segment;
  header.seq = ++viewer.piece_seq;
  header.epoch = s.epoch;
  header.time_us = s.epoch_base_us;
  header.span_us = 0;
  header.rendition = static_cast<std::uint8_t>(r);
  header.piece_flags = viewer.sent_format ? 2 : 0;
  header.size_generation = chunk.size_generation;
  if (!queue_pieces(viewer, header, segment, false)) {
    return false;
  }
  viewer.sent_format =
      std::tuple{static_cast<std::uint32_t>(r), chunk.size_generation, chunk.epoch};
  return true;
}

// The chunk's sound, pointing into the ring's locked blocks.
std::vector<rewind_mp4::audio_sample_t> fetch_chunk_audio(const service_t& s,
                                                          const chunk_t& chunk) {
  std::vector<rewind_mp4::audio_sample_t> out;
  for (const audio_block_t& block : s.ring.audio) {
    for (const audio_ref_t& e : block.entries) {
      if (e.pts_us >= chunk.start_us && e.pts_us < chunk.end_us) {
        out.push_back({.pts_us = e.pts_us,
                       .data = block.data.data + e.offset,
                       .size = e.size,
                       .duration = e.samples});
      }
    }
  }
  return out;
}

// Sends one fragment of the chunk; false when nothing could be sent.
bool fetch_queue_fragment(service_t& s, viewer_state_t& viewer, const chunk_t& chunk, int r,
                          bool key_only) {
  if (chunk.frames.empty()) {
    return false;
  }
  std::vector<rewind_mp4::video_sample_t> video;
  for (const frame_ref_t& f : chunk.frames) {
    video.push_back({.pts_us = f.pts_us,
                     .data = chunk.data.data + f.offset,
                     .size = f.size,
                     .key = f.key,
                     .length_prefixed = false});
    if (key_only) {
      break;
    }
  }
  std::uint64_t end = chunk.end_us;
  std::vector<rewind_mp4::audio_sample_t> audio;
  if (key_only) {
    std::uint64_t d = fetch_default_frame_us;
    if (chunk.frames.size() >= 2) {
      d = std::max<std::uint64_t>(1, (chunk.frames.back().pts_us - chunk.frames.front().pts_us) /
                                         (chunk.frames.size() - 1));
    }
    end = chunk.frames.front().pts_us + d;
  } else if (!s.audio_config.empty()) {
    audio = fetch_chunk_audio(s, chunk);
  }
  const auto planned =
      rewind_mp4::fragment_t::plan(++viewer.piece_seq, s.epoch_base_us, video, end, audio);
  if (!planned) {
    return false;
  }
  // Written into locked memory kept for it, then sliced into the viewer's locked pieces: the
  // fragment is never in ordinary memory.
  auto& scratch = s.fragment_scratch;
  scratch.truncate(0);
  const auto room = scratch.extend(static_cast<std::size_t>(planned->size()));
  if (!room) {
    return false;
  }
  planned->write(*room);
  const std::span<const std::uint8_t> bytes{scratch.data, scratch.size};
  piece_header_t header;
  header.kind = piece_kind::fragment;
  header.seq = viewer.piece_seq;
  header.epoch = s.epoch;
  header.time_us = chunk.start_us;
  header.span_us = static_cast<std::uint32_t>(end - chunk.start_us);
  header.rendition = static_cast<std::uint8_t>(r);
  header.piece_flags = static_cast<std::uint8_t>((chunk.gap_after ? 1 : 0) | (key_only ? 4 : 0));
  header.size_generation = chunk.size_generation;
  const bool queued = queue_pieces(viewer, header, bytes, false);
  // The fragment carries frame bytes; they stay only in the locked pieces.
  scratch.truncate(0);
  return queued;
}

void fetch_answer(service_t& s, viewer_state_t& viewer, const fetch_t& fetch) {
  fetch_plan_t plan;
  plan.floor = floor_of(s, viewer.info);
  plan.key_only = (fetch.flags & 1) != 0;
  plan.seek = !plan.key_only && (viewer.last_fetch_us == 0 ||
                                 fetch.time_us > viewer.last_fetch_us + fetch_continue_us ||
                                 viewer.last_fetch_us > fetch.time_us + fetch_continue_us);
  plan.rate = fetch_viewer_rate(viewer);
  plan.eff_rate = plan.rate > 0 ? plan.rate : fetch_no_rate_kbps;
  plan.rendition = fetch.rendition;
  std::uint64_t t = std::max(fetch.time_us, plan.floor);
  for (int sent = 0; sent < fetch.count; ++sent) {
    const bool first = sent == 0;
    const int r = fetch_pick_rendition(s, plan, first);
    const auto& chunks = s.ring.chunks[r];
    const auto i = fetch_pick_chunk(chunks, t, first && plan.seek, plan.floor);
    if (!i) {
      return;
    }
    // Held so the chunk outlives an eviction in this tick's later steps.
    const std::shared_ptr<chunk_t> chunk = chunks[*i];
    if ((!viewer.sent_format ||
         *viewer.sent_format !=
             std::tuple{static_cast<std::uint32_t>(r), chunk->size_generation, chunk->epoch}) &&
        !fetch_queue_init_segment(s, viewer, *chunk, r)) {
      return;
    }
    if (!fetch_queue_fragment(s, viewer, *chunk, r, plan.key_only)) {
      return;
    }
    viewer.pace_kbps = static_cast<std::int32_t>(std::max<std::int64_t>(
        fetch_least_kbps, std::min<std::int64_t>(2ll * fetch_plan_kbps(s, r), plan.eff_rate)));
    if (!plan.key_only) {
      viewer.last_fetch_us = chunk->end_us;
    }
    t = chunk->end_us;
    if (chunk->gap_after && *i + 1 < chunks.size()) {
      t = chunks[*i + 1]->start_us;
    }
  }
}

} // namespace

void serve_fetches(service_t& s, viewer_state_t& viewer, callbacks_t&) {
  while (!viewer.fetches.empty() && viewer.outgoing.size() <= fetch_outgoing_max) {
    const fetch_t fetch = viewer.fetches.front();
    viewer.fetches.pop_front();
    if (fetch.epoch != s.epoch || s.settings.seconds < 1 || !viewer.info.may_rewind ||
        viewer.info.gamestream) {
      continue;
    }
    fetch_answer(s, viewer, fetch);
  }
}

void pace_outgoing(service_t&, viewer_state_t& viewer, steady_time_t now, callbacks_t& callbacks) {
  const double elapsed =
      std::max(0.0, std::chrono::duration<double>(now - viewer.last_pace).count());
  viewer.last_pace = now;
  int rate = fetch_viewer_rate(viewer);
  if (rate <= 0) {
    rate = fetch_unknown_viewer_kbps;
  }
  const int quarter = rate / 4;
  std::vector<outgoing_t> send;
  while (!viewer.outgoing.empty()) {
    outgoing_t& item = viewer.outgoing.front();
    if (!item.keep_on_new_epoch) {
      double item_rate = viewer.pace_kbps > 0 ? viewer.pace_kbps : fetch_unpaced_media_kbps;
      if (item.keep_on_live) {
        item_rate = std::max(fetch_least_kbps, viewer.mode == mode_e::live ? quarter : rate);
      }
      viewer.credit_bytes =
          std::min(viewer.credit_bytes + elapsed * item_rate * 125, pace_credit_max);
      const auto size = static_cast<double>(item.bytes.size);
      if (viewer.credit_bytes < pace_credit_max - 1 && viewer.credit_bytes < size) {
        break;
      }
      viewer.credit_bytes -= size;
    }
    send.push_back(std::move(item));
    viewer.outgoing.pop_front();
  }
  for (outgoing_t& item : send) {
    if (item.keep_on_new_epoch) {
      if (viewer.sink.message) {
        callbacks.push_back([message = viewer.sink.message,
                             bytes = std::vector<std::uint8_t>(item.bytes.data,
                                                               item.bytes.data + item.bytes.size)] {
          message(bytes);
        });
      }
    } else if (viewer.sink.media) {
      // std::function needs a copyable closure; the locked bytes go with it, unshared.
      callbacks.push_back(
          [media = viewer.sink.media, owned = std::make_shared<outgoing_t>(std::move(item))] {
            media(std::span<const std::uint8_t>(owned->bytes.data, owned->bytes.size));
          });
    }
  }
}

bool queue_pieces(viewer_state_t& viewer, const piece_header_t& header,
                  std::span<const std::uint8_t> payload, bool keep_on_live) {
  const std::size_t count = piece_count(payload.size());
  const std::size_t before = viewer.outgoing.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = std::min(i * piece_payload_max, payload.size());
    const auto slice = payload.subspan(from, std::min(piece_payload_max, payload.size() - from));
    const auto head = piece_header_bytes(header, static_cast<std::uint16_t>(i),
                                         static_cast<std::uint16_t>(count));
    outgoing_t item;
    item.keep_on_live = keep_on_live;
    if (!item.bytes.reserve(head.size() + slice.size()) || !item.bytes.append(head) ||
        !item.bytes.append(slice)) {
      // All of a payload or none of it: a viewer cannot use part of one.
      viewer.outgoing.erase(viewer.outgoing.begin() + static_cast<std::ptrdiff_t>(before),
                            viewer.outgoing.end());
      return false;
    }
    viewer.outgoing.push_back(std::move(item));
  }
  return true;
}

} // namespace rewind_track
