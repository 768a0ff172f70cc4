#include "kp_render/metal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kp_render::metal {

namespace {

using kp_types::color::ColorSpace;
using kp_types::color::VideoColor;

struct Quad {
  float ndc[4];
  float uv[4];
};
static_assert(sizeof(Quad) == 32);

struct Csc {
  float r0[4];
  float r1[4];
  float r2[4];
  float chroma_offset[2];
  float pad[2];
};
static_assert(sizeof(Csc) == 64);

struct OverlayParams {
  float bt709_to_target[3][4]; // three columns, each padded to 16 bytes
  std::uint32_t mode;
  float white;
  float pad[2];
};
static_assert(sizeof(OverlayParams) == 64);

struct FormatInfo {
  bool ten_bit;
  bool yuv444;
};

std::optional<FormatInfo> accepted_format(OSType fourcc) {
  switch (fourcc) {
  case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange: return FormatInfo{false, false};
  case kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr8BiPlanarFullRange: return FormatInfo{false, true};
  case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange: return FormatInfo{true, false};
  case kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange:
  case kCVPixelFormatType_444YpCbCr10BiPlanarFullRange: return FormatInfo{true, true};
  default: return std::nullopt;
  }
}

Quad quad_of(const std::array<double, 4>& r, const std::array<double, 4>& uv, double W, double H) {
  return Quad{{static_cast<float>(2 * r[0] / W - 1), static_cast<float>(1 - 2 * r[1] / H),
               static_cast<float>(2 * (r[0] + r[2]) / W - 1), static_cast<float>(1 - 2 * (r[1] + r[3]) / H)},
              {static_cast<float>(uv[0]), static_cast<float>(uv[1]), static_cast<float>(uv[2]),
               static_cast<float>(uv[3])}};
}

OverlayParams overlay_params(OverlayTarget target) {
  OverlayParams p{};
  // Rows of the BT.709-to-BT.2020 primaries matrix, passed column by column below.
  static constexpr double to2020[3][3] = {{0.6274039, 0.3292830, 0.0433131},
                                          {0.0690973, 0.9195404, 0.0113623},
                                          {0.0163914, 0.0880133, 0.8955953}};
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) {
      const double v = target == OverlayTarget::Sdr ? (row == col ? 1.0 : 0.0) : to2020[row][col];
      p.bt709_to_target[col][row] = static_cast<float>(v);
    }
  }
  p.mode = static_cast<std::uint32_t>(target);
  p.white = target == OverlayTarget::Pq ? 203.0f : target == OverlayTarget::Hlg ? 0.2649625539779663f : 1.0f;
  return p;
}

double round_half_away(double v) {
  return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

} // namespace

std::string RenderError::text() const {
  switch (kind_) {
  case Kind::NoDevice: return "NoDevice";
  case Kind::ShaderCompile: return "ShaderCompile(\"" + message_ + "\")";
  case Kind::Pipeline: return "Pipeline(\"" + message_ + "\")";
  case Kind::TextureCache: return "TextureCache(" + std::to_string(value_) + ")";
  case Kind::UnsupportedPixelFormat: return "UnsupportedPixelFormat(" + std::to_string(value_) + ")";
  case Kind::TextureFromImage: return "TextureFromImage(" + std::to_string(value_) + ")";
  }
  return "Unknown";
}

InFlight& InFlight::operator=(InFlight&& other) noexcept {
  if (this != &other) {
    for (auto t : textures_) {
      CFRelease(t);
    }
    textures_ = std::move(other.textures_);
    other.textures_.clear();
  }
  return *this;
}

InFlight::~InFlight() {
  for (auto t : textures_) {
    CFRelease(t);
  }
}

