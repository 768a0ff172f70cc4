#pragma once
// The CPU side of the Metal renderer's drawing: the 40-byte colour-conversion block its
// fragment shaders read, the chroma sample offset, the sample scale of software planes, which
// formats it takes, where overlays go and what of an overlay is painted.

#include <SDL.h>

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// Half-precision layout shared with the shaders: three matrix columns of four halves (the
// fourth pads), offsets (three halves and a pad), chroma offset, bitness scale, a pad.
struct CscParams {
  uint16_t matrix[3][4];
  uint16_t offsets[4];
  uint16_t chromaOffset[2];
  uint16_t bitnessScaleFactor;
  uint16_t padding;
};
static_assert(sizeof(CscParams) == 40, "the shaders read 40 bytes");

class VTMetalParams {
public:
  // IEEE half from single precision, rounded to nearest even.
  static uint16_t toHalf(float value);
  static float fromHalf(uint16_t half);

  // The matrix (columns per output R, G, B) and offsets for a colour space (0, 1, 2), range and
  // luma bit depth; chroma offset and scale filled from the arguments.
  static CscParams makeCscParams(int colorspace, bool fullRange, int bitDepth,
                                 const float chromaOffset[2], float bitnessScaleFactor);
  // The chroma sample position relative to luma for a chroma location and format.
  static void chromaOffsetOf(AVChromaLocation location, AVPixelFormat format, float out[2]);
  // 2^(8 × bytes per sample − depth − shift) of the first component: 64 for 10-bit planes kept
  // in the low bits, 1 for 8-bit ones and for P010.
  static float bitnessScaleOf(AVPixelFormat format);
  // Formats the renderer draws: VideoToolbox frames always; software frames only when not
  // decoding in hardware, with two or three planes of the stream's depth and subsampling.
  static bool isPixelFormatSupported(bool hardwareDecoding, int videoFormat, AVPixelFormat format);
  // Where an overlay picture goes on the drawable (screen coordinates, y downwards).
  static SDL_Rect overlayRect(int type, int textureWidth, int textureHeight, int drawableHeight);
  // The smallest rectangle holding every pixel of a 32-bit picture that is not fully
  // transparent (empty when none is); the whole picture when it has no alpha channel.
  static SDL_Rect paintedBounds(const SDL_Surface* surface);
};
