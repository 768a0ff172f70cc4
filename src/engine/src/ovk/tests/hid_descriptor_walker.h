#pragma once
// A small HID report descriptor walker for the tests: follows the global items that shape
// reports (Report Size, Report Count, Report ID, Push, Pop) and sums the bits that each
// Input, Output and Feature main item adds to its report.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace ovk::test {

enum class ReportType { input, output, feature };

struct ReportKey {
  ReportType type;
  std::uint8_t id;
  friend bool operator<(const ReportKey& a, const ReportKey& b) {
    return std::tie(a.type, a.id) < std::tie(b.type, b.id);
  }
  friend bool operator==(const ReportKey&, const ReportKey&) = default;
};

struct DescriptorLayout {
  // Bits of data per report, without the report-id byte.
  std::map<ReportKey, std::uint64_t> bits;
  // Reports in the order of their first main item.
  std::vector<ReportKey> order;
  int collection_depth = 0;
};

inline DescriptorLayout walk_descriptor(std::span<const std::uint8_t> d) {
  struct Globals {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint8_t id = 0;
  };
  DescriptorLayout layout;
  Globals g;
  std::vector<Globals> stack;
  std::size_t i = 0;
  while (i < d.size()) {
    const std::uint8_t prefix = d[i];
    if (prefix == 0xFE) { // long item: size byte, tag byte, data
      if (i + 2 >= d.size()) {
        throw std::runtime_error("truncated long item");
      }
      i += 3 + d[i + 1];
      continue;
    }
    static constexpr std::size_t sizes[] = {0, 1, 2, 4};
    const std::size_t n = sizes[prefix & 0x03];
    if (i + 1 + n > d.size()) {
      throw std::runtime_error("truncated item");
    }
    std::uint32_t data = 0;
    for (std::size_t k = 0; k < n; ++k) {
      data |= static_cast<std::uint32_t>(d[i + 1 + k]) << (8 * k);
    }
    const int type = (prefix >> 2) & 0x03;
    const int tag = prefix >> 4;
    if (type == 1) { // global
      switch (tag) {
      case 7:
        g.size = data;
        break;
      case 8:
        g.id = static_cast<std::uint8_t>(data);
        break;
      case 9:
        g.count = data;
        break;
      case 10:
        stack.push_back(g);
        break;
      case 11:
        if (stack.empty()) {
          throw std::runtime_error("pop without push");
        }
        g = stack.back();
        stack.pop_back();
        break;
      default:
        break;
      }
    } else if (type == 0) { // main
      if (tag == 8 || tag == 9 || tag == 11) {
        const ReportType rt = tag == 8   ? ReportType::input
                              : tag == 9 ? ReportType::output
                                         : ReportType::feature;
        const ReportKey key{rt, g.id};
        if (!layout.bits.contains(key)) {
          layout.order.push_back(key);
        }
        layout.bits[key] += static_cast<std::uint64_t>(g.size) * g.count;
      } else if (tag == 10) {
        ++layout.collection_depth;
      } else if (tag == 12) {
        --layout.collection_depth;
        if (layout.collection_depth < 0) {
          throw std::runtime_error("end collection without collection");
        }
      }
    }
    i += 1 + n;
  }
  return layout;
}

} // namespace ovk::test