CscRows csc_constants(const VideoColor& colour, bool ten_bit) {
  const int n = ten_bit ? 10 : 8;
  // 10-bit samples sit in the top bits of 16-bit channels, which the shader reads as v/65535.
  const double S = ten_bit ? 65535.0 / 64.0 : 255.0;
  const double max_code = std::ldexp(1.0, n) - 1;
  double Ys, Yo, Cs, Co;
  if (colour.full_range) {
    Ys = 1 / max_code;
    Yo = 0;
    Cs = 1 / max_code;
    Co = -std::ldexp(1.0, n - 1) / max_code;
  } else {
    Ys = 1 / (219 * std::ldexp(1.0, n - 8));
    Yo = -16.0 / 219;
    Cs = 1 / (224 * std::ldexp(1.0, n - 8));
    Co = -128.0 / 224;
  }
  double Kr = 0.2126, Kb = 0.0722;
  if (colour.matrix == ColorSpace::Bt601) {
    Kr = 0.299;
    Kb = 0.114;
  } else if (colour.matrix == ColorSpace::Bt2020) {
    Kr = 0.2627;
    Kb = 0.0593;
  }
  const double Kg = 1 - Kr - Kb;
  const double rv = 2 * (1 - Kr);
  const double gu = 2 * Kb * (1 - Kb) / Kg;
  const double gv = 2 * Kr * (1 - Kr) / Kg;
  const double bu = 2 * (1 - Kb);
  auto f = [](double v) { return static_cast<float>(v); };
  return {{{f(S * Ys), 0.0f, f(S * Cs * rv), f(Yo + Co * rv)},
           {f(S * Ys), f(-S * Cs * gu), f(-S * Cs * gv), f(Yo - Co * gu - Co * gv)},
           {f(S * Ys), f(S * Cs * bu), 0.0f, f(Yo + Co * bu)}}};
}

std::uint32_t chroma_location_of(CVPixelBufferRef buffer) {
  CFTypeRef value = CVBufferGetAttachment(buffer, kCVImageBufferChromaLocationTopFieldKey, nullptr);
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
    return 0;
  }
  const char* text = CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
  if (text == nullptr) {
    return 0;
  }
  const std::pair<CFStringRef, std::uint32_t> known[] = {
      {kCVImageBufferChromaLocation_Center, 1}, {kCVImageBufferChromaLocation_TopLeft, 2},
      {kCVImageBufferChromaLocation_Top, 3},    {kCVImageBufferChromaLocation_BottomLeft, 4},
      {kCVImageBufferChromaLocation_Bottom, 5}};
  for (const auto& [name, code] : known) {
    if (std::strcmp(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), text) == 0) {
      return code;
    }
  }
  return 0;
}

Placement place(std::uint32_t W, std::uint32_t H, std::uint32_t w, std::uint32_t h, bool fill) {
  Placement p;
  p.rect = {0, 0, static_cast<double>(W), static_cast<double>(H)};
  if (W == 0 || H == 0 || w == 0 || h == 0) {
    return p;
  }
  if (fill) {
    const double s = std::max(double(W) / w, double(H) / h);
    const double uw = std::min(W / s / w, 1.0);
    const double uh = std::min(H / s / h, 1.0);
    p.uv = {(1 - uw) / 2, (1 - uh) / 2, (1 - uw) / 2 + uw, (1 - uh) / 2 + uh};
    return p;
  }
  const auto fh = static_cast<std::int64_t>(std::ceil(float(W) * float(h) / float(w)));
  if (fh <= static_cast<std::int64_t>(H)) {
    p.rect = {0, static_cast<double>((static_cast<std::int64_t>(H) - fh) / 2), double(W), double(fh)};
  } else {
    const auto fw = static_cast<std::int64_t>(std::ceil(float(H) * float(w) / float(h)));
    p.rect = {static_cast<double>((static_cast<std::int64_t>(W) - fw) / 2), 0, double(fw), double(H)};
  }
  return p;
}

