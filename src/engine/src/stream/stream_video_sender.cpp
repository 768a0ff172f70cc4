// The video broadcast: every session's encoded frames become RTP shards grouped into at most
// four Reed-Solomon FEC blocks, sealed with AES-GCM when the session encrypts video, and sent
// paced to the session's video peer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "config/config.h"
#include "budget/frame_timing.h"
#include "core/globals.h"
#include "core/logging.h"
#include "reed_solomon/reed_solomon.h"
#include "stream/stream_rtp.h"
#include "stream/stream_session.h"

namespace stream {

std::vector<std::uint8_t> concat_and_insert(std::size_t insert_size, std::size_t slice_size,
                                            std::span<const std::uint8_t> first,
                                            std::span<const std::uint8_t> second) {
  const std::size_t total = first.size() + second.size();
  if (total == 0 || slice_size == 0) {
    return {};
  }
  const std::size_t slices = (total + slice_size - 1) / slice_size;
  std::vector<std::uint8_t> out(total + insert_size * slices);
  std::uint8_t* dst = out.data();
  std::size_t pos = 0;
  for (std::size_t s = 0; s < slices; ++s) {
    dst += insert_size;
    std::size_t n = std::min(slice_size, total - pos);
    pos += n;
    // The slice may straddle the end of first.
    const std::size_t start = pos - n;
    if (start < first.size()) {
      const std::size_t from_first = std::min(n, first.size() - start);
      std::memcpy(dst, first.data() + start, from_first);
      dst += from_first;
      n -= from_first;
      if (n > 0) {
        std::memcpy(dst, second.data(), n);
        dst += n;
      }
    } else if (n > 0) {
      std::memcpy(dst, second.data() + (start - first.size()), n);
      dst += n;
    }
  }
  return out;
}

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

int max_data_shards(int percentage) {
  const int divisor = percentage + 100;
  return divisor == 0 ? 0 : 25500 / divisor;
}

block_plan_t plan_block(int data_shards, int percentage, int min_parity) {
  block_plan_t plan{data_shards, 0, percentage};
  if (percentage == 0 || data_shards <= 0) {
    return plan;
  }
  plan.parity_shards = (data_shards * percentage + 99) / 100;
  if (plan.parity_shards < min_parity) {
    const int room = data_shards > 255 ? 0 : 255 - data_shards;
    plan.parity_shards = std::max(plan.parity_shards, std::min(room, min_parity));
    plan.percentage = plan.parity_shards * 100 / data_shards;
    TF_LOG(verbose) << "Increasing FEC percentage to " << plan.percentage
                    << " to meet parity shard minimum";
  }
  return plan;
}

} // namespace fec

namespace {

using namespace std::literals;
using steady = std::chrono::steady_clock;
namespace vr = video_rtp;

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
}

void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// 90 kHz ticks since the thread's epoch, rounded half to even.
std::uint32_t rtp_timestamp(steady::time_point t, steady::time_point epoch) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
  const double ticks = std::nearbyint(static_cast<double>(ns) * 9.0 / 100000.0);
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(ticks));
}

// One FEC block ready to send: t shards of B bytes, the full data shards in place in the
// frame buffer and the rest (completed partial shard, parity) in a buffer of its own.
struct block_t {
  std::uint8_t* data = nullptr; // first full data shard
  int full_shards = 0;
  std::vector<std::uint8_t> tail;
  fec::block_plan_t plan;

  int total() const { return plan.data_shards + plan.parity_shards; }
  std::uint8_t* shard(int x, std::size_t block_size) {
    return x < full_shards ? data + static_cast<std::size_t>(x) * block_size
                           : tail.data() + static_cast<std::size_t>(x - full_shards) * block_size;
  }
};

