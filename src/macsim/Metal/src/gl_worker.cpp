#include <Metal/macsim_gl_worker.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <epoxy/gl.h>
#include <epoxy/egl.h>
#include <epoxy/glx.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>
#include <library_leaks/library_leaks.h>

namespace macsim::mtl {

struct worker_t::impl_t {
  std::thread thread;
  std::thread::id id;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::deque<std::function<void()>> prompt; // run before `tasks`
  bool stop = false;
  SDL_Window* hidden = nullptr;
  SDL_GLContext context = nullptr;
  SDL_Window* current = nullptr;
  GLuint fbo = 0;
  GLuint read_fbo = 0;
  GLuint vao = 0;
  GLuint overlay_program = 0; // made at the first overlay
  GLuint overlay_texture = 0;
  std::uint64_t overlay_serial = 0; // of the pixels in overlay_texture
  std::string renderer;
  std::mutex sink_mutex;
  std::function<void(const void*)> event_sink;

  // SDL's event queue belongs to the thread that owns the process's windows. Only a window
  // shell, whose windows this worker made, hands that role to the worker by installing a sink;
  // otherwise the worker never takes an event, so a program that made its own window on its
  // main thread gets all of that window's input and window events there.
  void pump_events() {
    std::function<void(const void*)> sink;
    {
      std::lock_guard lock{sink_mutex};
      sink = event_sink;
    }
    if (!sink) {
      return;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      sink(&e);
    }
  }

  // What SDL's context is behind its back (EGL or GLX, as SDL was told to use), for windows
  // their owner made without OpenGL: one made for Vulkan or for a Metal view (the Mac's
  // windows take a Metal layer) has the screen's own visual, which the context draws to on
  // X, but SDL refuses such windows, so they are bound through EGL or GLX itself.
  Display* x_display = nullptr;
  GLXContext glx = nullptr;
  Window hidden_x = 0;
  EGLDisplay egl_display = EGL_NO_DISPLAY;
  EGLContext egl = EGL_NO_CONTEXT;
  EGLConfig egl_config = nullptr;
  EGLSurface hidden_surface = EGL_NO_SURFACE;
  std::unordered_map<std::uint32_t, EGLSurface> surfaces; // by SDL window id
  bool bound_past_sdl = false; // `current` was bound past SDL, which still thinks `hidden` is
  // The texture whose newest pixels are in `current`'s back buffer, not yet swapped.
  std::weak_ptr<window_content_t> pending;

  static Window x_window_of(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
      return info.info.x11.window;
    }
    return 0;
  }

  static bool made_for_gl(SDL_Window* w) { return (SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL) != 0; }

  void find_native_context() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(hidden, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
      return;
    }
    x_display = info.info.x11.display;
    hidden_x = info.info.x11.window;
    // Only the library SDL loaded is asked, so that nothing else gets loaded for it.
    if (dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr &&
        eglGetCurrentContext() != EGL_NO_CONTEXT) {
      egl_display = eglGetCurrentDisplay();
      egl = eglGetCurrentContext();
      hidden_surface = eglGetCurrentSurface(EGL_DRAW);
      EGLint id = 0;
      EGLint found = 0;
      if (eglQueryContext(egl_display, egl, EGL_CONFIG_ID, &id) == EGL_TRUE) {
        const EGLint attributes[] = {EGL_CONFIG_ID, id, EGL_NONE};
        eglChooseConfig(egl_display, attributes, &egl_config, 1, &found);
      }
      if (found != 1) {
        egl = EGL_NO_CONTEXT;
      }
    } else if (dlopen("libGLX.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
               dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr) {
      glx = glXGetCurrentContext();
    }
  }

  EGLSurface surface_of(SDL_Window* w) {
    const std::uint32_t id = SDL_GetWindowID(w);
    if (auto it = surfaces.find(id); it != surfaces.end()) {
      return it->second;
    }
    const Window x = x_window_of(w);
    EGLSurface surface = x == 0 ? EGL_NO_SURFACE
                                : eglCreateWindowSurface(egl_display, egl_config,
                                                         static_cast<EGLNativeWindowType>(x), nullptr);
    if (surface != EGL_NO_SURFACE) {
      surfaces.emplace(id, surface);
    }
    return surface;
  }