RenderResult<std::unique_ptr<MetalRenderer>> MetalRenderer::create(std::shared_ptr<MTLDevice> device) {
  std::unique_ptr<MetalRenderer> r{new MetalRenderer{}};
  r->device_ = device ? std::move(device) : MTLCreateSystemDefaultDevice();
  if (!r->device_) {
    return RenderError::no_device();
  }
  r->queue_ = r->device_->newCommandQueue();
  if (!r->queue_) {
    return RenderError::no_device();
  }
  std::string error;
  r->library_ = r->device_->newLibraryWithSource(shader_source(), &error);
  if (!r->library_) {
    return RenderError::shader_compile(error);
  }
  const std::int64_t usage = 1; // shader read
  CFNumberRef usage_number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &usage);
  const void* keys[] = {kCVMetalTextureUsage};
  const void* values[] = {usage_number};
  CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  const CVReturn status = CVMetalTextureCacheCreate(nullptr, attributes, r->device_, nullptr, &r->cache_);
  CFRelease(attributes);
  CFRelease(usage_number);
  if (status != kCVReturnSuccess || r->cache_ == nullptr) {
    return RenderError::texture_cache(r->cache_ == nullptr && status == kCVReturnSuccess ? 0 : status);
  }
  return r;
}

MetalRenderer::~MetalRenderer() {
  if (cache_ != nullptr) {
    CFRelease(cache_);
  }
}

void MetalRenderer::flush_cache() {
  CVMetalTextureCacheFlush(cache_, 0);
}

RenderResult<MetalRenderer::Pipelines*> MetalRenderer::pipelines_for(MTLPixelFormat format) {
  if (auto it = pipelines_.find(format); it != pipelines_.end()) {
    return &it->second;
  }
  std::shared_ptr<MTLFunction> functions[4];
  const char* names[4] = {"vs_video", "ps_biplanar", "vs_quad", "ps_overlay"};
  for (int i = 0; i < 4; ++i) {
    functions[i] = library_->newFunctionWithName(names[i]);
    if (!functions[i]) {
      return RenderError::pipeline(names[i]);
    }
  }
  std::string error;
  MTLRenderPipelineDescriptor video;
  video.vertexFunction = functions[0];
  video.fragmentFunction = functions[1];
  video.colorAttachments[0].pixelFormat = format;
  Pipelines p;
  p.video = device_->newRenderPipelineStateWithDescriptor(video, &error);
  if (!p.video) {
    return RenderError::pipeline(error);
  }
  MTLRenderPipelineDescriptor overlay = video;
  overlay.vertexFunction = functions[2];
  overlay.fragmentFunction = functions[3];
  auto& c = overlay.colorAttachments[0];
  c.blendingEnabled = true;
  c.sourceRGBBlendFactor = MTLBlendFactor::One;
  c.sourceAlphaBlendFactor = MTLBlendFactor::One;
  c.destinationRGBBlendFactor = MTLBlendFactor::OneMinusSourceAlpha;
  c.destinationAlphaBlendFactor = MTLBlendFactor::OneMinusSourceAlpha;
  p.overlay = device_->newRenderPipelineStateWithDescriptor(overlay, &error);
  if (!p.overlay) {
    return RenderError::pipeline(error);
  }
  return &pipelines_.emplace(format, std::move(p)).first->second;
}

