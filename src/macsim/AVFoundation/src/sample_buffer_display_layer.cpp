#include <AVFoundation/AVSampleBufferDisplayLayer.h>

#include <CoreVideo/CVMetalTextureCache.h>
#include <Metal/Metal.h>
#include <Metal/macsim_gl_worker.h>
#include <QuartzCore/QuartzCore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

const std::string AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
const std::string AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
const std::string AVLayerVideoGravityResize = "AVLayerVideoGravityResize";

namespace {

// The quad of a rectangle in device coordinates (left, bottom, right, top), row 0 of the image
// at the top; Y'CbCr from a luma and an interleaved chroma plane; BGRA as it is.
constexpr const char* shader_source = R"(//! vertex vs_image
#version 420 core
layout(std140, binding = 0) uniform Quad { vec4 rect; };
out vec2 texCoord;
void main() {
  vec2 t = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(mix(rect.x, rect.z, t.x), mix(rect.y, rect.w, t.y), 0.0, 1.0);
  texCoord = vec2(t.x, 1.0 - t.y);
}
//! fragment ps_ycbcr
#version 420 core
// Rows of the matrix by output, then the offsets with the samples' scale in w.
layout(std140, binding = 8) uniform Conversion { vec4 toR; vec4 toG; vec4 toB; vec4 offsets; };
layout(binding = 0) uniform sampler2D luma;
layout(binding = 1) uniform sampler2D chroma;
in vec2 texCoord;
out vec4 colour;
void main() {
  vec3 ycbcr = vec3(texture(luma, texCoord).r, texture(chroma, texCoord).rg) * offsets.w - offsets.xyz;
  colour = vec4(dot(toR.xyz, ycbcr), dot(toG.xyz, ycbcr), dot(toB.xyz, ycbcr), 1.0);
}
//! fragment ps_bgra
#version 420 core
layout(binding = 0) uniform sampler2D image;
in vec2 texCoord;
out vec4 colour;
void main() { colour = vec4(texture(image, texCoord).rgb, 1.0); }
)";

enum class layout_e { ycbcr8, ycbcr10, bgra, unknown };

layout_e layout_of(OSType type) {
  switch (type) {
  case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarFullRange:
    return layout_e::ycbcr8;
  case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarFullRange:
    return layout_e::ycbcr10;
  case kCVPixelFormatType_32BGRA:
    return layout_e::bgra;
  default:
    return layout_e::unknown;
  }
}

bool full_range(OSType type) {
  return type == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange ||
         type == kCVPixelFormatType_444YpCbCr8BiPlanarFullRange ||
         type == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange ||
         type == kCVPixelFormatType_444YpCbCr10BiPlanarFullRange;
}

bool same_string(CFTypeRef value, CFStringRef name) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
    return false;
  }
  const char* a = CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
  const char* b = CFStringGetCStringPtr(name, kCFStringEncodingUTF8);
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

struct conversion_t {
  float to_r[4];
  float to_g[4];
  float to_b[4];
  float offsets[4];
};

