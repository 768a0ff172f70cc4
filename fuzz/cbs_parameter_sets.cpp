// Parameter sets: any access unit either yields no set or sets that write out, read back
// and write out again to the same bytes; the colour rewrite of any input reads back; AV1
// headers and NAL escaping never fault. The first byte picks the codec.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cbs/av1.h"
#include "cbs/h264.h"
#include "cbs/h265.h"
#include "cbs/nal.h"
#include "cbs/rewrite.h"

namespace {

template <class Parse, class Write>
void check_round_trip(const cbs::bytes_t& written, Parse parse, Write write) {
  const auto units = cbs::split_annexb(written);
  if (units.size() != 1) {
    __builtin_trap();
  }
  const auto again = parse(units[0].bytes);
  if (!again || write(*again) != written) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) {
    return 0;
  }
  const std::span<const std::uint8_t> input{data + 1, size - 1};
  const cbs::colour_params_t params{1, true, 9, 16, 9};
  switch (data[0] % 4) {
  case 0:
    if (const auto au = cbs::h264::read_access_unit(input); au && au->active_sps) {
      check_round_trip(cbs::h264::write_sps(*au->active_sps), cbs::h264::parse_sps,
                       cbs::h264::write_sps);
      const auto r = cbs::rewrite_h264(input, params);
      check_round_trip(r.sps.corrected, cbs::h264::parse_sps, cbs::h264::write_sps);
    }
    break;
  case 1:
    if (const auto au = cbs::h265::read_access_unit(input); au && au->active_sps) {
      check_round_trip(cbs::h265::write_sps(*au->active_sps), cbs::h265::parse_sps,
                       cbs::h265::write_sps);
      if (au->active_vps) {
        check_round_trip(cbs::h265::write_vps(*au->active_vps), cbs::h265::parse_vps,
                         cbs::h265::write_vps);
      }
      const auto r = cbs::rewrite_h265(input, params);
      check_round_trip(r.sps.corrected, cbs::h265::parse_sps, cbs::h265::write_sps);
    }
    break;
  case 2:
    (void)cbs::av1::find_sequence_header(input);
    break;
  default:
    // A payload ends in its stop bit, never in a zero byte; only such payloads round-trip.
    if (!input.empty() && input.back() != 0 &&
        cbs::unescape(cbs::escape(input)) !=
            std::vector<std::uint8_t>(input.begin(), input.end())) {
      __builtin_trap();
    }
    break;
  }
  return 0;
}