RenderResult<InFlight> MetalRenderer::encode(MTLCommandBuffer& command_buffer,
                                             const std::shared_ptr<MTLTexture>& target,
                                             const FrameImage& frame, const VideoColor& colour,
                                             bool fill, std::span<const Overlay> overlays,
                                             OverlayTarget overlay_target) {
  const OSType fourcc = CVPixelBufferGetPixelFormatType(frame.buffer);
  const auto format = accepted_format(fourcc);
  if (!format || CVPixelBufferGetPlaneCount(frame.buffer) != 2) {
    return RenderError::unsupported_pixel_format(fourcc);
  }
  const MTLPixelFormat plane_formats[2] = {
      format->ten_bit ? MTLPixelFormat::R16Unorm : MTLPixelFormat::R8Unorm,
      format->ten_bit ? MTLPixelFormat::RG16Unorm : MTLPixelFormat::RG8Unorm};
  std::vector<CVMetalTextureRef> made;
  for (std::size_t plane = 0; plane < 2; ++plane) {
    CVMetalTextureRef t = nullptr;
    const CVReturn status = CVMetalTextureCacheCreateTextureFromImage(
        nullptr, cache_, frame.buffer, nullptr, plane_formats[plane],
        CVPixelBufferGetWidthOfPlane(frame.buffer, plane),
        CVPixelBufferGetHeightOfPlane(frame.buffer, plane), plane, &t);
    if (status != kCVReturnSuccess || t == nullptr) {
      InFlight release{std::move(made)};
      if (t != nullptr) {
        CFRelease(t);
      }
      return RenderError::texture_from_image(status);
    }
    made.push_back(t);
  }
  InFlight in_flight{made};
  const auto luma = CVMetalTextureGetTexture(made[0]);
  const auto chroma = CVMetalTextureGetTexture(made[1]);

  const auto W = static_cast<std::uint32_t>(target->width());
  const auto H = static_cast<std::uint32_t>(target->height());
  const Placement placement = place(W, H, frame.width, frame.height, fill);

  Csc csc{};
  const CscRows rows = csc_constants(colour, format->ten_bit);
  std::memcpy(csc.r0, rows[0].data(), sizeof csc.r0);
  std::memcpy(csc.r1, rows[1].data(), sizeof csc.r1);
  std::memcpy(csc.r2, rows[2].data(), sizeof csc.r2);
  if (!format->yuv444) {
    static constexpr float offsets[6][2] = {{0.5f, 0}, {0, 0}, {0.5f, 0.5f}, {0, 0.5f}, {0.5f, -0.5f}, {0, -0.5f}};
    const std::uint32_t location = chroma_location_of(frame.buffer);
    csc.chroma_offset[0] = offsets[location][0];
    csc.chroma_offset[1] = offsets[location][1];
  }

  auto pipelines = pipelines_for(target->pixelFormat());
  if (auto* e = std::get_if<RenderError>(&pipelines)) {
    return *e;
  }
  Pipelines* p = std::get<Pipelines*>(pipelines);

  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
  pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
  pass.colorAttachments[0].storeAction = MTLStoreAction::Store;
  auto encoder = command_buffer.renderCommandEncoderWithDescriptor(pass);
  if (!encoder) {
    return RenderError::pipeline("encoder");
  }
  encoder->setRenderPipelineState(p->video);
  const Quad video_quad = quad_of(placement.rect, placement.uv, W, H);
  encoder->setVertexBytes(&video_quad, sizeof video_quad, 0);
  encoder->setVertexBytes(&csc, sizeof csc, 1);
  encoder->setFragmentTexture(luma, 0);
  encoder->setFragmentTexture(chroma, 1);
  encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);

  if (!overlays.empty()) {
    encoder->setRenderPipelineState(p->overlay);
    const OverlayParams params = overlay_params(overlay_target);
    const auto& [vx, vy, vw, vh] = placement.rect;
    const auto& [u0, v0, u1, v1] = placement.uv;
    for (const auto& o : overlays) {
      std::array<double, 4> r = o.rect;
      if (o.kind == 1 && frame.width != 0 && frame.height != 0) {
        const double w = frame.width;
        const double h = frame.height;
        const double x = ((o.rect[0] / w - u0) / (u1 - u0)) * vw + vx;
        const double y = ((o.rect[1] / h - v0) / (v1 - v0)) * vh + vy;
        const double x_end = ((o.rect[0] + o.rect[2]) / w - u0) / (u1 - u0) * vw + vx;
        const double y_end = ((o.rect[1] + o.rect[3]) / h - v0) / (v1 - v0) * vh + vy;
        r = {round_half_away(x), round_half_away(y), round_half_away(x_end - x), round_half_away(y_end - y)};
      } else if (o.kind != 1) {
        // Drawable pixels, whole numbers.
        r = {std::trunc(o.rect[0]), std::trunc(o.rect[1]), std::trunc(o.rect[2]), std::trunc(o.rect[3])};
      }
      const Quad q = quad_of(r, {0, 0, 1, 1}, W, H);
      encoder->setVertexBytes(&q, sizeof q, 0);
      encoder->setFragmentBytes(&params, sizeof params, 0);
      encoder->setFragmentTexture(o.texture, 0);
      encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);
    }
  }
  encoder->endEncoding();
  return in_flight;
}

} // namespace kp_render::metal