conversion_t conversion_for(CVPixelBufferRef image, layout_e layout) {
  const CFTypeRef matrix = CVBufferGetAttachment(image, kCVImageBufferYCbCrMatrixKey, nullptr);
  float kr = 0.299f, kb = 0.114f;
  if (same_string(matrix, kCVImageBufferYCbCrMatrix_ITU_R_709_2)) {
    kr = 0.2126f, kb = 0.0722f;
  } else if (same_string(matrix, kCVImageBufferYCbCrMatrix_ITU_R_2020)) {
    kr = 0.2627f, kb = 0.0593f;
  }
  const float kg = 1.0f - kr - kb;
  const bool ten = layout == layout_e::ycbcr10;
  const float max = ten ? 1023.0f : 255.0f;
  const float step = ten ? 4.0f : 1.0f;
  const bool full = full_range(CVPixelBufferGetPixelFormatType(image));
  const float y_offset = full ? 0.0f : 16.0f * step / max;
  const float c_offset = 128.0f * step / max;
  const float y_scale = full ? 1.0f : max / (219.0f * step);
  const float c_scale = full ? 1.0f : max / (224.0f * step);
  // Ten bits in the top of 16: a texture sample is v·64/65535, brought to v/1023.
  const float sample_scale = ten ? 65535.0f / (64.0f * 1023.0f) : 1.0f;
  conversion_t c{};
  const float r[4] = {y_scale, 0.0f, 2.0f * (1.0f - kr) * c_scale, 0.0f};
  const float g[4] = {y_scale, -2.0f * kb * (1.0f - kb) / kg * c_scale, -2.0f * kr * (1.0f - kr) / kg * c_scale,
                      0.0f};
  const float b[4] = {y_scale, 2.0f * (1.0f - kb) * c_scale, 0.0f, 0.0f};
  const float o[4] = {y_offset, c_offset, c_offset, sample_scale};
  std::memcpy(c.to_r, r, sizeof r);
  std::memcpy(c.to_g, g, sizeof g);
  std::memcpy(c.to_b, b, sizeof b);
  std::memcpy(c.offsets, o, sizeof o);
  return c;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

} // namespace

struct AVSampleBufferDisplayLayer::impl_t {
  mutable std::mutex mutex;
  std::string gravity = AVLayerVideoGravityResizeAspect;
  AVQueuedSampleBufferRenderingStatus status = AVQueuedSampleBufferRenderingStatusUnknown;
  std::string error;
  CMSampleBufferRef last = nullptr;
  std::atomic<std::uint64_t> enqueued{0};
  std::shared_ptr<std::atomic<std::uint64_t>> shown = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint32_t window_id = 0;
  std::shared_ptr<CAMetalLayer> video;
  // Made when the layer first goes into a window.
  std::shared_ptr<MTLDevice> device;
  std::shared_ptr<MTLCommandQueue> queue;
  std::shared_ptr<MTLRenderPipelineState> ycbcr;
  std::shared_ptr<MTLRenderPipelineState> bgra;
  CVMetalTextureCacheRef cache = nullptr;

  void fail(std::string why) {
    status = AVQueuedSampleBufferRenderingStatusFailed;
    error = std::move(why);
  }

  // The layer no longer shows in its window: its sublayers are painted there no more, and
  // once the worker is past a painting that started before, nothing reads this layer there.
  void drop_video() {
    if (!video) {
      return;
    }
    video->macsim_setHostLayer(nullptr);
    if (const auto& worker = video->macsim_worker()) {
      worker->run([] {});
    }
    video.reset();
  }

  bool make_gpu_objects() {
    if (device) {
      return true;
    }
    auto d = MTLCreateSystemDefaultDevice();
    if (!d) {
      return false;
    }
    std::string why;
    const auto library = d->newLibraryWithSource(shader_source, &why);
    if (!library) {
      return false;
    }
    MTLRenderPipelineDescriptor pipeline;
    pipeline.vertexFunction = library->newFunctionWithName("vs_image");
    pipeline.colorAttachments[0].pixelFormat = MTLPixelFormat::BGRA8Unorm;
    pipeline.fragmentFunction = library->newFunctionWithName("ps_ycbcr");
    ycbcr = d->newRenderPipelineStateWithDescriptor(pipeline, &why);
    pipeline.fragmentFunction = library->newFunctionWithName("ps_bgra");
    bgra = d->newRenderPipelineStateWithDescriptor(pipeline, &why);
    if (!ycbcr || !bgra || CVMetalTextureCacheCreate(nullptr, nullptr, d, nullptr, &cache) != kCVReturnSuccess) {
      return false;
    }
    queue = d->newCommandQueue();
    device = std::move(d);
    return true;
  }

  // The image's rectangle in the window's pixels (origin at the bottom left), by the gravity
  // within the layer's frame.
  CGRect place(CGRect frame, double width, double height) const {
    double sx = frame.size.width / width;
    double sy = frame.size.height / height;
    if (gravity == AVLayerVideoGravityResizeAspect) {
      sx = sy = std::min(sx, sy);
    } else if (gravity == AVLayerVideoGravityResizeAspectFill) {
      sx = sy = std::max(sx, sy);
    }
    const double w = width * sx;
    const double h = height * sy;
    return CGRect{{frame.origin.x + (frame.size.width - w) / 2, frame.origin.y + (frame.size.height - h) / 2},
                  {w, h}};
  }

