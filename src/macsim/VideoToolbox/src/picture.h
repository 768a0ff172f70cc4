#pragma once
// A decoded libavcodec picture repacked into a bi-planar Y'CbCr pixel buffer.

#include <CoreVideo/CoreVideo.h>
#include <CoreVideo/macsim_pixel_buffer_pool.h>

#include <cstdint>

struct AVFrame;

namespace macsim::vt {

// Whether the FourCC is one of the eight bi-planar Y'CbCr formats a decoder can deliver.
bool decodable_output(OSType format);

// A pixel buffer of the pool (release it) in the given format, or a status: the picture's
// chroma must match the format's; its depth is shifted to the format's when they differ.
CVReturn repack_picture(const AVFrame& frame, OSType format, cv::pixel_buffer_pool_t& pool,
                        CVPixelBufferRef* out);

} // namespace macsim::vt
