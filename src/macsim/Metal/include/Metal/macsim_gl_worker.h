#pragma once
// The thread that owns the stand-in's OpenGL context and SDL video: the Metal,
// QuartzCore and CoreVideo stand-ins queue their GL work here. Tasks run in the order
// queued. `run` waits for its task (and runs it inline when already on the worker);
// `post` does not wait. Windows are SDL windows sharing the one context. Short window calls
// go through `run_promptly`, ahead of queued frames, so that a window never waits behind a
// backlog of rendering and presents on a slow machine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace macsim::mtl {

// Where a texture's pixels are. A drawable's texture of a layer shown in a window is drawn
// straight into that window's back buffer (as a Mac drawable's texture is the window's
// buffer), so presenting it is a swap and not one more copy of the frame. Its pixels come
// back into the texture only when something else needs them first.
struct window_content_t {
  std::shared_ptr<unsigned> texture; // the texture's GL name
  int width = 0;
  int height = 0;
  std::atomic<std::uint32_t> window_id{0}; // the layer's window; 0: none
  bool in_window = false;                  // worker thread only
};

class worker_t {
public:
  // Starts the worker, its SDL video and a GL 4.2 core context on a hidden window; null
  // with *error set when that fails.
  static std::shared_ptr<worker_t> start(std::string* error);
  ~worker_t();
  worker_t(const worker_t&) = delete;
  worker_t& operator=(const worker_t&) = delete;

  void run(const std::function<void()>& task);
  void post(std::function<void()> task);
  // Runs a short call ahead of the tasks already queued and waits for it: after the task
  // running now, or sooner at a point where a long frame lets such calls in (see
  // serve_prompt). Only for calls that touch no GL state and need no queued work done first,
  // such as window queries and events pushed into SDL's queue. Inline when on the worker.
  void run_promptly(const std::function<void()>& task);
  // Worker thread only: runs the prompt calls waiting now and, for up to `wait_s` seconds,
  // those that come meanwhile (a frame's own pause, such as a minimum on-screen duration).
  // Long GL work calls it between its steps.
  void serve_prompt(double wait_s = 0);
  // Prompt calls queued and not yet started.
  std::size_t prompt_waiting() const;
  bool on_worker() const;
  const std::string& renderer_name() const;

  // Window helpers (worker thread only). A window handle is the SDL_Window pointer.
  void* create_window(const std::string& title, int width, int height);
  void destroy_window(void* window);
  // Lets go of what the worker keeps for drawing to a window it did not make (before its
  // owner destroys it).
  void forget_window(void* window);
  // Pixels drawn over a shown texture: premultiplied 0xAARRGGBB, row by row from the top,
  // stretched over the whole window.
  struct overlay_t {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Names the pixels: a nonzero serial seen last time is the same pixels, not uploaded again.
    std::uint64_t serial = 0;
    // Where the painted pixels lie (right and bottom past the last); the rest is clear and is
    // not blended. Empty: the whole of it.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
  };
  // Makes the window current, draws the texture over the whole of it (rows flipped, as GL
  // counts rows from the bottom), blends the overlay (if any) over it, swaps and waits for the
  // swap to finish. When the texture's pixels are already in the window's back buffer, only
  // swaps and waits, unless `keep` asks for them to stay in the texture too, so that the same
  // frame can be shown again under another overlay.
  void show_texture(void* window, const std::shared_ptr<window_content_t>& content,
                    const overlay_t* overlay = nullptr, bool keep = false);
  // A render pass into `content`, whose window is `window`: binds that window's back buffer
  // as the target, with Metal's orientation kept. False when the window cannot be bound or
  // its size is not the texture's (the pass then goes to the texture).
  bool begin_window_pass(void* window, const std::shared_ptr<window_content_t>& content);
  void end_window_pass();
  // Brings pixels drawn into a window back into their texture, before anything else is
  // drawn there or the texture is read (no-op when they are in the texture already).
  void bring_back(const std::shared_ptr<window_content_t>& content);
  void window_size(void* window, int* width, int* height) const;
  // The X11 window id of a window (for xdotool, screenshots), 0 if unknown.
  std::uint64_t x11_window(void* window) const;
  void set_swap_interval(void* window, int interval);
  // A window's id, and the window with an id while it exists (null once destroyed): ids are
  // never reused, so a holder that does not own a window looks it up by id each time.
  std::uint32_t window_id(void* window) const;
  void* window_from_id(std::uint32_t id) const;
  // Makes the worker the thread that reads SDL's events, for a window shell whose windows
  // the worker made: each event (the argument is the SDL_Event) reaches the sink on the
  // worker. Without a sink the worker never takes an event off SDL's queue, which stays with
  // the thread that made the process's other windows.
  void set_event_sink(std::function<void(const void* sdl_event)> sink);

  // GL objects shared by passes.
  unsigned framebuffer() const;
  unsigned empty_vertex_array() const;

  struct impl_t;

private:
  worker_t();
  std::shared_ptr<impl_t> m_impl;
};

// The worker behind MTLCreateSystemDefaultDevice (started on first use).
std::shared_ptr<worker_t> shared_worker(std::string* error);

// Waits (up to the time-out) until no worker is left and every worker thread has ended,
// including one let go by its own tasks. Whoever stops the X server calls it first.
bool wait_for_workers_to_end(int timeout_ms = 5000);

// Waits for the workers to end when it goes: a test fixture holds one declared after its
// X server and before its GL objects.
struct workers_ended_guard_t {
  workers_ended_guard_t() = default;
  workers_ended_guard_t(const workers_ended_guard_t&) = delete;
  workers_ended_guard_t& operator=(const workers_ended_guard_t&) = delete;
  ~workers_ended_guard_t() { wait_for_workers_to_end(); }
};

} // namespace macsim::mtl
