#include <Metal/Metal.h>
#include <Metal/macsim_gl_worker.h>

#include <epoxy/gl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>

using macsim::mtl::worker_t;

namespace {

struct gl_format_t {
  GLenum internal;
  GLenum format;
  GLenum type;
};

gl_format_t gl_format(MTLPixelFormat f) {
  switch (f) {
  case MTLPixelFormat::R8Unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
  case MTLPixelFormat::R16Unorm: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
  case MTLPixelFormat::RG8Unorm: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
  case MTLPixelFormat::RG16Unorm: return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT};
  case MTLPixelFormat::RGBA8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
  case MTLPixelFormat::BGRA8Unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
  case MTLPixelFormat::RGBA16Float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
  case MTLPixelFormat::Invalid: break;
  }
  return {0, 0, 0};
}

GLenum gl_blend(MTLBlendFactor f) {
  switch (f) {
  case MTLBlendFactor::Zero: return GL_ZERO;
  case MTLBlendFactor::One: return GL_ONE;
  case MTLBlendFactor::SourceAlpha: return GL_SRC_ALPHA;
  case MTLBlendFactor::OneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
  }
  return GL_ONE;
}

} // namespace

std::size_t MTLPixelFormatBytesPerPixel(MTLPixelFormat format) {
  switch (format) {
  case MTLPixelFormat::R8Unorm: return 1;
  case MTLPixelFormat::R16Unorm:
  case MTLPixelFormat::RG8Unorm: return 2;
  case MTLPixelFormat::RG16Unorm:
  case MTLPixelFormat::RGBA8Unorm:
  case MTLPixelFormat::BGRA8Unorm: return 4;
  case MTLPixelFormat::RGBA16Float: return 8;
  case MTLPixelFormat::Invalid: break;
  }
  return 0;
}

// --- textures ---------------------------------------------------------------------------