  void forget(SDL_Window* w) {
    if (current == w) {
      make_current(hidden);
    }
    if (auto it = surfaces.find(SDL_GetWindowID(w)); it != surfaces.end()) {
      eglDestroySurface(egl_display, it->second);
      surfaces.erase(it);
    }
  }

  // Copies the pending texture's pixels from the current back buffer into the texture
  // (rows flipped back to the texture's order).
  void bring_back_pending() {
    auto content = pending.lock();
    pending.reset();
    if (!content || !content->in_window) {
      return;
    }
    content->in_window = false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, read_fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           *content->texture, 0);
    glBlitFramebuffer(0, 0, content->width, content->height, 0, content->height, content->width,
                      0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }

  void make_current(SDL_Window* w) {
    if (current == w) {
      return;
    }
    // Binding another surface may drop this one's back buffer.
    bring_back_pending();
    if (bound_past_sdl) {
      if (egl != EGL_NO_CONTEXT) {
        eglMakeCurrent(egl_display, hidden_surface, hidden_surface, egl);
      } else {
        glXMakeCurrent(x_display, hidden_x, glx);
      }
      bound_past_sdl = false;
      current = hidden;
      if (w == hidden) {
        return;
      }
    }
    if (w == hidden || made_for_gl(w)) {
      SDL_GL_MakeCurrent(w, context);
      current = w;
      return;
    }
    make_current(hidden);
    bool bound = false;
    if (egl != EGL_NO_CONTEXT) {
      const EGLSurface surface = surface_of(w);
      bound = surface != EGL_NO_SURFACE && eglMakeCurrent(egl_display, surface, surface, egl) == EGL_TRUE;
    } else if (glx != nullptr) {
      const Window x = x_window_of(w);
      bound = x != 0 && glXMakeCurrent(x_display, x, glx) == True;
    }
    if (bound) {
      bound_past_sdl = true;
      current = w;
    }
  }

  // Whether `w` is the window bound now (a window that cannot be bound is not drawn to).
  bool bound_to(SDL_Window* w) const { return current == w; }

  void swap(SDL_Window* w) {
    if (!bound_past_sdl) {
      SDL_GL_SwapWindow(w);
    } else if (egl != EGL_NO_CONTEXT) {
      eglSwapBuffers(egl_display, surface_of(w));
    } else {
      glXSwapBuffers(x_display, x_window_of(w));
    }
  }

  void set_interval(SDL_Window* w, int interval) {
    if (!bound_past_sdl) {
      SDL_GL_SetSwapInterval(interval);
    } else if (egl != EGL_NO_CONTEXT) {
      eglSwapInterval(egl_display, interval);
    } else if (epoxy_has_glx_extension(x_display, 0, "GLX_EXT_swap_control")) {
      glXSwapIntervalEXT(x_display, x_window_of(w), interval);
    } else if (epoxy_has_glx_extension(x_display, 0, "GLX_MESA_swap_control")) {
      glXSwapIntervalMESA(static_cast<unsigned>(interval));
    }
  }

