#include "kp_decode/color.h"

namespace kp_decode::color {

using kp_types::color::ColorSpace;
using kp_types::color::TransferCurve;

kp_types::color::VideoColor resolve(kp_types::media::VideoCodec codec,
                                    kp_types::color::VideoColor s, const BitstreamColor& b) {
  if (b.primaries) {
    switch (*b.primaries) {
    case 1:
      s.primaries = ColorSpace::Bt709;
      break;
    case 9:
      s.primaries = ColorSpace::Bt2020;
      break;
    case 5:
    case 6:
    case 7:
      s.primaries = ColorSpace::Bt601;
      break;
    default:
      break;
    }
  }
  if (b.transfer) {
    switch (*b.transfer) {
    case 16:
      s.transfer = TransferCurve::Pq;
      break;
    case 18:
      s.transfer = TransferCurve::Hlg;
      break;
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 13:
    case 14:
    case 15:
      s.transfer = TransferCurve::Sdr;
      break;
    default:
      break;
    }
  }
  if (b.matrix) {
    switch (*b.matrix) {
    case 1:
      s.matrix = ColorSpace::Bt709;
      break;
    case 5:
    case 6:
      s.matrix = ColorSpace::Bt601;
      break;
    case 9:
    case 10:
      s.matrix = ColorSpace::Bt2020;
      break;
    default:
      break;
    }
  }
  if (b.full_range && codec != kp_types::media::VideoCodec::Av1) {
    s.full_range = *b.full_range;
  }
  return s;
}

} // namespace kp_decode::color