MTLTexture::MTLTexture(std::shared_ptr<worker_t> worker, const MTLTextureDescriptor& d)
    : m_worker{std::move(worker)}, m_width{d.width}, m_height{d.height}, m_format{d.pixelFormat},
      m_content{std::make_shared<macsim::mtl::window_content_t>()} {
  m_content->texture = m_name;
  m_content->width = static_cast<int>(m_width);
  m_content->height = static_cast<int>(m_height);
  const auto f = gl_format(m_format);
  m_worker->post([name = m_name, f, w = m_width, h = m_height] {
    glGenTextures(1, name.get());
    glBindTexture(GL_TEXTURE_2D, *name);
    glTexStorage2D(GL_TEXTURE_2D, 1, f.internal, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
}

MTLTexture::~MTLTexture() {
  // Queued behind the creating task and every use already committed.
  m_worker->post([name = m_name, content = m_content] {
    content->in_window = false;
    glDeleteTextures(1, name.get());
  });
}

void MTLTexture::macsim_setWindowTarget(std::uint32_t window_id) {
  m_content->window_id.store(window_id);
}

void MTLTexture::replaceRegion(const MTLRegion& region, const void* bytes, std::size_t bytesPerRow) {
  const std::size_t bpp = MTLPixelFormatBytesPerPixel(m_format);
  if (bytes == nullptr || region.width == 0 || region.height == 0 || bytesPerRow < region.width * bpp) {
    return;
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  const auto* last = first + bytesPerRow * (region.height - 1) + region.width * bpp;
  // A frame's planes come again and again: a new copy each time was memory faulted in anew.
  constexpr std::size_t kept_uploads = 4;
  std::shared_ptr<std::vector<std::uint8_t>> copy;
  {
    std::lock_guard lock{m_uploads_mutex};
    for (const auto& upload : m_uploads) {
      // Only this list holds it: the worker is done with it, and no one else can take it.
      if (upload.use_count() == 1) {
        // Pairs with the worker's release of its reference, after it read the bytes.
        std::atomic_thread_fence(std::memory_order_acquire);
        copy = upload;
        break;
      }
    }
    if (!copy) {
      copy = std::make_shared<std::vector<std::uint8_t>>();
      if (m_uploads.size() < kept_uploads) {
        m_uploads.push_back(copy);
      }
    }
  }
  copy->assign(first, last);
  const void* data = copy->data();
  macsim_replaceRegionNoCopy(region, data, bytesPerRow, std::move(copy));
}

void MTLTexture::macsim_replaceRegionNoCopy(const MTLRegion& region, const void* bytes,
                                            std::size_t bytesPerRow, std::shared_ptr<const void> keep) {
  const std::size_t bpp = MTLPixelFormatBytesPerPixel(m_format);
  if (bytes == nullptr || region.width == 0 || region.height == 0 ||
      region.x + region.width > m_width || region.y + region.height > m_height ||
      bytesPerRow < region.width * bpp || bytesPerRow % bpp != 0) {
    return;
  }
  const auto f = gl_format(m_format);
  m_worker->post([name = m_name, content = m_content, worker = m_worker.get(),
                  keep = std::move(keep), bytes, region, bytesPerRow, bpp, f] {
    worker->bring_back(content);
    glBindTexture(GL_TEXTURE_2D, *name);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / bpp));
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(region.x), static_cast<GLint>(region.y),
                    static_cast<GLsizei>(region.width), static_cast<GLsizei>(region.height),
                    f.format, f.type, bytes);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
}

bool MTLTexture::getBytes(void* bytes, std::size_t bytesPerRow, const MTLRegion& region) const {
  const std::size_t bpp = MTLPixelFormatBytesPerPixel(m_format);
  if (bytes == nullptr || region.x + region.width > m_width || region.y + region.height > m_height ||
      bytesPerRow < region.width * bpp) {
    return false;
  }
  const auto f = gl_format(m_format);
  std::vector<std::uint8_t> all(m_width * m_height * bpp);
  m_worker->run([&] {
    m_worker->bring_back(m_content);
    glBindTexture(GL_TEXTURE_2D, *m_name);
    glGetTexImage(GL_TEXTURE_2D, 0, f.format, f.type, all.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  for (std::size_t row = 0; row < region.height; ++row) {
    std::memcpy(static_cast<std::uint8_t*>(bytes) + row * bytesPerRow,
                all.data() + ((region.y + row) * m_width + region.x) * bpp, region.width * bpp);
  }
  return true;
}

// --- buffers ----------------------------------------------------------------------------

MTLBuffer::MTLBuffer(std::shared_ptr<worker_t> worker, const void* bytes, std::size_t length,
                     MTLResourceOptions options)
    : m_worker{std::move(worker)}, m_length{length}, m_options{options} {
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  m_worker->post([name = m_name, copy = std::vector<std::uint8_t>(first, first + length)] {
    glGenBuffers(1, name.get());
    glBindBuffer(GL_UNIFORM_BUFFER, *name);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(copy.size()), copy.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
  });
}

MTLBuffer::~MTLBuffer() {
  // Queued behind the creating task and every pass already committed that reads it.
  m_worker->post([name = m_name] { glDeleteBuffers(1, name.get()); });
}

// --- functions, libraries, pipelines ----------------------------------------------------

MTLFunction::~MTLFunction() {
  const unsigned s = m_shader;
  m_worker->post([s] { glDeleteShader(s); });
}

std::shared_ptr<MTLFunction> MTLLibrary::newFunctionWithName(const std::string& name) const {
  for (const auto& f : m_functions) {
    if (f->name() == name) {
      return f;
    }
  }
  return nullptr;
}

std::vector<std::string> MTLLibrary::functionNames() const {
  std::vector<std::string> names;
  for (const auto& f : m_functions) {
    names.push_back(f->name());
  }
  return names;
}

MTLRenderPipelineState::~MTLRenderPipelineState() {
  const unsigned p = m_program;
  m_worker->post([p] { glDeleteProgram(p); });
}

// --- command buffers and encoders -------------------------------------------------------

struct MTLCommandBuffer::state_t {
  std::mutex mutex;
  std::condition_variable cv;
  MTLCommandBufferStatus status = MTLCommandBufferStatus::NotEnqueued;
};

MTLCommandBuffer::MTLCommandBuffer(std::shared_ptr<worker_t> worker)
    : m_worker{std::move(worker)}, m_state{std::make_shared<state_t>()} {}

void MTLCommandBuffer::macsim_record(std::function<void()> step) {
  m_steps.push_back(std::move(step));
}

std::shared_ptr<MTLRenderCommandEncoder>
MTLCommandBuffer::renderCommandEncoderWithDescriptor(const MTLRenderPassDescriptor& pass) {
  const auto& a = pass.colorAttachments[0];
  if (m_encoding || !a.texture || status() != MTLCommandBufferStatus::NotEnqueued) {
    return nullptr;
  }
  m_encoding = true;
  auto target = a.texture;
  const auto load = a.loadAction;
  const auto clear = a.clearColor;
  const unsigned fbo = m_worker->framebuffer();
  const unsigned vao = m_worker->empty_vertex_array();
  auto in_window = std::make_shared<bool>(false);
  m_window_pass = in_window;
  m_steps.push_back([target, load, clear, fbo, vao, in_window, worker = m_worker] {
    const auto& content = target->macsim_content();
    const std::uint32_t window_id = content->window_id.load();
    // A pass that keeps what is there draws where those pixels are.
    if (window_id != 0 && (load != MTLLoadAction::Load || content->in_window)) {
      void* window = worker->window_from_id(window_id);
      *in_window = window != nullptr && worker->begin_window_pass(window, content);
    }
    if (!*in_window) {
      worker->bring_back(content);
      content->in_window = false;
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->gl_name(), 0);
    }
    glViewport(0, 0, static_cast<GLsizei>(target->width()), static_cast<GLsizei>(target->height()));
    glBindVertexArray(vao);
    if (load == MTLLoadAction::Clear) {
      glDisable(GL_BLEND);
      glClearColor(static_cast<float>(clear.red), static_cast<float>(clear.green),
                   static_cast<float>(clear.blue), static_cast<float>(clear.alpha));
      glClear(GL_COLOR_BUFFER_BIT);
    }
  });
  return std::shared_ptr<MTLRenderCommandEncoder>{new MTLRenderCommandEncoder{*this}};
}

void MTLRenderCommandEncoder::setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> state) {
  m_state = std::move(state);
}

void MTLRenderCommandEncoder::setVertexBytes(const void* bytes, std::size_t length, std::size_t index) {
  if (index < m_vertex_bytes.size() && bytes != nullptr) {
    auto* b = static_cast<const std::uint8_t*>(bytes);
    m_vertex_bytes[index].assign(b, b + length);
    m_vertex_buffers[index] = {};
  }
}

void MTLRenderCommandEncoder::setFragmentBytes(const void* bytes, std::size_t length,
                                               std::size_t index) {
  if (index < m_fragment_bytes.size() && bytes != nullptr) {
    auto* b = static_cast<const std::uint8_t*>(bytes);
    m_fragment_bytes[index].assign(b, b + length);
    m_fragment_buffers[index] = {};
  }
}

void MTLRenderCommandEncoder::setVertexBuffer(std::shared_ptr<MTLBuffer> buffer,
                                              std::size_t offset, std::size_t index) {
  if (index < m_vertex_buffers.size()) {
    m_vertex_bytes[index].clear();
    m_vertex_buffers[index] = {std::move(buffer), offset};
  }
}

void MTLRenderCommandEncoder::setFragmentBuffer(std::shared_ptr<MTLBuffer> buffer,
                                                std::size_t offset, std::size_t index) {
  if (index < m_fragment_buffers.size()) {
    m_fragment_bytes[index].clear();
    m_fragment_buffers[index] = {std::move(buffer), offset};
  }
}

void MTLRenderCommandEncoder::setFragmentTexture(std::shared_ptr<MTLTexture> texture,
                                                 std::size_t index) {
  if (index < m_textures.size()) {
    m_textures[index] = std::move(texture);
  }
}

void MTLRenderCommandEncoder::drawPrimitives(MTLPrimitiveType type, std::size_t vertexStart,
                                             std::size_t vertexCount) {
  if (m_ended || !m_state) {
    return;
  }
  // The draw keeps its own copy of the bound state, as Metal's encoder does.
  m_buffer->macsim_record([state = m_state, vb = m_vertex_bytes, fb = m_fragment_bytes,
                           vbuf = m_vertex_buffers, fbuf = m_fragment_buffers,
                           textures = m_textures, type, vertexStart, vertexCount,
                           worker = m_buffer->m_worker, in_window = m_buffer->m_window_pass] {
    for (const auto& t : textures) {
      // A texture read here whose pixels wait in a window's back buffer (not this pass's own).
      if (t && !(*in_window && t->macsim_content()->in_window)) {
        worker->bring_back(t->macsim_content());
      }
    }
    glUseProgram(state->gl_program());
    const auto& c = state->color();
    if (c.blendingEnabled) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(gl_blend(c.sourceRGBBlendFactor), gl_blend(c.destinationRGBBlendFactor),
                          gl_blend(c.sourceAlphaBlendFactor), gl_blend(c.destinationAlphaBlendFactor));
    } else {
      glDisable(GL_BLEND);
    }
    std::vector<GLuint> buffers;
    auto bind_bytes = [&](const std::vector<std::uint8_t>& bytes, GLuint binding) {
      if (bytes.empty()) {
        return;
      }
      GLuint b = 0;
      glGenBuffers(1, &b);
      glBindBuffer(GL_UNIFORM_BUFFER, b);
      glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(),
                   GL_STREAM_DRAW);
      glBindBufferBase(GL_UNIFORM_BUFFER, binding, b);
      buffers.push_back(b);
    };
    for (std::size_t i = 0; i < vb.size(); ++i) {
      bind_bytes(vb[i], static_cast<GLuint>(i));
    }
    for (std::size_t i = 0; i < fb.size(); ++i) {
      bind_bytes(fb[i], static_cast<GLuint>(8 + i));
    }
    std::vector<GLuint> bound;
    auto bind_buffer = [&](const buffer_binding_t& binding, GLuint index) {
      if (binding.buffer && binding.offset < binding.buffer->length()) {
        glBindBufferRange(GL_UNIFORM_BUFFER, index, binding.buffer->gl_name(),
                          static_cast<GLintptr>(binding.offset),
                          static_cast<GLsizeiptr>(binding.buffer->length() - binding.offset));
        bound.push_back(index);
      }
    };
    for (std::size_t i = 0; i < vbuf.size(); ++i) {
      bind_buffer(vbuf[i], static_cast<GLuint>(i));
    }
    for (std::size_t i = 0; i < fbuf.size(); ++i) {
      bind_buffer(fbuf[i], static_cast<GLuint>(8 + i));
    }
    for (std::size_t i = 0; i < textures.size(); ++i) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
      glBindTexture(GL_TEXTURE_2D, textures[i] ? textures[i]->gl_name() : 0);
    }
    glDrawArrays(type == MTLPrimitiveType::TriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES,
                 static_cast<GLint>(vertexStart), static_cast<GLsizei>(vertexCount));
    glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    // A later draw that binds nothing there reads nothing, as with Metal's encoders.
    for (const GLuint index : bound) {
      glBindBufferBase(GL_UNIFORM_BUFFER, index, 0);
    }
    glActiveTexture(GL_TEXTURE0);
  });
}

void MTLRenderCommandEncoder::endEncoding() {
  if (m_ended) {
    return;
  }
  m_ended = true;
  m_buffer->m_encoding = false;
  m_buffer->macsim_record([in_window = m_buffer->m_window_pass, worker = m_buffer->m_worker] {
    if (*in_window) {
      worker->end_window_pass();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
  });
}

void MTLCommandBuffer::addCompletedHandler(handler_t handler) {
  m_completed.push_back(std::move(handler));
}

void MTLCommandBuffer::presentDrawable(std::shared_ptr<MTLDrawable> drawable) {
  if (drawable) {
    m_steps.push_back([drawable] { drawable->macsim_present_on_worker(std::nullopt); });
  }
}

void MTLCommandBuffer::presentDrawable(std::shared_ptr<MTLDrawable> drawable,
                                       double minimumDuration_s) {
  if (drawable) {
    m_steps.push_back(
        [drawable, minimumDuration_s] { drawable->macsim_present_on_worker(minimumDuration_s); });
  }
}

void MTLCommandBuffer::commit() {
  {
    std::lock_guard lock{m_state->mutex};
    if (m_state->status != MTLCommandBufferStatus::NotEnqueued) {
      return;
    }
    m_state->status = MTLCommandBufferStatus::Committed;
  }
  // Presents run after the frame's GPU work has finished, then the completed handlers.
  std::vector<std::function<void()>> work;
  for (auto& s : m_steps) {
    work.push_back(std::move(s));
  }
  m_steps.clear();
  auto handlers = std::move(m_completed);
  m_completed.clear();
  m_worker->post([this_state = m_state, work = std::move(work), handlers = std::move(handlers),
                  self = shared_from_this(), worker = m_worker.get()]() mutable {
    for (auto& step : work) {
      // Window calls wait for one step of a slow frame at most, never for the whole of it.
      worker->serve_prompt();
      step();
    }
    glFlush();
    for (auto& h : handlers) {
      h(*self);
    }
    {
      // Drop what the passes held (textures, drawables) before reporting completion.
      work.clear();
    }
    {
      std::lock_guard lock{this_state->mutex};
      this_state->status = MTLCommandBufferStatus::Completed;
    }
    this_state->cv.notify_all();
  });
}

void MTLCommandBuffer::waitUntilCompleted() {
  std::unique_lock lock{m_state->mutex};
  if (m_state->status == MTLCommandBufferStatus::NotEnqueued) {
    return;
  }
  m_state->cv.wait(lock, [&] { return m_state->status == MTLCommandBufferStatus::Completed; });
}

MTLCommandBufferStatus MTLCommandBuffer::status() const {
  std::lock_guard lock{m_state->mutex};
  return m_state->status;
}

std::shared_ptr<MTLCommandBuffer> MTLCommandQueue::commandBuffer() {
  return std::shared_ptr<MTLCommandBuffer>{new MTLCommandBuffer{m_worker}};
}

// --- device -----------------------------------------------------------------------------

std::string MTLDevice::name() const {
  return m_worker->renderer_name();
}

std::shared_ptr<MTLCommandQueue> MTLDevice::newCommandQueue() {
  return std::shared_ptr<MTLCommandQueue>{new MTLCommandQueue{m_worker}};
}

std::shared_ptr<MTLLibrary> MTLDevice::newLibraryWithSource(const std::string& source,
                                                           std::string* error) {
  struct section_t {
    std::string name;
    MTLFunction::stage_t stage;
    std::string text;
  };
  std::vector<section_t> sections;
  std::istringstream in{source};
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//! ", 0) == 0) {
      std::istringstream head{line.substr(4)};
      std::string kind;
      std::string name;
      head >> kind >> name;
      if ((kind != "vertex" && kind != "fragment") || name.empty()) {
        if (error) {
          *error = "malformed function marker: " + line;
        }
        return nullptr;
      }
      sections.push_back({name, kind == "vertex" ? MTLFunction::stage_t::vertex
                                                 : MTLFunction::stage_t::fragment, {}});
    } else if (!sections.empty()) {
      sections.back().text += line + "\n";
    }
  }
  auto library = std::shared_ptr<MTLLibrary>{new MTLLibrary{}};
  std::string log;
  m_worker->run([&] {
    for (const auto& s : sections) {
      GLuint shader = glCreateShader(s.stage == MTLFunction::stage_t::vertex ? GL_VERTEX_SHADER
                                                                             : GL_FRAGMENT_SHADER);
      const char* text = s.text.c_str();
      glShaderSource(shader, 1, &text, nullptr);
      glCompileShader(shader);
      GLint ok = GL_FALSE;
      glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
      if (ok != GL_TRUE) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string message(static_cast<std::size_t>(std::max(length, 1)), '\0');
        glGetShaderInfoLog(shader, length, nullptr, message.data());
        message.resize(std::strlen(message.c_str()));
        log += s.name + ": " + message;
        glDeleteShader(shader);
        continue;
      }
      library->m_functions.push_back(
          std::shared_ptr<MTLFunction>{new MTLFunction{m_worker, s.name, s.stage, shader}});
    }
  });
  if (!log.empty()) {
    if (error) {
      *error = log;
    }
    return nullptr;
  }
  return library;
}