  bool init(std::string* error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *error = std::string{"SDL video: "} + SDL_GetError();
      return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    hidden = SDL_CreateWindow("macsim-gl", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (hidden == nullptr) {
      *error = std::string{"SDL window: "} + SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
    context = SDL_GL_CreateContext(hidden);
    if (context == nullptr) {
      *error = std::string{"OpenGL 4.5 core context: "} + SDL_GetError();
      SDL_DestroyWindow(hidden);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
    current = hidden;
    find_native_context();
    // Keep the GL driver mapped after SDL unloads it, so what it leaves behind at shutdown
    // stays attributable to it (and suppressible) rather than to an unmapped address.
    for (const char* lib : {"libGLX_mesa.so.0", "swrast_dri.so", "libgallium_dri.so",
                            "libLLVM-15.so.1"}) {
      dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    renderer = r ? r : "OpenGL";
    // Metal's orientation: NDC y = +1 lands on row 0 of a render target.
    glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    glGenFramebuffers(1, &fbo);
    glGenFramebuffers(1, &read_fbo);
    glGenVertexArrays(1, &vao);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return true;
  }

  void shutdown() {
    make_current(hidden);
    for (const auto& [id, surface] : surfaces) {
      eglDestroySurface(egl_display, surface);
    }
    surfaces.clear();
    glDeleteFramebuffers(1, &fbo);
    glDeleteFramebuffers(1, &read_fbo);
    glDeleteVertexArrays(1, &vao);
    if (overlay_program != 0) {
      glDeleteProgram(overlay_program);
      glDeleteTextures(1, &overlay_texture);
      overlay_serial = 0;
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(hidden);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock{mutex};
        cv.wait_for(lock, std::chrono::milliseconds{20},
                    [&] { return stop || !tasks.empty() || !prompt.empty(); });
        if (!prompt.empty()) {
          task = std::move(prompt.front());
          prompt.pop_front();
        } else if (tasks.empty()) {
          if (stop) {
            return;
          }
        } else {
          task = std::move(tasks.front());
          tasks.pop_front();
        }
      }
      if (task) {
        task();
      }
      // The X connection stays serviced however busy the worker is.
      pump_events();
    }
  }
};

namespace {
std::mutex g_retired_mutex;
// Threads of workers let go by their own tasks; joined at the latest when the process ends.
struct retired_t {
  std::vector<std::thread> threads;
  ~retired_t() {
    for (auto& t : threads) {
      t.join();
    }
  }
} g_retired;
std::atomic<int> g_running{0}; // worker threads not yet past their SDL shutdown

void join_retired() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock{g_retired_mutex};
    threads.swap(g_retired.threads);
  }
  for (auto& t : threads) {
    t.join();
  }
}

std::mutex g_shared_mutex;
std::weak_ptr<worker_t> g_shared;
} // namespace

worker_t::worker_t() : m_impl{std::make_shared<impl_t>()} {}

std::shared_ptr<worker_t> worker_t::start(std::string* error) {
  std::shared_ptr<worker_t> w{new worker_t{}};
  std::promise<std::string> ready;
  auto started = ready.get_future();
  // The thread shares the state, so a worker released by one of its own tasks can detach.
  std::shared_ptr<impl_t> impl = w->m_impl;
  g_running.fetch_add(1);
  impl->thread = std::thread{[impl, &ready] {
    // SDL frees a thread's own storage (its error text, its GL state) only for threads it
    // started itself; this one must let it go before it ends, or it leaks with every worker.
    struct tls_release_t {
      ~tls_release_t() { SDL_TLSCleanup(); }
    } tls_release;
    std::string failure;
    if (!impl->init(&failure)) {
      g_running.fetch_sub(1);
      ready.set_value(failure);
      return;
    }
    ready.set_value({});
    impl->loop();
    impl->shutdown();
    g_running.fetch_sub(1);
  }};
  impl->id = impl->thread.get_id();
  std::string failure = started.get();
  if (!failure.empty()) {
    impl->thread.join();
    if (error) {
      *error = failure;
    }
    return nullptr;
  }
  return w;
}

worker_t::~worker_t() {
  {
    std::lock_guard lock{m_impl->mutex};
    m_impl->stop = true;
  }
  m_impl->cv.notify_all();
  if (m_impl->thread.joinable()) {
    if (on_worker()) {
      // A thread cannot join itself: the next caller of shared_worker or
      // wait_for_workers_to_end does.
      std::lock_guard lock{g_retired_mutex};
      g_retired.threads.push_back(std::move(m_impl->thread));
    } else {
      m_impl->thread.join();
    }
  }
}

bool worker_t::on_worker() const {
  return std::this_thread::get_id() == m_impl->id;
}

const std::string& worker_t::renderer_name() const {
  return m_impl->renderer;
}

void worker_t::post(std::function<void()> task) {
  {
    std::lock_guard lock{m_impl->mutex};
    m_impl->tasks.push_back(std::move(task));
  }
  m_impl->cv.notify_one();
}

void worker_t::run(const std::function<void()>& task) {
  if (on_worker()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void worker_t::run_promptly(const std::function<void()>& task) {
  if (on_worker()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock{m_impl->mutex};
    m_impl->prompt.emplace_back([&] {
      task();
      done.set_value();
    });
  }
  m_impl->cv.notify_all();
  finished.wait();
}

void worker_t::serve_prompt(double wait_s) {
  if (!on_worker()) {
    return;
  }
  using clock_t = std::chrono::steady_clock;
  const auto until = clock_t::now() + std::chrono::duration_cast<clock_t::duration>(
                                          std::chrono::duration<double>{wait_s > 0 ? wait_s : 0});
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock{m_impl->mutex};
      if (m_impl->prompt.empty()) {
        if (wait_s <= 0 ||
            !m_impl->cv.wait_until(lock, until, [&] { return !m_impl->prompt.empty(); })) {
          return;
        }
      }
      task = std::move(m_impl->prompt.front());
      m_impl->prompt.pop_front();
    }
    task();
  }
}

std::size_t worker_t::prompt_waiting() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->prompt.size();
}

