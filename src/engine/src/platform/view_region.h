#pragma once
// A consumer's view of its captured picture: the region it asks to see and, written back
// by capture, the region in force. All fields under the mutex.

#include <cstdint>
#include <mutex>
#include <optional>

namespace platf {

// A rectangle in fractions of the picture; the whole picture is (0, 0, 1, 1).
struct norm_rect_t {
  double x = 0.0;
  double y = 0.0;
  double width = 1.0;
  double height = 1.0;

  bool operator==(const norm_rect_t&) const = default;
};

struct view_region_t {
  std::mutex mutex;
  norm_rect_t requested;
  std::int32_t request_version = 0;
  norm_rect_t applied;
  std::int32_t applied_version = 0;
  std::int32_t source_width = 0;
  std::int32_t source_height = 0;
  std::uint64_t applied_changes = 0;
};

// A region a viewer asked for, made one the picture can show: at least an eighth of each
// side, kept centred where it shrinks or grows, and inside the picture. Nothing for a size
// that is not positive or a value that is not finite.
std::optional<norm_rect_t> sanitize_region(double x, double y, double width, double height);

} // namespace platf
