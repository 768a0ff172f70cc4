#include "picture.h"

#include <VideoToolbox/VideoToolbox.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace macsim::vt {

namespace {

struct layout_t {
  bool yuv444;
  bool ten_bit;
};

bool layout_of(OSType format, layout_t& out) {
  switch (format) {
  case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
    out = {false, false};
    return true;
  case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
    out = {false, true};
    return true;
  case kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarFullRange:
    out = {true, false};
    return true;
  case kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarFullRange:
    out = {true, true};
    return true;
  default:
    return false;
  }
}

// One sample of a planar source at (x, y) scaled to the output depth: 8 bits, or 10 bits
// placed in the top of 16.
struct source_plane_t {
  const std::uint8_t* data;
  int stride;
  int depth;
  std::uint16_t at(int x, int y) const {
    const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    if (depth > 8) {
      std::uint16_t v = 0;
      std::memcpy(&v, row + 2 * x, 2);
      return v;
    }
    return row[x];
  }
};

std::uint16_t convert(std::uint16_t v, int from_depth, bool ten_bit) {
  if (ten_bit) {
    const int shift = 10 - from_depth;
    const std::uint16_t ten = static_cast<std::uint16_t>(shift >= 0 ? v << shift : v >> -shift);
    return static_cast<std::uint16_t>(ten << 6);
  }
  const int shift = from_depth - 8;
  return static_cast<std::uint16_t>(shift >= 0 ? v >> shift : v << -shift);
}

void store(std::uint8_t* row, int index, std::uint16_t v, bool ten_bit) {
  if (ten_bit) {
    row[2 * index] = static_cast<std::uint8_t>(v & 0xFF);
    row[2 * index + 1] = static_cast<std::uint8_t>(v >> 8);
  } else {
    row[index] = static_cast<std::uint8_t>(v);
  }
}

CFStringRef chroma_location_tag(int location) {
  switch (location) {
  case AVCHROMA_LOC_LEFT:
    return kCVImageBufferChromaLocation_Left;
  case AVCHROMA_LOC_CENTER:
    return kCVImageBufferChromaLocation_Center;
  case AVCHROMA_LOC_TOPLEFT:
    return kCVImageBufferChromaLocation_TopLeft;
  case AVCHROMA_LOC_TOP:
    return kCVImageBufferChromaLocation_Top;
  case AVCHROMA_LOC_BOTTOMLEFT:
    return kCVImageBufferChromaLocation_BottomLeft;
  case AVCHROMA_LOC_BOTTOM:
    return kCVImageBufferChromaLocation_Bottom;
  default:
    return nullptr;
  }
}

} // namespace

bool decodable_output(OSType format) {
  layout_t layout{};
  return layout_of(format, layout);
}

CVReturn repack_picture(const AVFrame& frame, OSType format, cv::pixel_buffer_pool_t& pool,
                        CVPixelBufferRef* out) {
  *out = nullptr;
  layout_t layout{};
  if (!layout_of(format, layout)) {
    return kCVReturnInvalidPixelFormat;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (desc == nullptr || desc->nb_components != 3 || (desc->flags & AV_PIX_FMT_FLAG_RGB) ||
      !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_BE)) {
    return kCVReturnInvalidPixelFormat;
  }
  const bool source444 = desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0;
  const bool source420 = desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1;
  if ((layout.yuv444 && !source444) || (!layout.yuv444 && !source420)) {
    return kCVReturnInvalidPixelFormat;
  }
  const int depth = desc->comp[0].depth;
  if (frame.width <= 0 || frame.height <= 0) {
    return kCVReturnInvalidSize;
  }
  CVReturn created = kCVReturnSuccess;
  CVPixelBufferRef buffer =
      pool.acquire(static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.height),
                   format, &created);
  if (buffer == nullptr) {
    return created;
  }
  const source_plane_t y{frame.data[0], frame.linesize[0], depth};
  const source_plane_t cb{frame.data[1], frame.linesize[1], depth};
  const source_plane_t cr{frame.data[2], frame.linesize[2], depth};

  auto* luma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  const std::size_t luma_pitch = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
  for (int row = 0; row < frame.height; ++row) {
    std::uint8_t* dst = luma + static_cast<std::size_t>(row) * luma_pitch;
    if (!layout.ten_bit && depth == 8) {
      std::memcpy(dst, y.data + static_cast<std::ptrdiff_t>(row) * y.stride,
                  static_cast<std::size_t>(frame.width));
      continue;
    }
    for (int x = 0; x < frame.width; ++x) {
      store(dst, x, convert(y.at(x, row), depth, layout.ten_bit), layout.ten_bit);
    }
  }
  auto* chroma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  const std::size_t chroma_pitch = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
  const int chroma_w = static_cast<int>(CVPixelBufferGetWidthOfPlane(buffer, 1));
  const int chroma_h = static_cast<int>(CVPixelBufferGetHeightOfPlane(buffer, 1));
  for (int row = 0; row < chroma_h; ++row) {
    std::uint8_t* dst = chroma + static_cast<std::size_t>(row) * chroma_pitch;
    if (!layout.ten_bit && depth == 8) {
      // The common case, kept to a plain interleave the compiler can vectorise.
      const std::uint8_t* u = cb.data + static_cast<std::ptrdiff_t>(row) * cb.stride;
      const std::uint8_t* v = cr.data + static_cast<std::ptrdiff_t>(row) * cr.stride;
      for (int x = 0; x < chroma_w; ++x) {
        dst[2 * x] = u[x];
        dst[2 * x + 1] = v[x];
      }
      continue;
    }
    for (int x = 0; x < chroma_w; ++x) {
      store(dst, 2 * x, convert(cb.at(x, row), depth, layout.ten_bit), layout.ten_bit);
      store(dst, 2 * x + 1, convert(cr.at(x, row), depth, layout.ten_bit), layout.ten_bit);
    }
  }
  // Unsignalled 4:2:0 siting is the codecs' default: co-sited horizontally, centred vertically.
  CFStringRef tag = chroma_location_tag(frame.chroma_location);
  if (tag == nullptr && !layout.yuv444) {
    tag = kCVImageBufferChromaLocation_Left;
  }
  if (tag != nullptr) {
    CVBufferSetAttachment(buffer, kCVImageBufferChromaLocationTopFieldKey, tag,
                          kCVAttachmentMode_ShouldPropagate);
    CVBufferSetAttachment(buffer, kCVImageBufferChromaLocationBottomFieldKey, tag,
                          kCVAttachmentMode_ShouldPropagate);
  } else {
    // A buffer used before keeps what was set on it.
    CVBufferRemoveAttachment(buffer, kCVImageBufferChromaLocationTopFieldKey);
    CVBufferRemoveAttachment(buffer, kCVImageBufferChromaLocationBottomFieldKey);
  }
  *out = buffer;
  return kCVReturnSuccess;
}

} // namespace macsim::vt