block_t encode_block(std::uint8_t* begin, std::size_t size, std::size_t block_size, int percentage,
                     int min_parity) {
  block_t block;
  block.data = begin;
  block.full_shards = static_cast<int>(size / block_size);
  const std::size_t partial = size % block_size;
  const int extra = partial != 0 ? 1 : 0;
  block.plan = fec::plan_block(block.full_shards + extra, percentage, min_parity);
  block.tail.assign(static_cast<std::size_t>(extra + block.plan.parity_shards) * block_size, 0);
  if (extra) {
    std::memcpy(block.tail.data(), begin + static_cast<std::size_t>(block.full_shards) * block_size,
                partial);
  }
  if (block.plan.parity_shards == 0) {
    return block;
  }

  std::vector<std::uint8_t*> shards(static_cast<std::size_t>(block.total()));
  for (int x = 0; x < block.total(); ++x) {
    shards[static_cast<std::size_t>(x)] = block.shard(x, block_size);
  }
  reed_solomon* rs = fec::make_codec(block.plan.data_shards, block.plan.parity_shards);
  const int rc =
      rs ? reed_solomon_encode(rs, shards.data(), block.total(), static_cast<int>(block_size)) : -1;
  if (rs) {
    reed_solomon_release(rs);
  }
  if (rc != 0) {
    // Zero-filled parity would let a player "rebuild" garbage: send the block without any.
    TF_LOG(warning) << "Could not compute FEC parity for " << block.plan.data_shards
                    << " data shards; sending the block without parity";
    block.tail.resize(static_cast<std::size_t>(extra) * block_size);
    block.plan.parity_shards = 0;
    block.plan.percentage = 0;
  }
  return block;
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

  void send_shards(session_t& session, block_t& block, std::vector<std::uint8_t>& prefixes,
                   std::size_t prefix_size, int first, int last, pacing_t& pacing);

  udp::socket& sock_;
  steady::time_point epoch_ = steady::now();
  steady::time_point next_frame_start_;
  std::unique_ptr<platf::high_precision_timer> timer_;
  std::size_t block_size_ = 0;
  std::size_t packets_per_ms_ = 1;
  crypto::aes_t iv_ = crypto::aes_t(12, 0);
  logging::min_max_avg_periodic_logger<double> frame_processing_latency_logger_{
      debug, "Frame processing latency", "ms", 20s};
  logging::time_delta_periodic_logger send_batch_logger_{debug,
                                                         "Network: each send_batch() latency", 20s};
  logging::time_delta_periodic_logger fec_block_logger_{debug, "Network: each FEC block latency",
                                                        20s};
  logging::time_delta_periodic_logger frame_network_logger_{
      debug, "Network: frame's overall network latency", 20s};
};

