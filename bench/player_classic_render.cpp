// The classic player's SDL and Vulkan renderers: presenting one 1920x1080 4:2:0 frame
// (upload, letterbox, overlays, present) on the X display in $DISPLAY, beside a plain copy of
// the same frame's planes, the memory floor of any upload. It uses $DISPLAY, or starts a
// private Xvfb when none is set; the Vulkan case takes the software driver with
// PLVK_ALLOW_SOFTWARE=1.
// The default renderer, Metal on the Metal and QuartzCore stand-ins, is measured as a stream
// pays for it: libavcodec decoding each frame of a 1080p H.264 stream and the renderer drawing
// and presenting it in a window made as the session makes its own, beside bare libavcodec
// decoding the same frames with the same threads in the same run.
// The Metal renderer's present alone (one decoded frame drawn again and again: its render
// stage in a stream) stands beside the floor of the GL under the stand-ins doing what that
// present asks of it: the three planes uploaded, one conversion pass over the window, the
// swap, and the wait for all of it to complete.
// Ends with each renderer / the plane copy, decode plus Metal present / bare decode, and the
// Metal present alone / that floor.

#include "streamutils.h"
#include "streaming/video/ffmpeg-renderers/plvk.h"
#include "streaming/video/ffmpeg-renderers/sdlvid.h"
#include "streaming/video/ffmpeg-renderers/vt_metal.h"

#include <protocol/qb_protocol.h>

#include "path.h"
#include "streaming/video/ffmpeg-renderers/vt_metal_params.h"

#include <Metal/Metal.h>
#include <QuartzCore/QuartzCore.h>
#include <benchmark/benchmark.h>

#include "gl_floor.h"
#include "h264_stream.h"
#include "median_reporter.h"
#include "private_display.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

AVFrame* makeFrame() {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  // A gradient, so nothing downstream can shortcut a flat picture.
  for (int plane = 0; plane < 3; plane++) {
    const int rows = plane == 0 ? kHeight : kHeight / 2;
    for (int y = 0; y < rows; y++) {
      std::memset(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane],
                  (y * 7 + plane * 50) & 0xFF, static_cast<size_t>(frame->linesize[plane]));
    }
  }
  return frame;
}

// A 1080p60 H.264 stream's decoder parameters for a renderer drawing into `window`.
DECODER_PARAMETERS streamParams(SDL_Window* window) {
  DECODER_PARAMETERS params{};
  params.window = window;
  params.videoFormat = VIDEO_FORMAT_H264;
  params.width = kWidth;
  params.height = kHeight;
  params.frameRate = 60;
  return params;
}