std::shared_ptr<MTLRenderPipelineState>
MTLDevice::newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor& d,
                                                std::string* error) {
  auto fail = [&](const std::string& message) -> std::shared_ptr<MTLRenderPipelineState> {
    if (error) {
      *error = message;
    }
    return nullptr;
  };
  if (!d.vertexFunction || d.vertexFunction->stage() != MTLFunction::stage_t::vertex) {
    return fail("no vertex function");
  }
  if (!d.fragmentFunction || d.fragmentFunction->stage() != MTLFunction::stage_t::fragment) {
    return fail("no fragment function");
  }
  if (MTLPixelFormatBytesPerPixel(d.colorAttachments[0].pixelFormat) == 0) {
    return fail("invalid colour attachment pixel format");
  }
  GLuint program = 0;
  std::string log;
  m_worker->run([&] {
    program = glCreateProgram();
    glAttachShader(program, d.vertexFunction->gl_shader());
    glAttachShader(program, d.fragmentFunction->gl_shader());
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      GLint length = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
      std::string message(static_cast<std::size_t>(std::max(length, 1)), '\0');
      glGetProgramInfoLog(program, length, nullptr, message.data());
      message.resize(std::strlen(message.c_str()));
      log = "link failed: " + message;
      glDeleteProgram(program);
      program = 0;
    }
  });
  if (program == 0) {
    return fail(log);
  }
  return std::shared_ptr<MTLRenderPipelineState>{
      new MTLRenderPipelineState{m_worker, program, d.colorAttachments[0]}};
}

