#pragma once
// Linux stand-in for Metal, on OpenGL (SDL2 makes the context; Mesa renders). Objects are
// shared pointers where the Mac hands out retained ids. Every GL call runs on one worker
// thread that owns the context, so any thread may use these objects, as with Metal:
// command buffers record their passes and run them on the worker at commit, in order,
// then call their completed handlers there.
//
// Conventions of the stand-in that differ in form from the Mac:
// - A library's source is OpenGL shading language: sections that start with a line
//   "//! vertex NAME" or "//! fragment NAME", each a whole shader ("#version 420 core"
//   first). newFunctionWithName finds a section by NAME.
// - setVertexBytes and setVertexBuffer index i are uniform block binding i;
//   setFragmentBytes and setFragmentBuffer index i are binding 8 + i (std140); fragment
//   texture index i is texture unit i, sampled with linear filtering and clamp-to-edge
//   addressing. GL shares bindings between stages, so a vertex function may read a fragment
//   buffer too.
// - Textures keep Metal's orientation: row 0 is the top row and normalised device
//   coordinate y = +1 is the top of a render target.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class MTLPixelFormat : std::uint32_t {
  Invalid = 0,
  R8Unorm = 10,
  R16Unorm = 20,
  RG8Unorm = 30,
  RG16Unorm = 60,
  RGBA8Unorm = 70,
  BGRA8Unorm = 80,
  RGBA16Float = 115,
};

// Bytes per pixel of a format, 0 for Invalid.
std::size_t MTLPixelFormatBytesPerPixel(MTLPixelFormat format);

enum class MTLLoadAction : std::uint8_t { DontCare = 0, Load = 1, Clear = 2 };
enum class MTLStoreAction : std::uint8_t { DontCare = 0, Store = 1 };
enum class MTLPrimitiveType : std::uint8_t { Triangle = 3, TriangleStrip = 4 };
enum class MTLBlendFactor : std::uint8_t { Zero = 0, One = 1, SourceAlpha = 4, OneMinusSourceAlpha = 5 };
enum class MTLCommandBufferStatus : std::uint8_t {
  NotEnqueued = 0,
  Committed = 2,
  Completed = 4,
  Error = 5
};

struct MTLClearColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
};

struct MTLRegion {
  std::size_t x = 0, y = 0, width = 0, height = 0;
};

struct MTLTextureDescriptor {
  MTLPixelFormat pixelFormat = MTLPixelFormat::BGRA8Unorm;
  std::size_t width = 0;
  std::size_t height = 0;
};

namespace macsim::mtl {
class worker_t;
struct window_content_t;
} // namespace macsim::mtl

class MTLTexture {
public:
  ~MTLTexture();
  MTLTexture(const MTLTexture&) = delete;
  MTLTexture& operator=(const MTLTexture&) = delete;

  std::size_t width() const { return m_width; }
  std::size_t height() const { return m_height; }
  MTLPixelFormat pixelFormat() const { return m_format; }

  // Copies pixels in (rows of bytesPerRow bytes, row 0 the top). Queued behind work
  // already committed, like a blit.
  void replaceRegion(const MTLRegion& region, const void* bytes, std::size_t bytesPerRow);
  // The same from memory that `keep` holds alive until the copy has run, so a frame's planes
  // go to the texture without a copy on the caller's thread (the texture cache's way).
  void macsim_replaceRegionNoCopy(const MTLRegion& region, const void* bytes,
                                  std::size_t bytesPerRow, std::shared_ptr<const void> keep);
  // Reads pixels back after all committed work has run. False for a region outside.
  bool getBytes(void* bytes, std::size_t bytesPerRow, const MTLRegion& region) const;

