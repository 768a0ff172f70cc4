#include "render_support.h"

#include <CoreMedia/CFBoolean.h>

#include <protocol/qb_protocol.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace render_support {

namespace {

std::mutex g_LogLock;
std::vector<std::string> g_Log;

} // namespace

void captureLog(void*, int, SDL_LogPriority, const char* message) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  g_Log.emplace_back(message);
}

bool logHas(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  for (const std::string& line : g_Log) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void clearLog() {
  std::lock_guard<std::mutex> lock(g_LogLock);
  g_Log.clear();
}

FramePtr makeFrame() {
  return FramePtr(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
}

FramePtr decodeClip(const char* pixelFormat, int width, int height) {
  char path[] = "/tmp/tp_render_clip_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    return makeFrame();
  }
  close(fd);
  const std::string command = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") +
                              std::to_string(width) + "x" + std::to_string(height) +
                              " -frames:v 1 -c:v libx264 -qp 0 -pix_fmt " + pixelFormat +
                              " -f h264 " + path;
  const int status = std::system(command.c_str());
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::remove(path);
  FramePtr frame = makeFrame();
  if (status != 0 || bytes.empty()) {
    return frame;
  }

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, static_cast<int>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), packet->data);
  avcodec_send_packet(context, packet);
  avcodec_send_packet(context, nullptr);
  avcodec_receive_frame(context, frame.get());
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return frame;
}

FramePtr convert(const AVFrame* source, AVPixelFormat format, int width, int height) {
  FramePtr out = makeFrame();
  out->format = format;
  out->width = width;
  out->height = height;
  av_frame_get_buffer(out.get(), 0);
  SwsContext* sws =
      sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(source->format),
                     width, height, format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_scale(sws, source->data, source->linesize, 0, source->height, out->data, out->linesize);
  sws_freeContext(sws);
  av_frame_copy_props(out.get(), source);
  return out;
}