std::shared_ptr<MTLTexture> MTLDevice::newTextureWithDescriptor(const MTLTextureDescriptor& d) {
  if (d.width == 0 || d.height == 0 || d.width > 16384 || d.height > 16384 ||
      MTLPixelFormatBytesPerPixel(d.pixelFormat) == 0) {
    return nullptr;
  }
  return std::shared_ptr<MTLTexture>{new MTLTexture{m_worker, d}};
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithBytes(const void* bytes, std::size_t length,
                                                      MTLResourceOptions options) {
  if (bytes == nullptr || length == 0 || length > maxBufferLength()) {
    return nullptr;
  }
  return std::shared_ptr<MTLBuffer>{new MTLBuffer{m_worker, bytes, length, options}};
}

std::size_t MTLDevice::maxBufferLength() const {
  const std::size_t set = m_max_buffer_length.load();
  return set != 0 ? set : std::size_t{1} << 30;
}

void MTLDevice::macsim_setMaxBufferLength(std::size_t length) {
  m_max_buffer_length.store(length);
}

std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice() {
  std::string error;
  auto worker = macsim::mtl::shared_worker(&error);
  if (!worker) {
    return nullptr;
  }
  static std::mutex mutex;
  static std::weak_ptr<MTLDevice> device;
  std::lock_guard lock{mutex};
  if (auto d = device.lock()) {
    return d;
  }
  auto d = std::shared_ptr<MTLDevice>{new MTLDevice{worker}};
  device = d;
  return d;
}

std::vector<std::shared_ptr<MTLDevice>> MTLCopyAllDevices() {
  std::vector<std::shared_ptr<MTLDevice>> devices;
  if (auto device = MTLCreateSystemDefaultDevice()) {
    devices.push_back(std::move(device));
  }
  return devices;
}