  // The stand-in's GL name (valid on the worker thread only).
  unsigned gl_name() const { return *m_name; }
  // A layer's drawable texture is drawn into the layer's window (its id, 0 for none).
  void macsim_setWindowTarget(std::uint32_t window_id);
  const std::shared_ptr<macsim::mtl::window_content_t>& macsim_content() const { return m_content; }

private:
  friend class MTLDevice;
  MTLTexture(std::shared_ptr<macsim::mtl::worker_t> worker, const MTLTextureDescriptor& d);
  std::shared_ptr<macsim::mtl::worker_t> m_worker;
  std::size_t m_width;
  std::size_t m_height;
  MTLPixelFormat m_format;
  // Written by the worker when it makes the texture; shared with the task that deletes it.
  std::shared_ptr<unsigned> m_name = std::make_shared<unsigned>(0);
  std::shared_ptr<macsim::mtl::window_content_t> m_content;
  // The copies replaceRegion handed to the worker, filled again once it has uploaded them.
  std::mutex m_uploads_mutex;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> m_uploads;
};

// Resource options: the CPU cache mode in the low bits, the storage mode from bit 4.
using MTLResourceOptions = std::uint64_t;
inline constexpr MTLResourceOptions MTLResourceCPUCacheModeDefaultCache = 0;
inline constexpr MTLResourceOptions MTLResourceCPUCacheModeWriteCombined = 1;
inline constexpr MTLResourceOptions MTLResourceStorageModeShared = 0 << 4;
inline constexpr MTLResourceOptions MTLResourceStorageModeManaged = 1 << 4;
inline constexpr MTLResourceOptions MTLResourceStorageModePrivate = 2 << 4;

// A GL buffer object holding the bytes it was made with, read by passes as a uniform block.
// The stand-in's buffers are not written after they are made: no contents pointer.
class MTLBuffer {
public:
  ~MTLBuffer();
  MTLBuffer(const MTLBuffer&) = delete;
  MTLBuffer& operator=(const MTLBuffer&) = delete;

  std::size_t length() const { return m_length; }
  MTLResourceOptions resourceOptions() const { return m_options; }

  // The stand-in's GL name (valid on the worker thread only).
  unsigned gl_name() const { return *m_name; }

private:
  friend class MTLDevice;
  MTLBuffer(std::shared_ptr<macsim::mtl::worker_t> worker, const void* bytes, std::size_t length,
            MTLResourceOptions options);
  std::shared_ptr<macsim::mtl::worker_t> m_worker;
  std::size_t m_length;
  MTLResourceOptions m_options;
  // Written by the worker when it makes the buffer; shared with the task that deletes it.
  std::shared_ptr<unsigned> m_name = std::make_shared<unsigned>(0);
};

class MTLFunction {
public:
  enum class stage_t : std::uint8_t { vertex, fragment };
  const std::string& name() const { return m_name; }
  stage_t stage() const { return m_stage; }
  unsigned gl_shader() const { return m_shader; }
  ~MTLFunction();

private:
  friend class MTLLibrary;
  friend class MTLDevice;
  MTLFunction(std::shared_ptr<macsim::mtl::worker_t> worker, std::string name, stage_t stage,
              unsigned shader)
      : m_worker{std::move(worker)}, m_name{std::move(name)}, m_stage{stage}, m_shader{shader} {}
  std::shared_ptr<macsim::mtl::worker_t> m_worker;
  std::string m_name;
  stage_t m_stage;
  unsigned m_shader;
};

class MTLLibrary {
public:
  // Null when the library has no function of that name.
  std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& name) const;
  std::vector<std::string> functionNames() const;

private:
  friend class MTLDevice;
  std::vector<std::shared_ptr<MTLFunction>> m_functions;
};

struct MTLRenderPipelineColorAttachmentDescriptor {
  MTLPixelFormat pixelFormat = MTLPixelFormat::Invalid;
  bool blendingEnabled = false;
  MTLBlendFactor sourceRGBBlendFactor = MTLBlendFactor::One;
  MTLBlendFactor sourceAlphaBlendFactor = MTLBlendFactor::One;
  MTLBlendFactor destinationRGBBlendFactor = MTLBlendFactor::Zero;
  MTLBlendFactor destinationAlphaBlendFactor = MTLBlendFactor::Zero;
};