std::vector<uint32_t> screenshot(SDL_Window* window, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_GetWindowWMInfo(window, &info);
  Display* display = info.info.x11.display;
  XSync(display, False);
  XImage* image =
      XGetImage(display, info.info.x11.window, 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  std::vector<uint32_t> pixels;
  if (image == nullptr) {
    return pixels;
  }
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return pixels;
}

std::vector<uint32_t> screenshotX11(uint64_t window, int width, int height) {
  std::vector<uint32_t> pixels;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return pixels;
  }
  XImage* image = XGetImage(display, static_cast<Window>(window), 0, 0,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (image != nullptr) {
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return pixels;
}

double psnr(const std::vector<uint32_t>& shot, int shotWidth, const AVFrame* reference,
            const SDL_Rect& where) {
  double sum = 0;
  long count = 0;
  for (int y = 0; y < where.h; y++) {
    const uint8_t* row = reference->data[0] + static_cast<ptrdiff_t>(y) * reference->linesize[0];
    for (int x = 0; x < where.w; x++) {
      const uint32_t pixel = shot[static_cast<size_t>((where.y + y) * shotWidth + where.x + x)];
      const int got[3] = {int(pixel >> 16) & 0xFF, int(pixel >> 8) & 0xFF, int(pixel) & 0xFF};
      for (int c = 0; c < 3; c++) {
        const double d = got[c] - row[x * 3 + c];
        sum += d * d;
        count++;
      }
    }
  }
  const double mse = sum / static_cast<double>(count);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

SoftwareCases softwareCases(int width, int height) {
  SoftwareCases out{decodeClip("yuv420p", width, height), decodeClip("yuv444p", width, height),
                    decodeClip("yuv420p10le", width, height), {}};
  if (!out.yuv420 || !out.yuv444 || !out.yuv420p10 || out.yuv420->format != AV_PIX_FMT_YUV420P ||
      out.yuv444->format != AV_PIX_FMT_YUV444P || out.yuv420p10->format != AV_PIX_FMT_YUV420P10LE) {
    return out;
  }
  for (AVFrame* f : {out.yuv420.get(), out.yuv444.get(), out.yuv420p10.get()}) {
    f->color_range = AVCOL_RANGE_MPEG;
    f->colorspace = AVCOL_SPC_SMPTE170M;
  }
  out.cases = {
      {VIDEO_FORMAT_H264, out.yuv420.get(), AV_PIX_FMT_YUV420P},
      {VIDEO_FORMAT_H264, out.yuv420.get(), AV_PIX_FMT_NV12},
      // V before U: drawn with the chroma read the other way round it would fail the bound.
      {VIDEO_FORMAT_H264, out.yuv420.get(), AV_PIX_FMT_NV21},
      {VIDEO_FORMAT_H264_HIGH8_444, out.yuv444.get(), AV_PIX_FMT_YUV444P},
      {VIDEO_FORMAT_H265_MAIN10, out.yuv420p10.get(), AV_PIX_FMT_YUV420P10LE},
      {VIDEO_FORMAT_H265_MAIN10, out.yuv420p10.get(), AV_PIX_FMT_P010LE},
  };
  return out;
}

FramePtr rampPicture(AVPixelFormat format, int width, int height) {
  FramePtr frame = makeFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->colorspace = AVCOL_SPC_SMPTE170M;
  av_frame_get_buffer(frame.get(), 0);
  const bool tenBit = format == AV_PIX_FMT_YUV420P10LE;
  const auto put = [&](int plane, int x, int y, double value) {
    uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
    if (tenBit) {
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(std::lround(value * 4));
    } else {
      row[x] = static_cast<uint8_t>(std::lround(value));
    }
  };
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      put(0, x, y, 16 + 219.0 * (x + y) / (width + height));
    }
  }
  for (int y = 0; y < (height + 1) / 2; y++) {
    for (int x = 0; x < (width + 1) / 2; x++) {
      put(1, x, y, 40 + 176.0 * x / (width / 2));
      put(2, x, y, 216 - 176.0 * y / (height / 2));
    }
  }
  return frame;
}

FramePtr videoToolboxFrame(const AVFrame* source, OSType type, CFDictionaryRef attributes) {
  CVPixelBufferRef buffer = nullptr;
  FramePtr frame = makeFrame();
  if (CVPixelBufferCreate(nullptr, static_cast<size_t>(source->width),
                          static_cast<size_t>(source->height), type, attributes,
                          &buffer) != kCVReturnSuccess) {
    return frame;
  }
  const bool tenBit = type == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
                      type == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
  if (type != kCVPixelFormatType_32BGRA) {
    FramePtr planes = convert(source, tenBit ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12, source->width,
                              source->height);
    for (size_t plane = 0; plane < 2; plane++) {
      auto* to = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
      const size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(buffer, plane);
      const size_t bytes = CVPixelBufferGetWidthOfPlane(buffer, plane) * (plane + 1) * (tenBit ? 2 : 1);
      for (size_t y = 0; y < CVPixelBufferGetHeightOfPlane(buffer, plane); y++) {
        std::memcpy(to + y * pitch, planes->data[plane] + y * static_cast<size_t>(planes->linesize[plane]),
                    bytes);
      }
    }
  }
  CVBufferSetAttachment(buffer, kCVImageBufferYCbCrMatrixKey,
                        source->colorspace == AVCOL_SPC_BT709   ? kCVImageBufferYCbCrMatrix_ITU_R_709_2
                        : source->colorspace == AVCOL_SPC_BT2020_NCL ? kCVImageBufferYCbCrMatrix_ITU_R_2020
                                                                     : kCVImageBufferYCbCrMatrix_ITU_R_601_4,
                        kCVAttachmentMode_ShouldPropagate);
  frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
  frame->width = source->width;
  frame->height = source->height;
  frame->color_range = source->color_range;
  frame->colorspace = source->colorspace;
  frame->color_primaries = source->color_primaries;
  frame->color_trc = source->color_trc;
  frame->chroma_location = source->chroma_location;
  frame->data[3] = reinterpret_cast<uint8_t*>(buffer);
  frame->buf[0] = av_buffer_create(
      reinterpret_cast<uint8_t*>(buffer), 0,
      [](void*, uint8_t* data) { CVPixelBufferRelease(reinterpret_cast<CVPixelBufferRef>(data)); },
      nullptr, 0);
  return frame;
}

CFDictionaryRef createNotMetalAttributes() {
  const void* keys[] = {kCVPixelBufferMetalCompatibilityKey};
  const void* values[] = {kCFBooleanFalse};
  return CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                            &kCFTypeDictionaryValueCallBacks);
}

} // namespace render_support
