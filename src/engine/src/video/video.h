#pragma once
// Video capture and encoding: what a consumer asks for, the encoded frames that leave the
// encoders for the senders, and the encode session every encoder backend implements.
// Kept free of FFmpeg and platform headers; the encoder modules have their own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/thread_safe.h"

struct AVPacket;

namespace platf {
struct img_t;
} // namespace platf

namespace stream {
struct session_t;
} // namespace stream

namespace video {

// A consumer's video request (from the client's ANNOUNCE, a viewer or the recorder).
struct config_t {
  int width;
  int height;
  int framerate;
  int framerate_x100; // exact refresh rate times 100; 0: use framerate
  int bitrate;        // kbit/s
  int slices_per_frame;
  int num_ref_frames; // 0: the encoder's default
  int encoder_csc_mode;
  int video_format; // 0 H.264, 1 HEVC, 2 AV1
  int dynamic_range;
  int chroma_sampling_type; // 0 4:2:0, 1 4:4:4
  int intra_refresh;
  int reserved_flag;
  int keyframe_interval; // only with recording
  bool recording;
};

using steady_time_t = std::chrono::steady_clock::time_point;

// One encoded frame on its way to the consumers.
class packet_raw_t {
public:
  // A parameter set as the encoder wrote it and its corrected form; consumers swap them
  // in IDR frames before sending.
  struct replace_t {
    std::string_view old_bytes;
    std::string_view new_bytes;
  };
  using replace_list_t = std::vector<replace_t>;

  virtual ~packet_raw_t() = default;
  virtual bool is_idr() const = 0;
  virtual std::int64_t frame_index() const = 0;
  virtual std::uint8_t* data() = 0;
  virtual std::size_t data_size() const = 0;

  // Shared with the encode session that built it, byte strings included, so a packet
  // still queued after its session ended stays valid. Empty when there is none.
  std::shared_ptr<const replace_list_t> rewrites;
  // The stream session the frame was encoded for; consumers deliver it only there.
  void* owner_session = nullptr;
  bool after_invalidation = false;
  std::optional<steady_time_t> capture_time;
  std::optional<steady_time_t> submit_time;
  std::optional<steady_time_t> output_time;
  int layer_id = 0;
  int layer_count = 1;
  std::optional<std::int64_t> fanout_tag;
};

// From an FFmpeg encode session; owns its AVPacket.
class packet_raw_avcodec final : public packet_raw_t {
public:
  packet_raw_avcodec();
  ~packet_raw_avcodec() override;
  packet_raw_avcodec(const packet_raw_avcodec&) = delete;
  packet_raw_avcodec& operator=(const packet_raw_avcodec&) = delete;

  bool is_idr() const override;
  std::int64_t frame_index() const override;
  std::uint8_t* data() override;
  std::size_t data_size() const override;

  AVPacket* av_packet;
};

// Plain bytes: the native encoder's frames and consumers' copies.
class packet_raw_generic final : public packet_raw_t {
public:
  packet_raw_generic(std::vector<std::uint8_t> bytes, std::int64_t index, bool idr)
      : bytes{std::move(bytes)}, index{index}, idr{idr} {}

  bool is_idr() const override { return idr; }
  std::int64_t frame_index() const override { return index; }
  std::uint8_t* data() override { return bytes.data(); }
  std::size_t data_size() const override { return bytes.size(); }

  std::vector<std::uint8_t> bytes;
  std::int64_t index;
  bool idr;
};

using packet_t = std::unique_ptr<packet_raw_t>;
// The queue encoded frames are raised on (the process-wide "video_packets" or a
// consumer's own).
using packet_queue_t = safe::mail_raw_t::queue_t<packet_t>;

// One consumer's encoder. Each encoder is one class deriving from this and one row in the
// encoder table (video_encoder.cpp) that names how its sessions are made.
class encode_session_t {
public:
  virtual ~encode_session_t() = default;
  // Turns a captured image into the encoder's next input; 0 on success.
  virtual int convert(platf::img_t& img) = 0;
  virtual void request_idr_frame() = 0;
  virtual void request_normal_frame() = 0;
  virtual void invalidate_ref_frames(std::int64_t first, std::int64_t last) = 0;
  // Changes the bitrate live; false when this encoder cannot.
  virtual bool set_bitrate(int kbps) = 0;
  // Encodes the last converted image as frame frame_nr and raises what comes out on packets,
  // marked for owner. 0 when the frame was taken (an encoder may hold it back or drop it);
  // negative when it could not be encoded.
  virtual int encode(std::int64_t frame_nr, packet_queue_t& packets, stream::session_t* owner,
                     std::optional<steady_time_t> capture_time) = 0;

  // Frames the encoder took and then dropped itself, since the session opened.
  std::uint64_t dropped = 0;
};

// Finds the encoder family for the process; 0 when one is chosen (video_probe.cpp).
int probe_encoders();

} // namespace video