struct MTLRenderPipelineDescriptor {
  std::shared_ptr<MTLFunction> vertexFunction;
  std::shared_ptr<MTLFunction> fragmentFunction;
  MTLRenderPipelineColorAttachmentDescriptor colorAttachments[1];
};

class MTLRenderPipelineState {
public:
  ~MTLRenderPipelineState();
  unsigned gl_program() const { return m_program; }
  const MTLRenderPipelineColorAttachmentDescriptor& color() const { return m_color; }

private:
  friend class MTLDevice;
  MTLRenderPipelineState(std::shared_ptr<macsim::mtl::worker_t> worker, unsigned program,
                         const MTLRenderPipelineColorAttachmentDescriptor& color)
      : m_worker{std::move(worker)}, m_program{program}, m_color{color} {}
  std::shared_ptr<macsim::mtl::worker_t> m_worker;
  unsigned m_program;
  MTLRenderPipelineColorAttachmentDescriptor m_color;
};

struct MTLRenderPassColorAttachmentDescriptor {
  std::shared_ptr<MTLTexture> texture;
  MTLLoadAction loadAction = MTLLoadAction::DontCare;
  MTLStoreAction storeAction = MTLStoreAction::Store;
  MTLClearColor clearColor{0, 0, 0, 1};
};

struct MTLRenderPassDescriptor {
  MTLRenderPassColorAttachmentDescriptor colorAttachments[1];
};

class MTLCommandBuffer;

class MTLRenderCommandEncoder {
public:
  void setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> state);
  void setVertexBytes(const void* bytes, std::size_t length, std::size_t index);
  void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index);
  // The buffer from `offset` (0 or a multiple of 256) to its end; it stays alive while the
  // passes that read it run. A later setVertexBytes at the index replaces it, and the other
  // way round.
  void setVertexBuffer(std::shared_ptr<MTLBuffer> buffer, std::size_t offset, std::size_t index);
  void setFragmentBuffer(std::shared_ptr<MTLBuffer> buffer, std::size_t offset, std::size_t index);
  void setFragmentTexture(std::shared_ptr<MTLTexture> texture, std::size_t index);
  void drawPrimitives(MTLPrimitiveType type, std::size_t vertexStart, std::size_t vertexCount);
  void endEncoding();

private:
  friend class MTLCommandBuffer;
  explicit MTLRenderCommandEncoder(MTLCommandBuffer& buffer) : m_buffer{&buffer} {}
  MTLCommandBuffer* m_buffer;
  std::shared_ptr<MTLRenderPipelineState> m_state;
  std::vector<std::vector<std::uint8_t>> m_vertex_bytes{8};
  std::vector<std::vector<std::uint8_t>> m_fragment_bytes{8};
  struct buffer_binding_t {
    std::shared_ptr<MTLBuffer> buffer;
    std::size_t offset = 0;
  };
  std::vector<buffer_binding_t> m_vertex_buffers{8};
  std::vector<buffer_binding_t> m_fragment_buffers{8};
  std::vector<std::shared_ptr<MTLTexture>> m_textures{8};
  bool m_ended = false;
};

// What a command buffer can present once its work has run (a QuartzCore drawable).
class MTLDrawable {
public:
  virtual ~MTLDrawable() = default;
  // Called on the worker thread after the command buffer's work, in commit order.
  virtual void macsim_present_on_worker(std::optional<double> minimum_duration_s) = 0;
};

class MTLCommandBuffer : public std::enable_shared_from_this<MTLCommandBuffer> {
public:
  using handler_t = std::function<void(MTLCommandBuffer&)>;

