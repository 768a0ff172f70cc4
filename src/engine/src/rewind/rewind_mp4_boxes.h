#pragma once
// The byte writer under the MP4 writer: big-endian appends and boxes whose sizes are stored
// once their content is written.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rewind_mp4 {

class writer_t {
public:
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value);
  void u24(std::uint32_t value);
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  void zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void append(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // Four characters; a shorter text is padded with spaces.
  void fourcc(std::string_view code);

  // Starts a box and returns where it starts; end_box stores its size there.
  std::size_t begin_box(std::string_view type);
  std::size_t begin_full_box(std::string_view type, std::uint8_t version, std::uint32_t flags);
  void end_box(std::size_t start);

  // Stores over bytes already written (placeholders).
  void patch_u32(std::size_t at, std::uint32_t value);
  void patch_u64(std::size_t at, std::uint64_t value);

private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace rewind_mp4

