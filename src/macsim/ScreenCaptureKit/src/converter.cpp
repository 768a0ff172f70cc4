#include "converter.h"

#include "bgra_nv12.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

namespace macsim::sck {
namespace {

int swsColorspace(CFStringRef matrix) {
  if (matrix == kCVImageBufferYCbCrMatrix_ITU_R_601_4) {
    return SWS_CS_ITU601;
  }
  if (matrix == kCVImageBufferYCbCrMatrix_ITU_R_2020) {
    return SWS_CS_BT2020;
  }
  return SWS_CS_ITU709;
}

} // namespace

converter_t::~converter_t() { sws_freeContext(m_context); }

CVPixelBufferRef converter_t::convert(const bgra_view_t& view, std::size_t width,
                                      std::size_t height, OSType format, CFStringRef matrix) {
  // This desktop has no 10-bit packed RGB buffers; such a request is served in BGRA.
  if (format == macsim_fourcc("l10r")) {
    format = kCVPixelFormatType_32BGRA;
  }
  AVPixelFormat target = AV_PIX_FMT_BGRA;
  bool yuv = true;
  bool full_range = false;
  if (format == kCVPixelFormatType_32BGRA) {
    yuv = false;
  } else if (format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
    target = AV_PIX_FMT_NV12;
  } else if (format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
    target = AV_PIX_FMT_NV12;
    full_range = true;
  } else if (format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange) {
    target = AV_PIX_FMT_P010LE;
  } else {
    return nullptr;
  }
  CVPixelBufferRef buffer = m_pool.acquire(width, height, format);
  if (buffer == nullptr) {
    return nullptr;
  }
  std::uint8_t* planes[2] = {};
  int strides[2] = {};
  const std::size_t plane_count = yuv ? 2 : 1;
  for (std::size_t i = 0; i < plane_count; ++i) {
    planes[i] = static_cast<std::uint8_t*>(yuv ? CVPixelBufferGetBaseAddressOfPlane(buffer, i)
                                               : CVPixelBufferGetBaseAddress(buffer));
    strides[i] = static_cast<int>(yuv ? CVPixelBufferGetBytesPerRowOfPlane(buffer, i)
                                      : CVPixelBufferGetBytesPerRow(buffer));
  }
  // Scaling first, in BGRA, with libyuv's vector code: five times as fast as swscale's scaling
  // conversion.
  bgra_view_t picture = view;
  if (static_cast<std::size_t>(view.width) != width || static_cast<std::size_t>(view.height) != height) {
    const int scaled_width = static_cast<int>(width);
    const int scaled_height = static_cast<int>(height);
    std::uint8_t* into = yuv ? nullptr : planes[0];
    int into_stride = strides[0];
    if (yuv) {
      m_scaled.resize(width * height * 4);
      into = m_scaled.data();
      into_stride = scaled_width * 4;
    }
    libyuv::ARGBScale(view.data, view.stride, view.width, view.height, into, into_stride,
                      scaled_width, scaled_height, libyuv::kFilterBilinear);
    if (!yuv) {
      return buffer;
    }
    picture = {into, scaled_width, scaled_height, into_stride};
  }
  // BT.601 into 8-bit 4:2:0, the common case of a stream, is ten times as fast with libyuv as
  // through swscale, which has no direct path for it.
  if (target == AV_PIX_FMT_NV12 && matrix == kCVImageBufferYCbCrMatrix_ITU_R_601_4) {
    if (!full_range) {
      libyuv::ARGBToNV12(picture.data, picture.stride, planes[0], strides[0], planes[1], strides[1],
                         picture.width, picture.height);
      return buffer;
    }
    const int chroma_width = (picture.width + 1) / 2;
    const int chroma_height = (picture.height + 1) / 2;
    const std::size_t chroma_size = static_cast<std::size_t>(chroma_width) * chroma_height;
    m_chroma.resize(2 * chroma_size);
    std::uint8_t* cb = m_chroma.data();
    std::uint8_t* cr = cb + chroma_size;
    libyuv::ARGBToJ420(picture.data, picture.stride, planes[0], strides[0], cb, chroma_width, cr,
                       chroma_width, picture.width, picture.height);
    libyuv::MergeUVPlane(cb, chroma_width, cr, chroma_width, planes[1], strides[1], chroma_width,
                         chroma_height);
    return buffer;
  }
  // BT.709 and BT.2020 into 8-bit 4:2:0: our own fixed-point rows, four times as fast as
  // swscale's path.
  if (target == AV_PIX_FMT_NV12) {
    const bool bt2020 = matrix == kCVImageBufferYCbCrMatrix_ITU_R_2020;
    const nv12_coefficients_t k = bt2020 ? nv12_coefficients(0.2627, 0.0593, full_range)
                                         : nv12_coefficients(0.2126, 0.0722, full_range);
    bgra_to_nv12(picture.data, picture.stride, picture.width, picture.height, planes[0], strides[0],
                 planes[1], strides[1], k);
    return buffer;
  }
  // The 10-bit layout, through swscale. Chroma from every column: from every other one swscale
  // leaves the last block of an odd width half its colour (and takes longer).
  m_context = sws_getCachedContext(m_context, picture.width, picture.height, AV_PIX_FMT_BGRA,
                                   picture.width, picture.height, target,
                                   SWS_POINT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (m_context == nullptr) {
    CVPixelBufferRelease(buffer);
    return nullptr;
  }
  if (yuv) {
    sws_setColorspaceDetails(m_context, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(swsColorspace(matrix)), full_range ? 1 : 0, 0,
                             1 << 16, 1 << 16);
  }
  const std::uint8_t* source[1] = {picture.data};
  const int source_stride[1] = {picture.stride};
  sws_scale(m_context, source, source_stride, 0, picture.height, planes, strides);
  return buffer;
}

} // namespace macsim::sck
