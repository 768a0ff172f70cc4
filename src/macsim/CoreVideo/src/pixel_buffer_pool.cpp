#include <CoreVideo/macsim_pixel_buffer_pool.h>

namespace macsim::cv {

pixel_buffer_pool_t::~pixel_buffer_pool_t() { clear(); }

void pixel_buffer_pool_t::clear() {
  for (CVPixelBufferRef buffer : m_buffers) {
    CVPixelBufferRelease(buffer);
  }
  m_buffers.clear();
}

CVPixelBufferRef pixel_buffer_pool_t::acquire(std::size_t width, std::size_t height, OSType format,
                                              CVReturn* status) {
  if (!m_buffers.empty() && (CVPixelBufferGetWidth(m_buffers.front()) != width ||
                             CVPixelBufferGetHeight(m_buffers.front()) != height ||
                             CVPixelBufferGetPixelFormatType(m_buffers.front()) != format)) {
    clear();
  }
  for (CVPixelBufferRef buffer : m_buffers) {
    // Only the pool's own reference left: no one else can take one again. The count is read
    // with acquire, pairing with the last other holder's release after its reads of the pixels
    // (an acquire load rather than a fence, which the race checker can follow).
    if (CFGetRetainCount(buffer) == 1) {
      if (status != nullptr) {
        *status = kCVReturnSuccess;
      }
      return CVPixelBufferRetain(buffer);
    }
  }
  CVPixelBufferRef buffer = nullptr;
  const CVReturn created = CVPixelBufferCreate(nullptr, width, height, format, nullptr, &buffer);
  if (status != nullptr) {
    *status = created;
  }
  if (created != kCVReturnSuccess) {
    return nullptr;
  }
  if (m_buffers.size() < m_capacity) {
    m_buffers.push_back(CVPixelBufferRetain(buffer));
  }
  return buffer;
}

} // namespace macsim::cv
