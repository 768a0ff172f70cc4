// The second player's decoder-side parsers on arbitrary bytes: the H.264 SPS reader, writer
// and rewrite, Annex B preparation, the AV1 OBU walker with its size-field rewrite, and the
// sequence header parser with the av1C record. The first byte picks the parser.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kp_decode/annexb.h"
#include "kp_decode/av1.h"
#include "kp_decode/h264_bitstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) {
    return 0;
  }
  const std::span<const std::uint8_t> input{data + 1, size - 1};
  switch (data[0] % 4) {
  case 0: {
    kp_decode::h264_bitstream::SpsRecord record;
    if (!kp_decode::h264_bitstream::read_nal_unit(record, input).failed) {
      // What was read must write and read back to the same record.
      std::vector<std::uint8_t> out(input.size() + 64, 0);
      const auto written =
          kp_decode::h264_bitstream::write_nal_unit(record, out.data(), out.size());
      if (!written.failed) {
        kp_decode::h264_bitstream::SpsRecord again;
        const auto read = kp_decode::h264_bitstream::read_nal_unit(
            again, std::span{out}.subspan(1, written.written - 1));
        if (read.failed || !(again == record)) {
          std::abort();
        }
      }
    }
    std::vector<std::uint8_t> with_code{0, 0, 0, 1};
    with_code.insert(with_code.end(), input.begin(), input.end());
    (void)kp_decode::h264_bitstream::fixup_sps(with_code);
    break;
  }
  case 1:
    (void)kp_decode::annexb::prepare(kp_types::media::VideoCodec::H264, input, true);
    (void)kp_decode::annexb::prepare(kp_types::media::VideoCodec::Hevc, input, false);
    break;
  case 2: {
    const auto sanitized = kp_decode::av1::sanitize_temporal_unit(input);
    if (const auto* copy = std::get_if<kp_decode::av1::Bytes>(&sanitized)) {
      // The rewritten unit is in the sized form and comes back unchanged.
      const auto again = kp_decode::av1::sanitize_temporal_unit(*copy);
      if (!std::holds_alternative<std::span<const std::uint8_t>>(again)) {
        std::abort();
      }
    }
    break;
  }
  default:
    if (const auto header = kp_decode::av1::parse_sequence_header(input)) {
      (void)kp_decode::av1::build_av1c(*header, input);
    }
    break;
  }
  return 0;
}
