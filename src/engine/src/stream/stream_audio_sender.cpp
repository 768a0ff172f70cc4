// The audio broadcast: every session's Opus packets as RTP (AES-CBC sealed when the session
// encrypts audio), each group of four followed by two parity packets from a fixed 2 x 4
// Reed-Solomon matrix, so a player can rebuild up to two lost packets of a group.

#include <array>
#include <cstring>

#include "core/byte_order.h"
#include "core/globals.h"
#include "core/logging.h"
#include "reed_solomon/reed_solomon.h"
#include "stream/stream_rtp.h"
#include "stream/stream_session.h"

namespace stream {

namespace {

using namespace std::literals;
namespace ar = audio_rtp;

struct rs_release_t {
  void operator()(reed_solomon* rs) const { reed_solomon_release(rs); }
};

class audio_broadcaster_t {
public:
  explicit audio_broadcaster_t(udp::socket& sock) : sock_{sock} {
    rs_.reset(fec::make_codec(ar::data_shards, ar::parity_shards));
    if (rs_) {
      std::memcpy(rs_->m, ar::parity_matrix, sizeof(ar::parity_matrix));
    } else {
      TF_LOG(error) << "Couldn't create the audio FEC codec; audio is sent without parity";
    }
    header_[0] = 0x80;
    header_[1] = ar::payload_type;
  }

  // False when the packet could not be sealed: the broadcast cannot go on.
  bool send_packet(session_t& session, const util::buffer_t<std::uint8_t>& packet);

private:
  void send(session_t& session, const std::uint8_t* header, std::size_t header_size,
            const std::uint8_t* payload, std::size_t payload_size) {
    platf::send_info_t info{reinterpret_cast<const char*>(header),
                            header_size,
                            reinterpret_cast<const char*>(payload),
                            payload_size,
                            static_cast<int>(sock_.native_handle()),
                            session.audio.peer.address(),
                            session.audio.peer.port(),
                            session.local_address};
    platf::send(info);
  }

  udp::socket& sock_;
  std::unique_ptr<reed_solomon, rs_release_t> rs_;
  crypto::aes_t iv_ = crypto::aes_t(16, 0);
  std::array<std::uint8_t, ar::header_size> header_{};
};

bool audio_broadcaster_t::send_packet(session_t& session,
                                      const util::buffer_t<std::uint8_t>& packet) {
  {
    std::lock_guard lg{session.state_mutex};
    if (!(session.permissions & 0x1) && session.app_paused.load()) {
      return true;
    }
  }
  const bool encrypted = session.config.encryption_flags_enabled & encryption_audio;
  // PKCS#7 always adds at least one byte, up to a whole block.
  const std::size_t sealed_size = encrypted ? (packet.size() / 16 + 1) * 16 : packet.size();
  if (sealed_size > ar::shard_size || session.audio.shards.size() < ar::shard_size * 6) {
    TF_LOG(error) << "Audio packet of " << packet.size() << " bytes does not fit a "
                  << ar::shard_size << "-byte shard; dropped";
    return true;
  }

  const std::uint16_t seq = session.audio.sequence;
  const std::uint32_t ts = session.audio.timestamp;
  const int i = seq % ar::data_shards;
  byte_order::store_be32(iv_.data(), session.audio.key_id + seq);

  std::uint8_t* shard = session.audio.shard_pointers[static_cast<std::size_t>(i)];
  int n;
  if (encrypted) {
    n = session.audio.cipher.encrypt(
        std::string_view{reinterpret_cast<const char*>(packet.data()), packet.size()}, shard, iv_);
  } else {
    if (packet.size() > 0) {
      std::memcpy(shard, packet.data(), packet.size());
    }
    n = static_cast<int>(packet.size());
  }
  if (n < 0) {
    TF_LOG(error) << "Couldn't encode audio packet";
    return false;
  }
  // Shorter packets of a group are zero-padded, so parity over the group is well defined.
  std::memset(shard + n, 0, ar::shard_size - static_cast<std::size_t>(n));

  TF_LOG(verbose) << "Audio [seq " << seq << ", pts " << ts << "] ::  send...";
  byte_order::store_be16(header_.data() + 2, seq);
  byte_order::store_be32(header_.data() + 4, ts);
  session.audio.sequence = static_cast<std::uint16_t>(seq + 1);
  session.audio.timestamp += static_cast<std::uint32_t>(session.config.audio.packet_duration);

  try {
    send(session, header_.data(), header_.size(), shard, static_cast<std::size_t>(n));

    auto& fec_header = session.audio.fec_header;
    if (i == 0) {
      byte_order::store_be16(fec_header.data() + 14, seq);
      byte_order::store_be32(fec_header.data() + 16, ts);
    }
    if (i == ar::data_shards - 1) {
      // Without a codec, or when the encoder refuses, no parity goes out: zero parity would
      // let a player rebuild wrong audio.
      if (!rs_ || reed_solomon_encode(rs_.get(), session.audio.shard_pointers.data(),
                                      ar::data_shards + ar::parity_shards, n) != 0) {
        TF_LOG(debug) << "Audio FEC skipped for the group of " << (seq & ~3);
        return true;
      }
      for (int x = 0; x < ar::parity_shards; ++x) {
        byte_order::store_be16(fec_header.data() + 2, static_cast<std::uint16_t>(seq + 1 + x));
        fec_header[12] = static_cast<std::uint8_t>(x);
        send(session, fec_header.data(), fec_header.size(),
             session.audio.shard_pointers[static_cast<std::size_t>(ar::data_shards + x)],
             static_cast<std::size_t>(n));
        TF_LOG(verbose) << "Audio FEC [" << (seq & ~3) << ' ' << x << "] ::  send...";
      }
    }
  } catch (const std::exception& e) {
    TF_LOG(error) << "Broadcast audio failed " << e.what();
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

} // namespace

void audioBroadcastThread(udp::socket& sock, audio::packet_queue_t packets) {
  auto shutdown_event = mail::man->event<bool>(mail::broadcast_shutdown);
  audio_broadcaster_t broadcaster{sock};
  platf::set_thread_name("stream::audioBroadcast");
  platf::adjust_thread_priority(platf::thread_priority_e::responsive);

  while (auto packet = packets->pop()) {
    if (shutdown_event->peek()) {
      break;
    }
    if (!packet->first) {
      continue;
    }
    if (!broadcaster.send_packet(*packet->first, packet->second)) {
      break;
    }
  }
  shutdown_event->raise(true);
}

} // namespace stream
