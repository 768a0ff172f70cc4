#pragma once
// The audio FEC queue: sorts RTP audio packets into blocks of four data packets and two
// parity shards, rebuilds lost data packets when four of the six shards are in, and delivers
// packets in sequence order, giving up on a block (lost markers) when waiting longer would
// only add delay. Used by the receive thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "gs_video/fec.h"
#include "gs_video/log.h"

namespace gs_audio::queue {

inline constexpr std::uint8_t kDataPayloadType = 97;
inline constexpr std::uint8_t kFecPayloadType = 127;

struct RtpAudioStats {
  std::uint32_t data_packets = 0;
  std::uint32_t fec_packets = 0;
  std::uint32_t recovered_shards = 0;
  std::uint32_t abandoned_blocks = 0;
  std::uint32_t late_data_packets = 0;
  std::uint32_t unused = 0;
  std::uint32_t invalid_packets = 0;
};

enum class AddResult : int { Nothing = 0, DeliverThis = 1, Ready = 2 };

// A packet to decode, or a lost marker (no payload).
struct QueuedPacket {
  bool lost = false;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::vector<std::uint8_t> payload;
};

class RtpAudioQueue {
public:
  RtpAudioQueue(const std::array<std::int32_t, 4>& host_version, std::uint32_t packet_duration_ms,
                gs_video::log::Logger logger = {});
  ~RtpAudioQueue();

  AddResult add_packet(const std::uint8_t* packet, std::size_t length, std::uint64_t now_us);
  std::optional<QueuedPacket> get_queued_packet();

  const RtpAudioStats& stats() const { return stats_; }
  bool fec_disabled() const { return fec_disabled_; }

private:
  struct FecBlock;

  void free_head();
  void retire(std::unique_ptr<FecBlock> block);
  bool try_recover(FecBlock& block);
  void log(gs_video::log::Level level, const std::string& line) const;

  gs_video::log::Logger logger_;
  std::deque<std::unique_ptr<FecBlock>> blocks_;
  std::vector<std::unique_ptr<FecBlock>> free_blocks_;
  std::optional<gs_video::fec::ReedSolomon> code_;
  RtpAudioStats stats_;
  std::uint32_t packet_duration_ms_;
  std::uint16_t next_sequence_ = 0;
  std::uint16_t oldest_accepted_ = 0;
  std::uint16_t last_late_sequence_ = 0;
  bool late_mode_ = false;
  bool synchronizing_ = true;
  bool fec_disabled_ = false;
};

} // namespace gs_audio::queue
