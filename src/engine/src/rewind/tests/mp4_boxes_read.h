#pragma once
// Reads boxes back out of written files, for checks of single fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rewind_test {

struct box_t {
  std::string type;
  std::size_t start = 0;    // of the header, in the file
  std::size_t content = 0;  // first byte after the header
  std::size_t end = 0;
};

// The boxes directly inside [from, to).
std::vector<box_t> boxes_in(std::span<const std::uint8_t> file, std::size_t from, std::size_t to);
// The first box along a path such as "moov/trak/mdia/minf/stbl/stsd/avc1/avcC"; `nth_trak`
// picks the track (0 for the first).
std::optional<box_t> find_box(std::span<const std::uint8_t> file, const std::string& path,
                              std::size_t nth_trak = 0);
// Every box of a path's last type under its parent.
std::vector<box_t> find_all(std::span<const std::uint8_t> file, const std::string& parent,
                            const std::string& type);

std::uint32_t be32(std::span<const std::uint8_t> file, std::size_t at);
std::uint64_t be64(std::span<const std::uint8_t> file, std::size_t at);

}  // namespace rewind_test