  // False (with the layer failed) when the image cannot be shown.
  bool draw(CVPixelBufferRef image, CGRect frame) {
    const OSType type = CVPixelBufferGetPixelFormatType(image);
    const layout_e layout = layout_of(type);
    if (layout == layout_e::unknown) {
      fail("The pixel format " + hex(type) + " cannot be shown");
      return false;
    }
    const auto& worker = video->macsim_worker();
    void* window = video->macsim_sdlWindow();
    int width = 0;
    int height = 0;
    worker->run_promptly([&] { worker->window_size(window, &width, &height); });
    if (width < 1 || height < 1) {
      return true; // a window of no size shows nothing, and nothing is wrong
    }
    video->setDrawableSize({double(width), double(height)});

    std::array<CVMetalTextureRef, 2> textures{};
    const auto release = [](std::array<CVMetalTextureRef, 2>& list) {
      for (auto& t : list) {
        if (t != nullptr) {
          CFRelease(t);
          t = nullptr;
        }
      }
    };
    const std::size_t planes = layout == layout_e::bgra ? 1 : 2;
    for (std::size_t i = 0; i < planes; ++i) {
      const MTLPixelFormat format = layout == layout_e::bgra ? MTLPixelFormat::BGRA8Unorm
                                    : layout == layout_e::ycbcr8
                                        ? (i == 0 ? MTLPixelFormat::R8Unorm : MTLPixelFormat::RG8Unorm)
                                        : (i == 0 ? MTLPixelFormat::R16Unorm : MTLPixelFormat::RG16Unorm);
      const CVReturn err = CVMetalTextureCacheCreateTextureFromImage(
          nullptr, cache, image, nullptr, format, CVPixelBufferGetWidthOfPlane(image, i),
          CVPixelBufferGetHeightOfPlane(image, i), i, &textures[i]);
      if (err != kCVReturnSuccess) {
        release(textures);
        fail("The pixel buffer cannot become a Metal texture (" + std::to_string(err) + ")");
        return false;
      }
    }
    const auto drawable = video->nextDrawable();
    if (!drawable) {
      release(textures);
      return true; // no drawable came free: this image is skipped, as a late one is
    }
    const CGRect r = place(frame, double(CVPixelBufferGetWidth(image)), double(CVPixelBufferGetHeight(image)));
    const float quad[4] = {float(2 * r.origin.x / width - 1), float(2 * r.origin.y / height - 1),
                           float(2 * (r.origin.x + r.size.width) / width - 1),
                           float(2 * (r.origin.y + r.size.height) / height - 1)};
    const auto commands = queue->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable->texture();
    pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
    pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
    const auto encoder = commands->renderCommandEncoderWithDescriptor(pass);
    if (!encoder) {
      release(textures);
      return true;
    }
    encoder->setRenderPipelineState(layout == layout_e::bgra ? bgra : ycbcr);
    encoder->setVertexBytes(quad, sizeof quad, 0);
    if (layout != layout_e::bgra) {
      const conversion_t conversion = conversion_for(image, layout);
      encoder->setFragmentBytes(&conversion, sizeof conversion, 0);
    }
    for (std::size_t i = 0; i < planes; ++i) {
      encoder->setFragmentTexture(CVMetalTextureGetTexture(textures[i]), i);
    }
    encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    commands->addCompletedHandler([textures, release](MTLCommandBuffer&) mutable { release(textures); });
    drawable->addPresentedHandler([shown = shown](CAMetalDrawable&) { shown->fetch_add(1); });
    commands->presentDrawable(drawable);
    commands->commit();
    return true;
  }
};

AVSampleBufferDisplayLayer::AVSampleBufferDisplayLayer() : m_impl{std::make_unique<impl_t>()} {}

