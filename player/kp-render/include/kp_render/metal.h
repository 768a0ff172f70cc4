#pragma once
// The Metal renderer: one decoded bi-planar Y'CbCr pixel buffer into RGB pixels of a
// target texture. The planes become textures through the texture cache, the conversion
// runs in a fragment shader with constants folded on the CPU in double precision, the
// picture is fitted or cropped to fill the target, and overlays are drawn on top encoded
// for an SDR, PQ or HLG target. Used only by the presenter thread after creation.

#include <CoreVideo/CVMetalTextureCache.h>
#include <Metal/Metal.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kp_types/color.h"

namespace kp_render::metal {

class RenderError {
public:
  enum class Kind { NoDevice, ShaderCompile, Pipeline, TextureCache, UnsupportedPixelFormat, TextureFromImage };

  static RenderError no_device() { return RenderError{Kind::NoDevice, {}, 0}; }
  static RenderError shader_compile(std::string text) { return RenderError{Kind::ShaderCompile, std::move(text), 0}; }
  static RenderError pipeline(std::string text) { return RenderError{Kind::Pipeline, std::move(text), 0}; }
  static RenderError texture_cache(std::int32_t status) { return RenderError{Kind::TextureCache, {}, status}; }
  static RenderError unsupported_pixel_format(std::uint32_t fourcc) {
    return RenderError{Kind::UnsupportedPixelFormat, {}, static_cast<std::int64_t>(fourcc)};
  }
  static RenderError texture_from_image(std::int32_t status) {
    return RenderError{Kind::TextureFromImage, {}, status};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The status or FourCC the variant carries.
  std::int64_t value() const { return value_; }
  // The variant name and its value in parentheses, strings quoted: UnsupportedPixelFormat(1111970369).
  std::string text() const;

private:
  RenderError(Kind kind, std::string message, std::int64_t value)
      : kind_{kind}, message_{std::move(message)}, value_{value} {}
  Kind kind_;
  std::string message_;
  std::int64_t value_;
};

template <typename T>
using RenderResult = std::variant<T, RenderError>;

// The textures made for one frame; released (back to the cache) when this goes, which the
// presenter does once the GPU has completed the frame's command buffer.
class InFlight {
public:
  InFlight() = default;
  explicit InFlight(std::vector<CVMetalTextureRef> textures) : textures_{std::move(textures)} {}
  InFlight(InFlight&& other) noexcept : textures_{std::move(other.textures_)} { other.textures_.clear(); }
  InFlight& operator=(InFlight&& other) noexcept;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight();
  std::size_t size() const { return textures_.size(); }

private:
  std::vector<CVMetalTextureRef> textures_;
};

// Placement kind 1: x, y, width, height in pixels of the video frame (through fit or fill);
// any other kind: in pixels of the target.
struct Overlay {
  std::uint32_t kind = 0;
  std::array<double, 4> rect{};
  std::shared_ptr<MTLTexture> texture; // premultiplied sRGB BGRA8
};

enum class OverlayTarget : std::uint32_t { Sdr = 0, Pq = 1, Hlg = 2 };

// What the renderer reads of a decoded frame: its pixel buffer and its size.
struct FrameImage {
  CVPixelBufferRef buffer = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The three rows of the conversion (x·Y' + y·Cb + z·Cr + w per channel).
using CscRows = std::array<std::array<float, 4>, 3>;
CscRows csc_constants(const kp_types::color::VideoColor& colour, bool ten_bit);

// 0 unknown or left, 1 center, 2 top-left, 3 top, 4 bottom-left, 5 bottom.
std::uint32_t chroma_location_of(CVPixelBufferRef buffer);

struct Placement {
  std::array<double, 4> rect{};     // x, y, width, height in target pixels
  std::array<double, 4> uv{0, 0, 1, 1}; // u0, v0, u1, v1
};
// Where a w×h frame goes in a W×H target.
Placement place(std::uint32_t W, std::uint32_t H, std::uint32_t w, std::uint32_t h, bool fill);

// The shader program's source (four functions: vs_video with ps_biplanar, vs_quad with ps_overlay).
const std::string& shader_source();

class MetalRenderer {
public:
  // With no device, the system's default one.
  static RenderResult<std::unique_ptr<MetalRenderer>> create(std::shared_ptr<MTLDevice> device = {});
  ~MetalRenderer();
  MetalRenderer(const MetalRenderer&) = delete;
  MetalRenderer& operator=(const MetalRenderer&) = delete;

  // Encodes one render pass into the command buffer (not committed).
  RenderResult<InFlight> encode(MTLCommandBuffer& command_buffer,
                                const std::shared_ptr<MTLTexture>& target, const FrameImage& frame,
                                const kp_types::color::VideoColor& colour, bool fill,
                                std::span<const Overlay> overlays, OverlayTarget overlay_target);

  const std::shared_ptr<MTLDevice>& device() const { return device_; }
  const std::shared_ptr<MTLCommandQueue>& queue() const { return queue_; }
  CVMetalTextureCacheRef texture_cache() const { return cache_; }
  void flush_cache();
  std::size_t pipeline_count() const { return pipelines_.size(); }

private:
  struct Pipelines {
    std::shared_ptr<MTLRenderPipelineState> video;
    std::shared_ptr<MTLRenderPipelineState> overlay;
  };
  MetalRenderer() = default;
  RenderResult<Pipelines*> pipelines_for(MTLPixelFormat format);

  std::shared_ptr<MTLDevice> device_;
  std::shared_ptr<MTLCommandQueue> queue_;
  std::shared_ptr<MTLLibrary> library_;
  CVMetalTextureCacheRef cache_ = nullptr;
  std::map<MTLPixelFormat, Pipelines> pipelines_;
};

} // namespace kp_render::metal
