#include "kp_decode/annexb.h"

#include <algorithm>

#include "kp_decode/h264_bitstream.h"

namespace kp_decode::annexb {

namespace {
void append_length_prefixed(Bytes& out, std::span<const std::uint8_t> unit) {
  const auto n = static_cast<std::uint32_t>(unit.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), unit.begin(), unit.end());
}

// Index of the byte after the next 00 00 01 at or after from, or size when there is none;
// code_at receives where the start code begins.
std::size_t next_start(std::span<const std::uint8_t> data, std::size_t from, std::size_t& code_at) {
  for (std::size_t i = from; i + 2 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      code_at = i;
      return i + 3;
    }
  }
  code_at = data.size();
  return data.size();
}
} // namespace

std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> data) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t code_at = 0;
  std::size_t begin = next_start(data, 0, code_at);
  while (begin < data.size()) {
    std::size_t next_code = 0;
    const std::size_t next = next_start(data, begin, next_code);
    std::size_t end = next_code;
    while (end > begin && data[end - 1] == 0) {
      --end;
    }
    if (end > begin) {
      units.push_back(data.subspan(begin, end - begin));
    }
    begin = next;
  }
  return units;
}

void push_unique(std::vector<Bytes>& list, std::span<const std::uint8_t> unit) {
  const bool present = std::any_of(list.begin(), list.end(), [&](const Bytes& entry) {
    return std::equal(entry.begin(), entry.end(), unit.begin(), unit.end());
  });
  if (!present) {
    list.emplace_back(unit.begin(), unit.end());
  }
}

PreparedUnit prepare(kp_types::media::VideoCodec codec, std::span<const std::uint8_t> data,
                     bool rewrite_sps) {
  PreparedUnit prepared;
  prepared.data.reserve(data.size() + 16);
  for (const auto unit : nal_units(data)) {
    if (codec == kp_types::media::VideoCodec::H264) {
      const int type = unit[0] & 0x1F;
      if (type >= 1 && type <= 5) {
        append_length_prefixed(prepared.data, unit);
      } else if (type == 7) {
        if (!rewrite_sps) {
          push_unique(prepared.sets.sps, unit);
          continue;
        }
        Bytes with_code{0, 0, 0, 1};
        with_code.insert(with_code.end(), unit.begin(), unit.end());
        const Bytes fixed = h264_bitstream::fixup_sps(with_code);
        push_unique(prepared.sets.sps, std::span{fixed}.subspan(4));
      } else if (type == 8) {
        push_unique(prepared.sets.pps, unit);
      }
    } else {
      const int type = (unit[0] >> 1) & 0x3F;
      if (type == 32) {
        push_unique(prepared.sets.vps, unit);
      } else if (type == 33) {
        push_unique(prepared.sets.sps, unit);
      } else if (type == 34) {
        push_unique(prepared.sets.pps, unit);
      } else if (type <= 31) {
        append_length_prefixed(prepared.data, unit);
      }
    }
  }
  return prepared;
}

} // namespace kp_decode::annexb