void BM_SdlRendererPresent(benchmark::State& state) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no X display");
    return;
  }
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
  auto* renderer = new SdlRenderer();
  DECODER_PARAMETERS params = streamParams(window);
  AVFrame* frame = makeFrame();
  if (window == nullptr || !renderer->initialize(&params)) {
    state.SkipWithError("no SDL renderer");
  } else {
    for (auto _ : state) {
      renderer->renderFrame(frame);
    }
  }
  av_frame_free(&frame);
  delete renderer;
  if (window != nullptr) {
    SDL_DestroyWindow(window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_SdlRendererPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pacer cycle: wait for the swap-chain image, then draw and submit the frame.
void BM_VulkanRendererPresent(benchmark::State& state) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no X display");
    return;
  }
  SDL_Window* window =
      SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
  auto* renderer = new PlVkRenderer(AV_HWDEVICE_TYPE_NONE, nullptr);
  DECODER_PARAMETERS params = streamParams(window);
  AVFrame* frame = makeFrame();
  if (window == nullptr || !renderer->initialize(&params)) {
    state.SkipWithError("no Vulkan device (PLVK_ALLOW_SOFTWARE=1 allows the software one)");
  } else {
    // The first frames compile libplacebo's shaders; they are not what a stream pays per frame.
    for (int i = 0; i < 3; i++) {
      renderer->waitToRender();
      renderer->renderFrame(frame);
    }
    for (auto _ : state) {
      renderer->waitToRender();
      renderer->renderFrame(frame);
    }
    renderer->cleanupRenderContext();
  }
  av_frame_free(&frame);
  delete renderer;
  if (window != nullptr) {
    SDL_DestroyWindow(window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_VulkanRendererPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding and presenting each frame of the stream with the default renderer.
void BM_DecodeMetalRendererPresent(benchmark::State& state) {
  const auto& units = bench::h264_1080p_stream();
  if (units.size() != static_cast<std::size_t>(bench::h264_frames)) {
    state.SkipWithError("encode");
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no X display");
    return;
  }
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight,
                                        SDL_WINDOW_SHOWN | StreamUtils::getPlatformWindowFlags());
  auto renderer = std::make_unique<VTMetalRenderer>(false);
  DECODER_PARAMETERS params = streamParams(window);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = bench::h264_decode_threads;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::size_t i = 0;
  auto decode_and_render = [&] {
    const auto& bytes = *units[i];
    i = (i + 1) % units.size();
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet->data);
    const bool decoded =
        avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, frame) >= 0;
    av_packet_unref(packet);
    if (decoded) {
      renderer->renderFrame(frame);
      av_frame_unref(frame);
    }
    return decoded;
  };
  if (window == nullptr || !renderer->initialize(&params) ||
      avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("no Metal renderer or decoder");
  } else if (!decode_and_render()) {
    // The first frame compiles the shaders and maps the window: not what a stream pays.
    state.SkipWithError("decode");
  } else {
    for (auto _ : state) {
      if (!decode_and_render()) {
        state.SkipWithError("decode");
        break;
      }
    }
  }
  renderer.reset();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  if (window != nullptr) {
    SDL_DestroyWindow(window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_DecodeMetalRendererPresent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);

// A frame of the stream as the decoder gives it (4:2:0, three planes), for the presents below.
AVFrame* decodedFrame() {
  const auto& units = bench::h264_1080p_stream();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool decoded = false;
  if (!units.empty() && avcodec_open2(ctx, codec, nullptr) >= 0) {
    const auto& bytes = *units[0];
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet->data);
    decoded = avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, frame) >= 0;
  }
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  if (!decoded) {
    av_frame_free(&frame);
  }
  return frame;
}

