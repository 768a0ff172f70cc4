#pragma once
// The browser viewer's WebSocket fallback media: the message that carries each video frame,
// audio packet and host message in one binary frame, and what a browser's own decoder needs
// from the encoder's output (length-prefixed H.264 with its avcC record, RFC 6381 style codec
// strings for H.264, HEVC and AV1). Pure functions; multi-byte fields are big-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webrtc_transport {

enum class message_e : std::uint8_t {
  video_config = 0,
  video_frame = 1,
  audio = 2,
  host_message = 3,
  rewind_message = 4,
};

inline constexpr std::uint8_t media_flag_key = 0x01;
inline constexpr std::uint8_t media_flag_input_seq = 0x02;

// Type, flags, 8-byte time stamp, the 4-byte input sequence when given, then the payload.
std::string media_message(message_e type, std::uint64_t time_us, bool key, std::string_view payload,
                          std::optional<std::uint32_t> input_seq = std::nullopt);

// A 16-bit codec string length, the codec string, then the decoder description.
std::string video_config_payload(std::string_view codec, std::string_view description);

// One H.264 access unit taken apart for a browser decoder.
struct avc_unit_t {
  std::string sps;  // the last SPS NAL unit, header byte included
  std::string pps;  // the last PPS NAL unit
  std::string data; // the other units, each after its 32-bit length
  bool idr = false; // an IDR slice was present
};

avc_unit_t annexb_to_avc(std::string_view access_unit);

// The AVCDecoderConfigurationRecord of one SPS and one PPS; empty when either cannot fit.
std::string avcc_description(std::string_view sps, std::string_view pps);

// "avc1.PPCCLL" from SPS bytes 1..3; empty for an SPS shorter than 4 bytes.
std::string avc_codec_string(std::string_view sps);

// "hev1..." from the access unit's first usable VPS or SPS; empty when there is none.
std::string hevc_codec_string(std::string_view access_unit);

// "av01.P.LLT.DD" from the temporal unit's first sequence header; empty when none reads.
std::string av1_codec_string(std::string_view temporal_unit);

// The NAL units of an Annex B stream, start codes and the zeros before them removed.
std::vector<std::string_view> split_nal_units(std::string_view stream);

// Reads most significant bit first; every read past the end fails.
struct bit_reader_t {
  std::string_view bytes;
  std::size_t position = 0; // in bits

  // n <= 0 reads nothing and gives 0; n is at most 32.
  std::optional<std::uint32_t> bits(int n);
  // Exp-Golomb style variable length code of AV1; 32 leading zero bits fail.
  std::optional<std::uint32_t> uvlc();
};

} // namespace webrtc_transport
