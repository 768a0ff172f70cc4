#include "cbs/nal.h"

namespace cbs {

std::vector<nal_view_t> split_annexb(std::span<const std::uint8_t> stream) {
  std::vector<nal_view_t> units;
  const std::size_t n = stream.size();

  // Positions just after each 00 00 01, and where that start code began (a leading
  // zero byte makes it a four-byte code).
  auto next_start = [&](std::size_t from, std::size_t& code_at) -> std::size_t {
    for (std::size_t i = from; i + 2 < n; ++i) {
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
        code_at = (i > from && stream[i - 1] == 0) ? i - 1 : i;
        return i + 3;
      }
    }
    code_at = n;
    return n;
  };

  std::size_t code_at = 0;
  std::size_t begin = next_start(0, code_at);
  while (begin < n) {
    const std::size_t unit_code = code_at;
    std::size_t next_code = n;
    const std::size_t next = next_start(begin, next_code);
    std::size_t end = next_code;
    while (end > begin && stream[end - 1] == 0) {
      --end;
    }
    if (end > begin) {
      units.push_back({stream.subspan(begin, end - begin), unit_code, end - unit_code});
    }
    begin = next;
    code_at = next_code;
  }
  return units;
}

bytes_t unescape(std::span<const std::uint8_t> escaped) {
  bytes_t out;
  out.reserve(escaped.size());
  int zeros = 0;
  for (const auto byte : escaped) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

bytes_t escape(std::span<const std::uint8_t> rbsp) {
  bytes_t out;
  out.reserve(rbsp.size() + rbsp.size() / 64 + 4);
  int zeros = 0;
  for (const auto byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (!out.empty() && out.back() == 0) {
    out.push_back(3);
  }
  return out;
}

bytes_t annexb_unit(std::span<const std::uint8_t> header, std::span<const std::uint8_t> rbsp) {
  // Emulation prevention starts after the header, as readers undo it (the header of a
  // valid unit holds no zero byte anyway).
  bytes_t escaped = escape(rbsp);
  bytes_t out{0, 0, 0, 1};
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), escaped.begin(), escaped.end());
  return out;
}

} // namespace cbs