// The Metal renderer's present of one decoded frame, over and over: its render stage alone.
void BM_MetalRendererPresent(benchmark::State& state) {
  AVFrame* frame = decodedFrame();
  if (frame == nullptr || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no frame or no X display");
    av_frame_free(&frame);
    return;
  }
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight,
                                        SDL_WINDOW_SHOWN | StreamUtils::getPlatformWindowFlags());
  auto renderer = std::make_unique<VTMetalRenderer>(false);
  DECODER_PARAMETERS params = streamParams(window);
  if (window == nullptr || !renderer->initialize(&params)) {
    state.SkipWithError("no Metal renderer");
  } else {
    renderer->renderFrame(frame); // compiles the shaders and maps the window
    for (auto _ : state) {
      renderer->renderFrame(frame);
    }
  }
  renderer.reset();
  av_frame_free(&frame);
  if (window != nullptr) {
    SDL_DestroyWindow(window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_MetalRendererPresent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);

// The floor of that present on the GL under the stand-ins: the renderer's own conversion
// pipeline (its shader file), and on the stand-ins' GL worker the three planes uploaded, one
// pass over the window, the swap, and a wait until the GL has done all of it, as the renderer
// waits for its command buffer.
void BM_ThreePlanePresentFloor(benchmark::State& state) {
  AVFrame* frame = decodedFrame();
  auto layer = CAMetalLayer::layerInNewWindow("bench floor", kWidth, kHeight);
  auto device = MTLCreateSystemDefaultDevice();
  const QByteArray source = Path::readDataFile(QStringLiteral("vt_renderer.metal"));
  std::string error;
  auto library = device && !source.isEmpty()
                     ? device->newLibraryWithSource(source.toStdString(), &error)
                     : nullptr;
  std::shared_ptr<MTLRenderPipelineState> pipeline;
  if (library) {
    MTLRenderPipelineDescriptor d;
    d.vertexFunction = library->newFunctionWithName("vs_draw_yuv");
    d.fragmentFunction = library->newFunctionWithName("ps_draw_triplanar");
    d.colorAttachments[0].pixelFormat = MTLPixelFormat::BGRA8Unorm;
    pipeline = device->newRenderPipelineStateWithDescriptor(d, &error);
  }
  if (frame == nullptr || !layer || !pipeline) {
    state.SkipWithError("no frame, window or pipeline");
    av_frame_free(&frame);
    return;
  }
  // The renderer's blocks: a full-window strip of four 32-byte vertices, and its conversion.
  const float vertices[4][8] = {{-1, -1, 0, 1, 0, 1, 0, 0},
                                {1, -1, 0, 1, 1, 1, 0, 0},
                                {-1, 1, 0, 1, 0, 0, 0, 0},
                                {1, 1, 0, 1, 1, 0, 0, 0}};
  float chroma_offset[2];
  VTMetalParams::chromaOffsetOf(frame->chroma_location, AV_PIX_FMT_YUV420P, chroma_offset);
  const CscParams csc = VTMetalParams::makeCscParams(
      0, false, 8, chroma_offset, VTMetalParams::bitnessScaleOf(AV_PIX_FMT_YUV420P));
  const auto bytes = [](const void* from, std::size_t size) {
    const auto* first = static_cast<const std::uint8_t*>(from);
    return std::vector<std::uint8_t>(first, first + size);
  };
  std::vector<bench::gl_plane_t> planes;
  for (int p = 0; p < 3; ++p) {
    planes.push_back({frame->data[p], static_cast<std::size_t>(frame->linesize[p]),
                      p == 0 ? kWidth : kWidth / 2, p == 0 ? kHeight : kHeight / 2, 1});
  }
  {
    bench::gl_floor_t floor{*layer, kWidth, kHeight, std::move(planes),
                            {{0, bytes(vertices, sizeof vertices)}, {1, bytes(&csc, sizeof csc)}}};
    floor.present(pipeline->gl_program(), true); // compiles the program for the rasteriser
    for (auto _ : state) {
      floor.present(pipeline->gl_program(), true);
    }
  }
  av_frame_free(&frame);
}
BENCHMARK(BM_ThreePlanePresentFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);

void BM_BareDecode(benchmark::State& state) {
  bench::decode_with_libavcodec(state);
}
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);

void BM_PlaneCopy(benchmark::State& state) {
  AVFrame* frame = makeFrame();
  std::vector<uint8_t> target(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (auto _ : state) {
    uint8_t* out = target.data();
    for (int plane = 0; plane < 3; plane++) {
      const size_t bytes =
          static_cast<size_t>(frame->linesize[plane]) * (plane == 0 ? kHeight : kHeight / 2);
      std::memcpy(out, frame->data[plane],
                  std::min(bytes, target.size() - static_cast<size_t>(out - target.data())));
      out += plane == 0 ? kWidth * kHeight : kWidth * kHeight / 4;
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  av_frame_free(&frame);
}
BENCHMARK(BM_PlaneCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1080p frame: SDL renderer present / plain copy of its planes",
                "BM_SdlRendererPresent/", "BM_PlaneCopy/", "ms");
    print_ratio("median per 1080p frame: Vulkan renderer wait and present / plain copy of its planes",
                "BM_VulkanRendererPresent/", "BM_PlaneCopy/", "ms");
    print_ratio("median per 1080p H.264 frame: decode plus Metal renderer present / bare libavcodec decode",
                "BM_DecodeMetalRendererPresent/", "BM_BareDecode/", "ms");
    print_ratio("median per 1080p frame: Metal renderer present alone / this GL's floor for it "
                "(three planes up, one pass, swap, completion)",
                "BM_MetalRendererPresent/", "BM_ThreePlanePresentFloor/", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  // SDL unloads the GL drivers and the Vulkan loader its driver when a renderer ends; kept
  // loaded, their leftovers at exit carry their names for the leak checker's list.
  dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
#endif
  bench::private_display_t display;
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