  // Null if a pass is already open or the descriptor has no texture.
  std::shared_ptr<MTLRenderCommandEncoder>
  renderCommandEncoderWithDescriptor(const MTLRenderPassDescriptor& pass);
  void addCompletedHandler(handler_t handler);
  void presentDrawable(std::shared_ptr<MTLDrawable> drawable);
  void presentDrawable(std::shared_ptr<MTLDrawable> drawable, double minimumDuration_s);
  void commit();
  void waitUntilCompleted();
  MTLCommandBufferStatus status() const;

  // Recorded work (for the stand-in's encoders): runs on the worker at commit.
  void macsim_record(std::function<void()> step);

private:
  friend class MTLCommandQueue;
  explicit MTLCommandBuffer(std::shared_ptr<macsim::mtl::worker_t> worker);
  std::shared_ptr<macsim::mtl::worker_t> m_worker;
  std::vector<std::function<void()>> m_steps;
  std::vector<handler_t> m_completed;
  bool m_encoding = false;
  // Whether the open pass draws into its drawable's window (set on the worker).
  std::shared_ptr<bool> m_window_pass = std::make_shared<bool>(false);
  friend class MTLRenderCommandEncoder;
  struct state_t;
  std::shared_ptr<state_t> m_state;
};

class MTLCommandQueue {
public:
  std::shared_ptr<MTLCommandBuffer> commandBuffer();

private:
  friend class MTLDevice;
  explicit MTLCommandQueue(std::shared_ptr<macsim::mtl::worker_t> worker)
      : m_worker{std::move(worker)} {}
  std::shared_ptr<macsim::mtl::worker_t> m_worker;
};

// GPU families a device can be asked about.
enum MTLGPUFamily : long {
  MTLGPUFamilyMac1 = 2001,
  MTLGPUFamilyMac2 = 2002,
};

class MTLDevice : public std::enable_shared_from_this<MTLDevice> {
public:
  std::string name() const;
  // The GL 4.2 device behind the stand-in does everything the Mac families ask of a GPU.
  bool supportsFamily(MTLGPUFamily family) const
  {
    return family == MTLGPUFamilyMac1 || family == MTLGPUFamilyMac2;
  }
  // The GL device renders in system memory through the driver: one memory for CPU and GPU,
  // built in, not the low-power half of a pair.
  bool isLowPower() const { return false; }
  bool hasUnifiedMemory() const { return true; }
  bool isRemovable() const { return false; }
  std::shared_ptr<MTLCommandQueue> newCommandQueue();
  // Null with *error set to the compiler's log when a section does not compile.
  std::shared_ptr<MTLLibrary> newLibraryWithSource(const std::string& source, std::string* error);
  // Null with *error set when a function is missing, of the wrong stage, or linking fails.
  std::shared_ptr<MTLRenderPipelineState>
  newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor& d, std::string* error);
  // Null for a zero size or an Invalid format.
  std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& d);
  // A buffer holding a copy of the bytes; null without bytes, for a zero length or one above
  // maxBufferLength, as the Mac refuses a buffer it cannot make.
  std::shared_ptr<MTLBuffer> newBufferWithBytes(const void* bytes, std::size_t length,
                                                MTLResourceOptions options);
  std::size_t maxBufferLength() const;
  // Stand-in control: the largest buffer the device makes from now on (0: the default, 1 GiB),
  // so that a test can have a buffer refused.
  void macsim_setMaxBufferLength(std::size_t length);

  const std::shared_ptr<macsim::mtl::worker_t>& macsim_worker() const { return m_worker; }

private:
  friend std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice();
  explicit MTLDevice(std::shared_ptr<macsim::mtl::worker_t> worker) : m_worker{std::move(worker)} {}
  std::shared_ptr<macsim::mtl::worker_t> m_worker;
  std::atomic<std::size_t> m_max_buffer_length{0};
};

// The process's device; null when no OpenGL 4.2 context can be made (no X display).
std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice();
// Every device of the machine: the one GL device, or none without an X display.
std::vector<std::shared_ptr<MTLDevice>> MTLCopyAllDevices();
