#pragma once
// Scales and converts the BGRA pictures of the X server or the synthetic display into pixel
// buffers of the format a stream is configured for, as the platform's capture service hands
// them over already converted.

#include <CoreVideo/CoreVideo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_source.h"

struct SwsContext;

namespace macsim::sck {

class converter_t {
public:
  converter_t() = default;
  ~converter_t();
  converter_t(const converter_t&) = delete;
  converter_t& operator=(const converter_t&) = delete;

  // A new buffer of the given size and format with the picture in it (YCbCr by the matrix),
  // or null for a format this desktop cannot give.
  CVPixelBufferRef convert(const bgra_view_t& view, std::size_t width, std::size_t height,
                           OSType format, CFStringRef matrix);

private:
  // A buffer of the pool that nothing else holds any more, or a new one (kept in the pool while
  // it has room); null when none can be made.
  CVPixelBufferRef acquire(std::size_t width, std::size_t height, OSType format);

  // The buffers of the current size and format, one reference each, as the platform's service
  // fills a few surfaces in turn: a new buffer each picture was zeroed and faulted in anew.
  std::vector<CVPixelBufferRef> m_pool;
  SwsContext* m_context = nullptr; // reused while size and format stay
  std::vector<std::uint8_t> m_scaled; // a scaled BGRA picture on its way to YCbCr
  std::vector<std::uint8_t> m_chroma; // the planar Cb and Cr of a full-range BT.601 picture
};

} // namespace macsim::sck
