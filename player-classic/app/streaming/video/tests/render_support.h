#pragma once
// What the renderer tests share: frames decoded with libavcodec from clips that the ffmpeg
// program makes, swscale conversions as the reference picture, and the window's pixels as the
// X server holds them.

#include <CoreVideo/CoreVideo.h>
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace render_support {

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// The renderers' test picture and the window they draw it into.
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;
// The letterboxed picture in the window.
constexpr SDL_Rect kPicture{80, 0, 480, 360};

// SDL's log lines, kept while captureLog is SDL's log output function.
void captureLog(void*, int, SDL_LogPriority, const char* message);
bool logHas(const std::string& text);
void clearLog();

FramePtr makeFrame();
// One frame of the test pattern at the size, encoded losslessly in the pixel format.
FramePtr decodeClip(const char* pixelFormat, int width, int height);
FramePtr convert(const AVFrame* source, AVPixelFormat format, int width, int height);
// The window's pixels, 0xRRGGBB, row by row; empty when the server gave none.
std::vector<uint32_t> screenshot(SDL_Window* window, int width, int height);
// The same for an X window by its id, read through a connection of its own.
std::vector<uint32_t> screenshotX11(uint64_t window, int width, int height);
// PSNR of the shot's rectangle against an RGB24 reference of the rectangle's size.
double psnr(const std::vector<uint32_t>& shot, int shotWidth, const AVFrame* reference,
            const SDL_Rect& where);

// The software layouts every renderer draws: the limited-range Rec. 601 test pictures in 4:2:0,
// 4:4:4 and 10-bit 4:2:0, and the six layouts made from them (planar, both bi-planar chroma
// orders, 4:4:4, planar 10-bit and P010 with ten bits in the high bits of each sample).
struct SoftwareCase {
  int videoFormat;
  const AVFrame* source;
  AVPixelFormat format;
};
struct SoftwareCases {
  FramePtr yuv420, yuv444, yuv420p10;
  std::vector<SoftwareCase> cases; // empty when a clip did not decode as its format
};
SoftwareCases softwareCases(int width, int height);

// Smooth ramps in all three planes, limited-range Rec. 601, in AV_PIX_FMT_YUV420P or
// AV_PIX_FMT_YUV420P10LE: subsampled and scaled it loses little, so a renderer that draws it
// right comes close to swscale's conversion of it.
FramePtr rampPicture(AVPixelFormat format, int width, int height);
// A VideoToolbox frame as FFmpeg's decoder gives one out: format AV_PIX_FMT_VIDEOTOOLBOX, its
// colour fields the source's, data[3] a pixel buffer of the type (made with the attributes)
// holding the source in the buffer's layout, with the YCbCr matrix attached as the decoder
// attaches it. A BGRA buffer is left black. The frame holds the buffer's one reference.
FramePtr videoToolboxFrame(const AVFrame* source, OSType type, CFDictionaryRef attributes = nullptr);
// Pixel buffer attributes of a buffer that cannot become a Metal texture (the caller releases
// them).
CFDictionaryRef createNotMetalAttributes();

} // namespace render_support