void video_broadcaster_t::send_shards(session_t& session, block_t& block,
                                      std::vector<std::uint8_t>& prefixes, std::size_t prefix_size,
                                      int first, int last, pacing_t& pacing) {
  const auto B = block_size_;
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
      {reinterpret_cast<const char*>(block.data), static_cast<std::size_t>(block.full_shards) * B},
      {reinterpret_cast<const char*>(block.tail.data()), block.tail.size()}};
  const platf::batched_send_info_t batch{
      prefix_size ? reinterpret_cast<const char*>(prefixes.data()) : nullptr,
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
      platf::send_info_t one{prefix_size ? reinterpret_cast<const char*>(prefixes.data()) +
                                               static_cast<std::size_t>(x) * prefix_size
                                         : nullptr,
                             prefix_size,
                             reinterpret_cast<const char*>(block.shard(x, B)),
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

void video_broadcaster_t::send_frame(video::packet_raw_t& packet) {
  auto& session = *static_cast<session_t*>(packet.owner_session);
  const auto taken = steady::now();
  frame_network_logger_.mark(taken);
  std::uint32_t seq = session.video.sequence;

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
  block_size_ = static_cast<std::size_t>(session.config.packetsize) + 16;
  packets_per_ms_ = std::max<std::size_t>(1, (800000 / block_size_) / 8);
  const std::size_t B = block_size_;
  const std::size_t P = B - vr::header_size;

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
  const std::size_t H = vr::frame_header_size + (ext ? vr::timing_extension_size : 0);
  const std::uint8_t frame_type = packet.is_idr()             ? vr::frame_type_idr
                                  : packet.after_invalidation ? vr::frame_type_after_invalidation
                                                              : vr::frame_type_normal;
  const std::size_t T = payload.size() + H;
  const std::size_t last_payload_length = T % P == 0 ? P : T % P;

  std::uint32_t latency_us = 0;
  std::uint16_t latency_tenths = 0;
  if (packet.capture_time) {
    const auto d =
        std::chrono::duration_cast<std::chrono::nanoseconds>(taken - *packet.capture_time).count();
    if (d >= -999) {
      latency_us = static_cast<std::uint32_t>(std::min<std::int64_t>(d / 1000, 0xFFFFFFFF));
    }
    if (d >= -149999) {
      latency_tenths =
          static_cast<std::uint16_t>(std::min<std::int64_t>((d / 1000 + 50) / 100, 65535));
    }
    frame_processing_latency_logger_.collect_and_log(latency_tenths / 10.0);
  }

  std::uint8_t header[vr::frame_header_size + vr::timing_extension_size]{};
  header[0] = ext ? vr::header_type_timing : vr::header_type_plain;
  put_le16(header + 1, latency_tenths);
  header[3] = frame_type;
  put_le16(header + 4, static_cast<std::uint16_t>(last_payload_length));
  if (ext) {
    // With input sequence numbers agreed (0x10): the player's newest input that the host had
    // injected when this frame was captured.
    std::uint32_t input_seq = 0;
    if ((session.agreed_caps & 0x10) && packet.capture_time) {
      input_seq = input::injected_seq(session.input, *packet.capture_time).value_or(0);
    }
    frame_timing::write_timing_extension(
        header + vr::frame_header_size,
        packet.capture_time ? frame_timing::host_us(*packet.capture_time) : 0, latency_us,
        input_seq);
  }

  auto buffer =
      concat_and_insert(vr::header_size, P, std::span<const std::uint8_t>{header, H}, payload);
  const std::size_t S = buffer.size();

  int percentage = config::stream.fec_percentage;
  const int max_shards = fec::max_data_shards(percentage);
  const std::size_t per_block = static_cast<std::size_t>(std::max(max_shards, 0)) * B;
  std::size_t blocks = per_block ? (S + per_block - 1) / per_block : vr::max_fec_blocks + 1;
  if (blocks > vr::max_fec_blocks) {
    TF_LOG(warning) << "Skipping FEC for abnormally large encoded frame (needed " << blocks
                    << " FEC blocks)";
    percentage = 0;
    blocks = vr::max_fec_blocks;
  }
  TF_LOG(verbose) << "Generating " << blocks << " FEC blocks";
  const std::size_t aligned = ((S / blocks) + B - 1) / B * B;
  const std::size_t last_block_shards = (S - std::min(S, (blocks - 1) * aligned) + B - 1) / B;
  if (aligned / B >= vr::max_block_shards || last_block_shards >= vr::max_block_shards) {
    // The shard index has 10 bits: an overflowing one would make players mix up shards.
    // Drop the frame and ask for a fresh IDR, since later frames may refer to this one.
    TF_LOG(error) << "Encoder produced a frame too large to send! Is the encoder broken? (needed "
                  << std::max(aligned / B, last_block_shards) << " packets)";
    session.video.idr_events->raise(true);
    return;
  }

  pacing_t pacing;
  pacing.frame_start = std::max(next_frame_start_, steady::now());
  const auto frame_index = static_cast<std::uint32_t>(packet.frame_index());
  const std::optional<steady::time_point> original_capture = packet.capture_time;
  std::optional<steady::time_point> capture_time = packet.capture_time;
  const std::size_t prefix_size = session.video.cipher ? vr::prefix_size : 0;

  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t begin = std::min(S, b * aligned);
    const std::size_t end = b + 1 == blocks ? S : std::min(S, begin + aligned);
    const std::size_t Z = end - begin;
    const auto multi_fec = static_cast<std::uint8_t>((b << 4) | ((blocks - 1) << 6));
    std::uint8_t* block_begin = buffer.data() + begin;
    const std::size_t n = (Z + B - 1) / B;
    for (std::size_t j = 0; j < n; ++j) {
      std::uint8_t* shard = block_begin + j * B;
      put_le32(shard + vr::off_stream_packet_index, static_cast<std::uint32_t>((seq + j) << 8));
      put_le32(shard + vr::off_frame_index, frame_index);
      shard[vr::off_multi_fec_flags] = vr::multi_fec_flags;
      shard[vr::off_multi_fec_blocks] = multi_fec;
      std::uint8_t flags = vr::flag_picture_data;
      if (j == 0) {
        flags |= vr::flag_sof;
      }
      if (j + 1 == n) {
        flags |= vr::flag_eof;
      }
      shard[vr::off_packet_flags] = flags;
    }

    fec_block_logger_.mark_start();
    auto block =
        encode_block(block_begin, Z, B, percentage, session.config.min_required_fec_packets);
    fec_block_logger_.mark_end_and_log();
    const int t = block.total();

    const char* label = "";
    if (!capture_time) {
      capture_time = next_frame_start_;
      label = " Dupe";
    }
    const std::uint32_t timestamp = rtp_timestamp(*capture_time, epoch_);

    std::vector<std::uint8_t> prefixes(static_cast<std::size_t>(t) * prefix_size);
    const std::size_t batch = std::min<std::size_t>(65536 / B, vr::max_batch);
    int first_unsent = 0;
    for (int x = 0; x < t; ++x) {
      std::uint8_t* shard = block.shard(x, B);
      shard[vr::off_flags] = vr::rtp_flags;
      put_be16(shard + vr::off_sequence,
               static_cast<std::uint16_t>(seq + static_cast<std::uint32_t>(x)));
      put_be32(shard + vr::off_timestamp, timestamp);
      shard[vr::off_multi_fec_blocks] = multi_fec;
      put_le32(shard + vr::off_frame_index, frame_index);
      put_le32(shard + vr::off_fec_info,
               vr::fec_info(block.plan.data_shards, x, block.plan.percentage));
      if (session.video.cipher) {
        const std::uint64_t counter = session.video.iv_counter++;
        for (int i = 0; i < 8; ++i) {
          iv_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
        }
        iv_[11] = vr::iv_marker;
        std::uint8_t* prefix = prefixes.data() + static_cast<std::size_t>(x) * prefix_size;
        std::memcpy(prefix, iv_.data(), 12);
        put_le32(prefix + 12, frame_index);
        if (session.video.cipher->encrypt(std::string_view{reinterpret_cast<const char*>(shard), B},
                                          prefix + 16, shard, iv_) < 0) {
          throw std::runtime_error("AES-GCM encryption of a video shard failed");
        }
      }
      if (static_cast<std::size_t>(x - first_unsent + 1) == batch || x + 1 == t) {
        send_shards(session, block, prefixes, prefix_size, first_unsent, x, pacing);
        first_unsent = x + 1;
      }
    }

    next_frame_start_ = pacing.frame_start +
                        std::chrono::nanoseconds(pacing.frame_sent * 1000000 / packets_per_ms_);
    frame_network_logger_.log_since_mark(steady::now());
    TF_LOG(verbose) << "Sent Frame seq [" << frame_index << "] pts [" << timestamp << "] shards ["
                    << t << "/" << block.plan.percentage << "%]" << label
                    << (packet.is_idr() ? " Key" : "") << (packet.after_invalidation ? " RFI" : "");
    session.media_counters.sent_bytes.fetch_add(static_cast<std::uint64_t>(t) *
                                                (B + prefix_size + vr::datagram_overhead));
    session.media_counters.sent_data_shards.fetch_add(
        static_cast<std::uint64_t>(block.plan.data_shards));
    seq += static_cast<std::uint32_t>(t);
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
  session.video.sequence = seq;

  if (ext && pacing.first_send) {
    session.frame_stats.record(frame_timing::frame_record_t{original_capture, packet.submit_time,
                                                            packet.output_time, *pacing.first_send,
                                                            pacing.last_send});
    if (session.frame_stats.due(pacing.last_send)) {
      const auto summary = session.frame_stats.take_summary(pacing.last_send);
      session::queue_tallowfen_message(session, 0x5632,
                                       std::vector<std::uint8_t>(summary.begin(), summary.end()));
    }
  }
}

} // namespace

void videoBroadcastThread(udp::socket& sock) {
  auto shutdown_event = mail::man->event<bool>(mail::broadcast_shutdown);
  auto packets = mail::man->queue<video::packet_t>(mail::video_packets);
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