void* worker_t::create_window(const std::string& title, int width, int height) {
  SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  return w;
}

void worker_t::destroy_window(void* window) {
  auto* w = static_cast<SDL_Window*>(window);
  m_impl->forget(w);
  SDL_DestroyWindow(w);
}

void worker_t::forget_window(void* window) {
  m_impl->forget(static_cast<SDL_Window*>(window));
}

void worker_t::window_size(void* window, int* width, int* height) const {
  SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window), width, height);
}

std::uint64_t worker_t::x11_window(void* window) const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window), &info) == SDL_TRUE &&
      info.subsystem == SDL_SYSWM_X11) {
    return static_cast<std::uint64_t>(info.info.x11.window);
  }
  return 0;
}

std::uint32_t worker_t::window_id(void* window) const {
  return SDL_GetWindowID(static_cast<SDL_Window*>(window));
}

void* worker_t::window_from_id(std::uint32_t id) const {
  return id == 0 ? nullptr : SDL_GetWindowFromID(id);
}

void worker_t::set_swap_interval(void* window, int interval) {
  auto* w = static_cast<SDL_Window*>(window);
  m_impl->make_current(w);
  if (!m_impl->bound_to(w)) {
    return;
  }
  m_impl->set_interval(w, interval);
  m_impl->make_current(m_impl->hidden);
}

