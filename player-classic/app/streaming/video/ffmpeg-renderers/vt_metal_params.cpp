#include "vt_metal_params.h"

#include <protocol/qb_protocol.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

uint16_t VTMetalParams::toHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const uint32_t sign = (bits >> 16) & 0x8000;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent >= 31) {
    return static_cast<uint16_t>(sign | 0x7C00);
  }
  if (exponent <= 0) {
    if (exponent < -10) {
      return static_cast<uint16_t>(sign);
    }
    mantissa |= 0x800000;
    const int shift = 14 - exponent;
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) {
      half++;
    }
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) {
    half++; // a carry into the exponent is still the right rounding
  }
  return static_cast<uint16_t>(sign | half);
}

float VTMetalParams::fromHalf(uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  }
  return (half & 0x8000) ? -value : value;
}

CscParams VTMetalParams::makeCscParams(int colorspace, bool fullRange, int bitDepth,
                                       const float chromaOffset[2], float bitnessScaleFactor) {
  const float maxValue = static_cast<float>((1 << bitDepth) - 1);
  const float step = static_cast<float>(1 << (bitDepth - 8));
  const float lumaOffset = fullRange ? 0.0f : 16.0f * step;
  const float chromaMid = static_cast<float>(1 << (bitDepth - 1));
  const float lumaScale = maxValue / ((fullRange ? maxValue : 235.0f * step) - lumaOffset);
  const float chromaScale = maxValue / ((fullRange ? maxValue : 240.0f * step) - lumaOffset);

  float cbToB, crToR, cbToG, crToG;
  switch (colorspace) {
  case 1: // Rec. 709
    cbToB = 1.8556f, crToR = 1.5748f, cbToG = -0.1873f, crToG = -0.4681f;
    break;
  case 2: // Rec. 2020
    cbToB = 1.8814f, crToR = 1.4746f, cbToG = -0.1646f, crToG = -0.5714f;
    break;
  default: // Rec. 601
    cbToB = 1.772f, crToR = 1.402f, cbToG = -0.3441f, crToG = -0.7141f;
    break;
  }

  // Rows by input (Y, Cb, Cr); stored as one column per output (R, G, B).
  const float rows[3][3] = {
      {lumaScale, lumaScale, lumaScale},
      {0.0f, cbToG * chromaScale, cbToB * chromaScale},
      {crToR * chromaScale, crToG * chromaScale, 0.0f},
  };
  CscParams params{};
  for (int output = 0; output < 3; output++) {
    for (int input = 0; input < 3; input++) {
      params.matrix[output][input] = toHalf(rows[input][output]);
    }
  }
  params.offsets[0] = toHalf(lumaOffset / maxValue);
  params.offsets[1] = toHalf(chromaMid / maxValue);
  params.offsets[2] = toHalf(chromaMid / maxValue);
  params.chromaOffset[0] = toHalf(chromaOffset[0]);
  params.chromaOffset[1] = toHalf(chromaOffset[1]);
  params.bitnessScaleFactor = toHalf(bitnessScaleFactor);
  return params;
}

void VTMetalParams::chromaOffsetOf(AVChromaLocation location, AVPixelFormat format, float out[2]) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  out[0] = 0.0f;
  out[1] = 0.0f;
  if (desc == nullptr) {
    return;
  }
  switch (location) {
  case AVCHROMA_LOC_CENTER:
    break;
  case AVCHROMA_LOC_TOPLEFT:
    out[0] = 0.5f, out[1] = 0.5f;
    break;
  case AVCHROMA_LOC_TOP:
    out[1] = 0.5f;
    break;
  case AVCHROMA_LOC_BOTTOMLEFT:
    out[0] = 0.5f, out[1] = -0.5f;
    break;
  case AVCHROMA_LOC_BOTTOM:
    out[1] = -0.5f;
    break;
  default: // left and unspecified
    out[0] = 0.5f;
    break;
  }
  if (desc->log2_chroma_w == 0) {
    out[0] = 0.0f;
  }
  if (desc->log2_chroma_h == 0) {
    out[1] = 0.0f;
  }
}

float VTMetalParams::bitnessScaleOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
    return 1.0f;
  }
  // Samples kept in the high bits (P010) already span the whole range.
  return std::ldexp(1.0f, 8 * desc->comp[0].step - desc->comp[0].depth - desc->comp[0].shift);
}

bool VTMetalParams::isPixelFormatSupported(bool hardwareDecoding, int videoFormat,
                                           AVPixelFormat format) {
  if (format == AV_PIX_FMT_VIDEOTOOLBOX) {
    return true;
  }
  if (hardwareDecoding) {
    return false;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr) {
    return false;
  }
  const int planes = av_pix_fmt_count_planes(format);
  const int depth = (videoFormat & VIDEO_FORMAT_MASK_10BIT) ? 10 : 8;
  const int shift = (videoFormat & VIDEO_FORMAT_MASK_YUV444) ? 0 : 1;
  return (planes == 2 || planes == 3) && desc->comp[0].depth == depth &&
         desc->log2_chroma_w == shift && desc->log2_chroma_h == shift;
}

SDL_Rect VTMetalParams::overlayRect(int type, int textureWidth, int textureHeight,
                                    int drawableHeight) {
  // The status overlay (type 1) sits at the bottom left, the others at the top left.
  return SDL_Rect{0, type == 1 ? drawableHeight - textureHeight : 0, textureWidth, textureHeight};
}

SDL_Rect VTMetalParams::paintedBounds(const SDL_Surface* surface) {
  if (surface == nullptr || surface->w <= 0 || surface->h <= 0) {
    return SDL_Rect{0, 0, 0, 0};
  }
  const SDL_PixelFormat* format = surface->format;
  if (format == nullptr || format->BytesPerPixel != 4 || format->Amask == 0) {
    return SDL_Rect{0, 0, surface->w, surface->h};
  }
  const uint32_t alpha = format->Amask;
  int left = surface->w;
  int right = -1;
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < surface->h; y++) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                                        static_cast<ptrdiff_t>(y) * surface->pitch);
    const auto painted = [&](int x) { return (row[x] & alpha) != 0; };
    bool rowPainted = false;
    // Only the columns outside the bounds so far can widen them; inside, one painted pixel
    // is enough to count the row.
    for (int x = 0; x < left; x++) {
      if (painted(x)) {
        left = x;
        rowPainted = true;
        break;
      }
    }
    if (right < 0 && !rowPainted) {
      continue;
    }
    for (int x = surface->w - 1; x > right; x--) {
      if (painted(x)) {
        right = x;
        rowPainted = true;
        break;
      }
    }
    for (int x = left; !rowPainted && x <= right; x++) {
      rowPainted = painted(x);
    }
    if (rowPainted) {
      if (top < 0) {
        top = y;
      }
      bottom = y;
    }
  }
  if (top < 0) {
    return SDL_Rect{0, 0, 0, 0};
  }
  return SDL_Rect{left, top, right - left + 1, bottom - top + 1};
}
