#pragma once
// Scales and converts the BGRA pictures of the X server or the synthetic display into pixel
// buffers of the format a stream is configured for, as the platform's capture service hands
// them over already converted.

#include <CoreVideo/CoreVideo.h>
#include <CoreVideo/macsim_pixel_buffer_pool.h>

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
  // As many as a stream's deepest queue, and the one being filled.
  cv::pixel_buffer_pool_t m_pool{9};
  SwsContext* m_context = nullptr; // reused while size and format stay
  std::vector<std::uint8_t> m_scaled; // a scaled BGRA picture on its way to YCbCr
  std::vector<std::uint8_t> m_chroma; // the planar Cb and Cr of a full-range BT.601 picture
};

} // namespace macsim::sck