AVSampleBufferDisplayLayer::~AVSampleBufferDisplayLayer() {
  std::lock_guard lock{m_impl->mutex};
  m_impl->drop_video();
  if (m_impl->last != nullptr) {
    CFRelease(m_impl->last);
  }
  if (m_impl->cache != nullptr) {
    CFRelease(m_impl->cache);
  }
}

std::shared_ptr<AVSampleBufferDisplayLayer> AVSampleBufferDisplayLayer::layer() {
  return std::shared_ptr<AVSampleBufferDisplayLayer>{new AVSampleBufferDisplayLayer{}};
}

std::string AVSampleBufferDisplayLayer::videoGravity() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->gravity;
}

void AVSampleBufferDisplayLayer::setVideoGravity(const std::string& gravity) {
  if (gravity != AVLayerVideoGravityResizeAspect && gravity != AVLayerVideoGravityResizeAspectFill &&
      gravity != AVLayerVideoGravityResize) {
    return;
  }
  std::lock_guard lock{m_impl->mutex};
  m_impl->gravity = gravity;
}

AVQueuedSampleBufferRenderingStatus AVSampleBufferDisplayLayer::status() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->status;
}

std::string AVSampleBufferDisplayLayer::macsim_errorDescription() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->error;
}

void AVSampleBufferDisplayLayer::enqueueSampleBuffer(CMSampleBufferRef sample) {
  const CGRect where = frame();
  std::lock_guard lock{m_impl->mutex};
  auto& impl = *m_impl;
  if (impl.status == AVQueuedSampleBufferRenderingStatusFailed || sample == nullptr) {
    return;
  }
  CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
  if (image == nullptr) {
    impl.fail("The sample buffer holds no image");
    return;
  }
  CFRetain(sample);
  if (impl.last != nullptr) {
    CFRelease(impl.last);
  }
  impl.last = sample;
  impl.enqueued.fetch_add(1);
  if (impl.video && !impl.draw(image, where)) {
    return;
  }
  impl.status = AVQueuedSampleBufferRenderingStatusRendering;
}

void AVSampleBufferDisplayLayer::flush() {
  std::lock_guard lock{m_impl->mutex};
  m_impl->status = AVQueuedSampleBufferRenderingStatusUnknown;
  m_impl->error.clear();
}

void AVSampleBufferDisplayLayer::macsim_movedToWindow(std::uint32_t window_id) {
  std::lock_guard lock{m_impl->mutex};
  auto& impl = *m_impl;
  if (window_id == impl.window_id) {
    return;
  }
  impl.drop_video();
  impl.window_id = window_id;
  if (window_id == 0 || !impl.make_gpu_objects()) {
    return;
  }
  std::string error;
  const auto worker = macsim::mtl::shared_worker(&error);
  if (!worker) {
    return;
  }
  void* window = nullptr;
  worker->run_promptly([&] { window = worker->window_from_id(window_id); });
  auto video = CAMetalLayer::layer();
  if (!video->macsim_showInWindow(window)) {
    return;
  }
  video->setDevice(impl.device);
  // Its sublayers go over every image. Not owned: the video layer is this layer's, and goes
  // (after the worker's last painting of it) before this layer does.
  video->macsim_setHostLayer(std::shared_ptr<CALayer>{std::shared_ptr<CALayer>{}, this});
  impl.video = std::move(video);
}

CMSampleBufferRef AVSampleBufferDisplayLayer::macsim_copyLastSampleBuffer() const {
  std::lock_guard lock{m_impl->mutex};
  if (m_impl->last != nullptr) {
    CFRetain(m_impl->last);
  }
  return m_impl->last;
}

std::uint64_t AVSampleBufferDisplayLayer::macsim_enqueued() const {
  return m_impl->enqueued.load();
}

std::uint64_t AVSampleBufferDisplayLayer::macsim_shown() const {
  return m_impl->shown->load();
}

std::uint64_t AVSampleBufferDisplayLayer::macsim_x11Window() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->video ? m_impl->video->macsim_x11Window() : 0;
}