namespace {

GLuint compile_overlay_program() {
  // One strip over the whole window; the image's first row at the top.
  static const char* vertex = R"(#version 420 core
out vec2 uv;
void main() {
  vec2 p = vec2(float(gl_VertexID & 1) * 2.0 - 1.0, float(gl_VertexID >> 1) * 2.0 - 1.0);
  uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
  gl_Position = vec4(p, 0.0, 1.0);
})";
  static const char* fragment = R"(#version 420 core
layout(binding = 0) uniform sampler2D image;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(image, uv); })";
  GLuint program = glCreateProgram();
  for (const auto& [kind, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

} // namespace

void worker_t::show_texture(void* window, const std::shared_ptr<window_content_t>& content,
                            const overlay_t* overlay, bool keep) {
  auto* w = static_cast<SDL_Window*>(window);
  auto& impl = *m_impl;
  bool drawn_here = content->in_window && impl.current == w && impl.pending.lock() == content;
  impl.make_current(w);
  if (!impl.bound_to(w)) {
    return;
  }
  if (keep) {
    // Whatever waits in the back buffer goes back into its texture before it is drawn over.
    // When that is this texture, its pixels stay in the window as well: they are what shows,
    // so the window is not copied over again from the texture.
    impl.bring_back_pending();
  }
  if (drawn_here) {
    content->in_window = false;
    impl.pending.reset();
  } else {
    int ww = 0;
    int wh = 0;
    SDL_GL_GetDrawableSize(w, &ww, &wh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, impl.read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           *content->texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, content->width, content->height, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  if (overlay != nullptr && overlay->pixels != nullptr && overlay->width > 0 && overlay->height > 0) {
    if (impl.overlay_program == 0) {
      impl.overlay_program = compile_overlay_program();
      glGenTextures(1, &impl.overlay_texture);
    }
    if (impl.overlay_program != 0) {
      int ww = 0;
      int wh = 0;
      SDL_GL_GetDrawableSize(w, &ww, &wh);
      glBindTexture(GL_TEXTURE_2D, impl.overlay_texture);
      if (overlay->serial == 0 || overlay->serial != impl.overlay_serial) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, overlay->width, overlay->height, 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, overlay->pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        impl.overlay_serial = overlay->serial;
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glViewport(0, 0, ww, wh);
      if (overlay->right > overlay->left && overlay->bottom > overlay->top) {
        // Only the window's pixels that the painted part reaches, a pixel more on each side
        // for the filtering: a small overlay costs a small blend.
        const double sx = static_cast<double>(ww) / overlay->width;
        const double sy = static_cast<double>(wh) / overlay->height;
        const int x0 = std::clamp(static_cast<int>(std::floor((overlay->left - 1) * sx)), 0, ww);
        const int x1 = std::clamp(static_cast<int>(std::ceil((overlay->right + 1) * sx)), 0, ww);
        const int y0 = std::clamp(static_cast<int>(std::floor((overlay->top - 1) * sy)), 0, wh);
        const int y1 = std::clamp(static_cast<int>(std::ceil((overlay->bottom + 1) * sy)), 0, wh);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0, wh - y1, x1 - x0, y1 - y0); // rows count from the window's bottom
      }
      glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
      glUseProgram(impl.overlay_program);
      glBindVertexArray(impl.vao);
      glActiveTexture(GL_TEXTURE0);
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // premultiplied
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glDisable(GL_BLEND);
      glDisable(GL_SCISSOR_TEST);
      glBindVertexArray(0);
      glUseProgram(0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    }
  }
  impl.swap(w);
  glFinish();
}

bool worker_t::begin_window_pass(void* window, const std::shared_ptr<window_content_t>& content) {
  auto* w = static_cast<SDL_Window*>(window);
  auto& impl = *m_impl;
  if (impl.pending.lock() != content) {
    // Another texture's pixels are waiting in this window: keep them.
    impl.bring_back_pending();
  }
  impl.make_current(w);
  int ww = 0;
  int wh = 0;
  SDL_GL_GetDrawableSize(w, &ww, &wh);
  if (!impl.bound_to(w) || ww != content->width || wh != content->height) {
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The window's rows count from the bottom: the lower-left origin puts NDC y = +1 at its top.
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  content->in_window = true;
  impl.pending = content;
  return true;
}

void worker_t::end_window_pass() {
  glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
}

void worker_t::bring_back(const std::shared_ptr<window_content_t>& content) {
  if (content && content->in_window && m_impl->pending.lock() == content) {
    m_impl->bring_back_pending();
  }
}

void worker_t::set_event_sink(std::function<void(const void*)> sink) {
  std::lock_guard lock{m_impl->sink_mutex};
  m_impl->event_sink = std::move(sink);
}

unsigned worker_t::framebuffer() const {
  return m_impl->fbo;
}

unsigned worker_t::empty_vertex_array() const {
  return m_impl->vao;
}

std::shared_ptr<worker_t> shared_worker(std::string* error) {
  // Lives while any device or GL object holds it; the next user starts a fresh one.
  std::lock_guard lock{g_shared_mutex};
  if (auto w = g_shared.lock()) {
    return w;
  }
  join_retired();
  auto w = worker_t::start(error);
  g_shared = w;
  return w;
}

bool wait_for_workers_to_end(int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds{timeout_ms};
  for (;;) {
    bool gone = false;
    {
      std::lock_guard lock{g_shared_mutex};
      gone = g_shared.expired() && g_running.load() == 0;
    }
    if (gone) {
      join_retired();
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

} // namespace macsim::mtl

#if defined(__SANITIZE_ADDRESS__)
// SDL's video start and Mesa's GLX and driver keep some allocations past shutdown; they are
// the libraries', not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf::library_leak_suppressions;
}
#endif
