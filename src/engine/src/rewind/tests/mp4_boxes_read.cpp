#include "mp4_boxes_read.h"

#include <map>
#include <sstream>

namespace rewind_test {
namespace {

// Bytes between a box's header and its children, for the boxes that have both.
std::size_t child_skip(const std::string& type) {
  static const std::map<std::string, std::size_t> skips = {
      {"stsd", 8}, {"dref", 8}, {"avc1", 78}, {"mp4a", 28}};
  const auto found = skips.find(type);
  return found == skips.end() ? 0 : found->second;
}

}  // namespace

std::uint32_t be32(std::span<const std::uint8_t> file, std::size_t at) {
  return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
         (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
}

std::uint64_t be64(std::span<const std::uint8_t> file, std::size_t at) {
  return (std::uint64_t{be32(file, at)} << 32) | be32(file, at + 4);
}

std::vector<box_t> boxes_in(std::span<const std::uint8_t> file, std::size_t from, std::size_t to) {
  std::vector<box_t> boxes;
  std::size_t at = from;
  while (at + 8 <= to) {
    box_t box;
    box.start = at;
    std::uint64_t size = be32(file, at);
    box.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    box.content = at + 8;
    if (size == 1 && at + 16 <= to) {
      size = be64(file, at + 8);
      box.content = at + 16;
    }
    if (size < 8 || at + size > to) {
      break;
    }
    box.end = at + size;
    boxes.push_back(box);
    at = box.end;
  }
  return boxes;
}

std::optional<box_t> find_box(std::span<const std::uint8_t> file, const std::string& path,
                              std::size_t nth_trak) {
  std::istringstream steps(path);
  std::string step;
  std::size_t from = 0;
  std::size_t to = file.size();
  std::optional<box_t> found;
  while (std::getline(steps, step, '/')) {
    found.reset();
    std::size_t seen = 0;
    for (const auto& box : boxes_in(file, from, to)) {
      if (box.type == step && (step != "trak" || seen++ == nth_trak)) {
        found = box;
        break;
      }
    }
    if (!found) {
      return std::nullopt;
    }
    from = found->content + child_skip(step);
    to = found->end;
  }
  return found;
}

std::vector<box_t> find_all(std::span<const std::uint8_t> file, const std::string& parent,
                            const std::string& type) {
  std::size_t from = 0;
  std::size_t to = file.size();
  if (!parent.empty()) {
    const auto box = find_box(file, parent);
    if (!box) {
      return {};
    }
    from = box->content + child_skip(box->type);
    to = box->end;
  }
  std::vector<box_t> all;
  for (const auto& box : boxes_in(file, from, to)) {
    if (box.type == type) {
      all.push_back(box);
    }
  }
  return all;
}

}  // namespace rewind_test
