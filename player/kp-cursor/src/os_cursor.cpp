#include "kp_cursor/os_cursor.h"

#include <cstring>

namespace kestrove_player::input::os_cursor {

void Os::set(std::shared_ptr<NSCursor> cursor) {
  if (cursor) {
    rects_disabled_ = true;
    cursor->set();
    current_ = std::move(cursor);
    return;
  }
  if (auto arrow = NSCursor::arrowCursor()) arrow->set();
  current_.reset();
  rects_disabled_ = false;
}

std::shared_ptr<NSBitmapImageRep> representation(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                 std::uint32_t height, NSSize points) {
  const std::size_t size = std::size_t{width} * height * 4;
  if (width == 0 || height == 0 || rgba.size() < size) return nullptr;
  auto rep = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, width, height, 8, 4, true, false,
                                                        NSDeviceRGBColorSpace, NSBitmapFormatAlphaNonpremultiplied,
                                                        4 * std::int64_t{width}, 32);
  if (!rep) return nullptr;
  std::memcpy(rep->bitmapData(), rgba.data(), size);
  rep->setSize(points);
  return rep;
}

} // namespace kestrove_player::input::os_cursor
