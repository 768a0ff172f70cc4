// The video broadcast: every session's encoded frames go through the video packetiser (RTP
// shards in at most four Reed-Solomon FEC blocks, sealed with AES-GCM when the session
// encrypts video) and are sent paced to the session's video peer.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "budget/frame_timing.h"
#include "config/config.h"
#include "core/globals.h"
#include "core/logging.h"
#include "reed_solomon/reed_solomon.h"
#include "stream/stream_rtp.h"
#include "stream/stream_session.h"
#include "stream/video_packetizer.h"

namespace stream {

std::vector<std::uint8_t> replace(std::span<const std::uint8_t> data, std::string_view old_bytes,
                                  std::string_view new_bytes) {
  const auto* old_begin = reinterpret_cast<const std::uint8_t*>(old_bytes.data());
  const auto at = std::search(data.begin(), data.end(), old_begin, old_begin + old_bytes.size());
  if (at == data.end() && !old_bytes.empty()) {
    return {data.begin(), data.end()};
  }
  std::vector<std::uint8_t> out;
  out.reserve(data.size() - old_bytes.size() + new_bytes.size());
  out.insert(out.end(), data.begin(), at);
  out.insert(out.end(), new_bytes.begin(), new_bytes.end());
  out.insert(out.end(), at + static_cast<std::ptrdiff_t>(old_bytes.size()), data.end());
  return out;
}

namespace fec {

codec_maker_t make_codec = reed_solomon_new;

} // namespace fec

namespace {

using namespace std::literals;
using steady = std::chrono::steady_clock;
namespace vr = video_rtp;

// 90 kHz ticks since the thread's epoch, rounded half to even.
std::uint32_t rtp_timestamp(steady::time_point t, steady::time_point epoch) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
  const double ticks = std::nearbyint(static_cast<double>(ns) * 9.0 / 100000.0);
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(ticks));
}

class video_broadcaster_t {
public:
  explicit video_broadcaster_t(udp::socket& sock) : sock_{sock} {}

  bool start() {
    timer_ = platf::create_high_precision_timer();
    next_frame_start_ = steady::now();
    return timer_ && *timer_;
  }

  void send_frame(video::packet_raw_t& packet);

private:
  struct pacing_t {
    steady::time_point frame_start;
    std::size_t frame_sent = 0;
    std::size_t group_sent = 0;
    std::optional<steady::time_point> first_send;
    steady::time_point last_send;
  };

  void send_shards(session_t& session, const video_packetizer::shards_t& shards,
                   const video_packetizer::block_t& block, int first, int last, pacing_t& pacing);

  udp::socket& sock_;
  steady::time_point epoch_ = steady::now();
  steady::time_point next_frame_start_;
  std::unique_ptr<platf::high_precision_timer> timer_;
  std::size_t packets_per_ms_ = 1;
  logging::min_max_avg_periodic_logger<double> frame_processing_latency_logger_{
      debug, "Frame processing latency", "ms", 20s};
  logging::time_delta_periodic_logger send_batch_logger_{debug,
                                                         "Network: each send_batch() latency", 20s};
  logging::time_delta_periodic_logger packetize_logger_{
      debug, "Network: each frame's FEC and sealing latency", 20s};
  logging::time_delta_periodic_logger frame_network_logger_{
      debug, "Network: frame's overall network latency", 20s};
  // Per second of a session's frame timing: what never reached the player, and why.
  logging::min_max_avg_periodic_logger<double> skipped_busy_logger_{
      debug, "Captured frames skipped while the encoder was busy, a second", "", 20s};
  logging::min_max_avg_periodic_logger<double> dropped_by_encoder_logger_{
      debug, "Frames the encoder dropped, a second", "", 20s};
};

void video_broadcaster_t::send_shards(session_t& session, const video_packetizer::shards_t& shards,
                                      const video_packetizer::block_t& block, int first, int last,
                                      pacing_t& pacing) {
  const auto B = shards.shard_size;
  const auto prefix_size = shards.prefix_size;
  if (pacing.group_sent >= packets_per_ms_ || pacing.frame_sent == 0) {
    const auto due = pacing.frame_start +
                     std::chrono::nanoseconds(pacing.frame_sent * 1000000 / packets_per_ms_);
    const auto now = steady::now();
    if (now < due) {
      timer_->sleep_for(due - now);
    }
    pacing.group_sent = 0;
  }
  const auto start = steady::now();
  send_batch_logger_.mark(start);
  if (!pacing.first_send) {
    pacing.first_send = start;
  }

  const auto count = static_cast<std::size_t>(last - first + 1);
  const std::span<const char> spans[2] = {
      {reinterpret_cast<const char*>(shards.buffer.data() + block.data_offset),
       static_cast<std::size_t>(block.full_shards) * B},
      {reinterpret_cast<const char*>(block.tail.data()), block.tail.size()}};
  const platf::batched_send_info_t batch{
      prefix_size ? reinterpret_cast<const char*>(block.prefixes.data()) : nullptr,
      prefix_size,
      spans,
      B,
      static_cast<std::size_t>(first),
      count,
      static_cast<int>(sock_.native_handle()),
      session.video.peer.address(),
      session.video.peer.port(),
      session.local_address};
  if (!platf::send_batch(batch)) {
    TF_LOG(verbose) << "Falling back to unbatched send";
    for (int x = first; x <= last; ++x) {
      const auto prefix = shards.prefix(block, x);
      platf::send_info_t one{prefix_size ? reinterpret_cast<const char*>(prefix.data()) : nullptr,
                             prefix_size,
                             reinterpret_cast<const char*>(shards.shard(block, x).data()),
                             B,
                             static_cast<int>(sock_.native_handle()),
                             session.video.peer.address(),
                             session.video.peer.port(),
                             session.local_address};
      platf::send(one);
    }
  }
  pacing.last_send = steady::now();
  send_batch_logger_.log_since_mark(pacing.last_send);
  pacing.group_sent += count;
  pacing.frame_sent += count;
}

