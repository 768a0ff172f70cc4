#pragma once
// Buffers of one size and format handed out in turn, as the platform's capture and decode
// services fill a few surfaces again and again: a new buffer for each picture was zeroed and
// faulted in anew.

#include <CoreVideo/CoreVideo.h>

#include <cstddef>
#include <vector>

namespace macsim::cv {

class pixel_buffer_pool_t {
public:
  // capacity: how many buffers stay in the pool (a consumer's deepest queue and the one being
  // filled); past it, buffers are made and released as before.
  explicit pixel_buffer_pool_t(std::size_t capacity) : m_capacity{capacity} {}
  ~pixel_buffer_pool_t();
  pixel_buffer_pool_t(const pixel_buffer_pool_t&) = delete;
  pixel_buffer_pool_t& operator=(const pixel_buffer_pool_t&) = delete;

  // A buffer of the pool that nothing else holds any more, or a new one; the caller owns one
  // reference. A new size or format empties the pool first. Null when none can be made, with
  // CVPixelBufferCreate's status in *status when given.
  CVPixelBufferRef acquire(std::size_t width, std::size_t height, OSType format,
                           CVReturn* status = nullptr);

private:
  void clear();

  std::size_t m_capacity;
  std::vector<CVPixelBufferRef> m_buffers; // one reference each
};

} // namespace macsim::cv