void log_notes(const std::vector<video_packetizer::note_t>& notes) {
  using note_t = video_packetizer::note_t;
  for (const auto& note : notes) {
    switch (note.kind) {
    case note_t::fec_skipped:
      TF_LOG(warning) << "Skipping FEC for abnormally large encoded frame (needed " << note.value
                      << " FEC blocks)";
      break;
    case note_t::fec_raised:
      TF_LOG(verbose) << "Increasing FEC percentage to " << note.value
                      << " to meet parity shard minimum";
      break;
    case note_t::parity_failed:
      TF_LOG(warning) << "Could not compute FEC parity for " << note.value
                      << " data shards; sending the block without parity";
      break;
    }
  }
}

void video_broadcaster_t::send_frame(video::packet_raw_t& packet) {
  auto& session = *static_cast<session_t*>(packet.owner_session);
  const auto taken = steady::now();
  frame_network_logger_.mark(taken);

  std::uint32_t permissions;
  {
    std::lock_guard lg{session.state_mutex};
    permissions = session.permissions;
  }
  if (!(permissions & 0x1) && session.app_paused.load()) {
    session.await_idr_after_pause = true;
    return;
  }
  if (session.await_idr_after_pause) {
    if (!packet.is_idr()) {
      session.video.idr_events->raise(true);
      return;
    }
    session.await_idr_after_pause = false;
  }

  if (session.config.packetsize <= static_cast<int>(vr::header_size)) {
    throw std::runtime_error("video packet size " + std::to_string(session.config.packetsize) +
                             " leaves no room for payload");
  }
  const std::size_t B = static_cast<std::size_t>(session.config.packetsize) + 16;
  packets_per_ms_ = std::max<std::size_t>(1, (800000 / B) / 8);

  std::span<const std::uint8_t> payload{packet.data(), packet.data_size()};
  std::vector<std::uint8_t> rewritten;
  if (packet.is_idr() && packet.rewrites) {
    rewritten.assign(payload.begin(), payload.end());
    for (const auto& r : *packet.rewrites) {
      rewritten = replace(rewritten, r.old_bytes, r.new_bytes);
    }
    payload = rewritten;
  }

  const bool ext = session.agreed_caps & 0x1;
  video_packetizer::params_t params;
  params.packet_size = session.config.packetsize;
  params.fec_percentage = config::stream.fec_percentage;
  params.min_parity = session.config.min_required_fec_packets;
  params.sequence = session.video.sequence;
  params.frame_index = static_cast<std::uint32_t>(packet.frame_index());
  params.frame_type = packet.is_idr()             ? vr::frame_type_idr
                      : packet.after_invalidation ? vr::frame_type_after_invalidation
                                                  : vr::frame_type_normal;
  params.cipher = session.video.cipher ? &*session.video.cipher : nullptr;
  params.iv_counter = session.video.iv_counter;
  params.make_codec = fec::make_codec;

  std::uint32_t latency_us = 0;
  if (packet.capture_time) {
    const auto d =
        std::chrono::duration_cast<std::chrono::nanoseconds>(taken - *packet.capture_time).count();
    latency_us = frame_timing::clamp_us(std::chrono::nanoseconds{d});
    if (d >= -149999) {
      params.latency_tenths =
          static_cast<std::uint16_t>(std::min<std::int64_t>((d / 1000 + 50) / 100, 65535));
    }
    frame_processing_latency_logger_.collect_and_log(params.latency_tenths / 10.0);
  }
  if (ext) {
    // With input sequence numbers agreed (0x10): the player's newest input that the host had
    // injected when this frame was captured.
    std::uint32_t input_seq = 0;
    if ((session.agreed_caps & 0x10) && packet.capture_time) {
      input_seq = input::injected_seq(session.input, *packet.capture_time).value_or(0);
    }
    auto& extension = params.timing_extension.emplace();
    frame_timing::write_timing_extension(
        extension.data(), packet.capture_time ? frame_timing::host_us(*packet.capture_time) : 0,
        latency_us, input_seq);
  }

  // A frame without a capture time (a repeat of the last one) is stamped with its send slot.
  const char* label = packet.capture_time ? "" : " Dupe";
  params.rtp_timestamp = rtp_timestamp(packet.capture_time.value_or(next_frame_start_), epoch_);

  pacing_t pacing;
  pacing.frame_start = std::max(next_frame_start_, steady::now());
  packetize_logger_.mark_start();
  const auto shards = video_packetizer::packetize(params, payload);
  packetize_logger_.mark_end_and_log();
  log_notes(shards.notes);
  session.video.iv_counter = shards.next_iv_counter;
  switch (shards.status) {
  case video_packetizer::status_e::ok:
    break;
  case video_packetizer::status_e::too_large:
    // Later frames may refer to this one, so the player needs a fresh IDR frame.
    TF_LOG(error) << "Encoder produced a frame too large to send! Is the encoder broken? (needed "
                  << shards.needed_shards << " packets)";
    session.video.idr_events->raise(true);
    return;
  case video_packetizer::status_e::seal_failed:
    throw std::runtime_error("AES-GCM encryption of a video shard failed");
  default:
    throw std::runtime_error("video frame could not be cut into shards");
  }
  TF_LOG(verbose) << "Generating " << shards.blocks.size() << " FEC blocks";

  const std::size_t batch = std::min<std::size_t>(65536 / B, vr::max_batch);
  for (std::size_t b = 0; b < shards.blocks.size(); ++b) {
    const auto& block = shards.blocks[b];
    const int t = block.total();
    for (int first = 0; first < t; first += static_cast<int>(batch)) {
      send_shards(session, shards, block, first, std::min(t, first + static_cast<int>(batch)) - 1,
                  pacing);
    }

    next_frame_start_ = pacing.frame_start +
                        std::chrono::nanoseconds(pacing.frame_sent * 1000000 / packets_per_ms_);
    frame_network_logger_.log_since_mark(steady::now());
    TF_LOG(verbose) << "Sent Frame seq [" << params.frame_index << "] pts [" << params.rtp_timestamp
                    << "] shards [" << t << "/" << block.plan.percentage << "%]"
                    << (b == 0 ? label : "") << (packet.is_idr() ? " Key" : "")
                    << (packet.after_invalidation ? " RFI" : "");
    session.media_counters.sent_bytes.fetch_add(static_cast<std::uint64_t>(t) *
                                                (B + shards.prefix_size + vr::datagram_overhead));
    session.media_counters.sent_data_shards.fetch_add(
        static_cast<std::uint64_t>(block.plan.data_shards));
  }

  session.media_counters.encoded_bytes.fetch_add(packet.data_size());
  if (packet.submit_time && packet.output_time && *packet.output_time >= *packet.submit_time) {
    const auto sample =
        static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      *packet.output_time - *packet.submit_time)
                                      .count());
    auto& smoothed = session.media_counters.encode_time_us;
    const std::int32_t old = smoothed.load();
    smoothed.store(old < 0 ? sample : old + (sample - old) / 16);
  }
  session.video.sequence = shards.next_sequence;

  if (ext && pacing.first_send) {
    session.frame_stats.record(frame_timing::frame_record_t{packet.capture_time, packet.submit_time,
                                                            packet.output_time, *pacing.first_send,
                                                            pacing.last_send});
    if (session.frame_stats.due(pacing.last_send)) {
      if (const auto& controls = session.stream_controls) {
        session.frame_stats.count_skips(controls->skipped_busy.load(),
                                        controls->dropped_by_encoder.load());
      }
      skipped_busy_logger_.collect_and_log(static_cast<double>(session.frame_stats.skipped_busy));
      dropped_by_encoder_logger_.collect_and_log(
          static_cast<double>(session.frame_stats.dropped_by_encoder));
      const auto summary = session.frame_stats.take_summary(pacing.last_send);
      session::queue_tallowfen_message(session, 0x5632,
                                       std::vector<std::uint8_t>(summary.begin(), summary.end()));
    }
  }
}

} // namespace

void videoBroadcastThread(udp::socket& sock, video::packet_queue_t packets) {
  auto shutdown_event = mail::man->event<bool>(mail::broadcast_shutdown);
  video_broadcaster_t broadcaster{sock};
  platf::set_thread_name("stream::videoBroadcast");
  platf::adjust_thread_priority(platf::thread_priority_e::responsive);
  if (!broadcaster.start()) {
    TF_LOG(error) << "Failed to create timer, aborting video broadcast thread";
    return;
  }

  while (auto packet = packets->pop()) {
    if (shutdown_event->peek()) {
      break;
    }
    if (!packet->owner_session) {
      continue;
    }
    try {
      broadcaster.send_frame(*packet);
    } catch (const std::exception& e) {
      TF_LOG(error) << "Broadcast video failed " << e.what();
      std::this_thread::sleep_for(100ms);
    }
  }
  shutdown_event->raise(true);
}

} // namespace stream
