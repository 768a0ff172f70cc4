#include <Metal/macsim_gl_worker.h>
#include <QuartzCore/QuartzCore.h>
#include <QuartzCore/macsim_render.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <time.h>

using macsim::mtl::worker_t;

double CACurrentMediaTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// --- EDR metadata -------------------------------------------------------------------------

std::shared_ptr<const CAEDRMetadata>
CAEDRMetadata::HDR10MetadataWithDisplayInfo(const std::vector<std::uint8_t>& displayInfo,
                                            const std::optional<std::vector<std::uint8_t>>& contentInfo,
                                            float opticalOutputScale) {
  if (displayInfo.size() != 24 || (contentInfo && contentInfo->size() != 4)) {
    return nullptr;
  }
  auto m = std::make_shared<CAEDRMetadata>();
  m->m_kind = kind_t::hdr10_display_info;
  m->m_display_info = displayInfo;
  m->m_content_info = contentInfo;
  m->m_scale = opticalOutputScale;
  return m;
}

std::shared_ptr<const CAEDRMetadata>
CAEDRMetadata::HDR10MetadataWithMinLuminance(float minLuminance, float maxLuminance,
                                             float opticalOutputScale) {
  auto m = std::make_shared<CAEDRMetadata>();
  m->m_kind = kind_t::hdr10_luminance;
  m->m_min = minLuminance;
  m->m_max = maxLuminance;
  m->m_scale = opticalOutputScale;
  return m;
}

std::shared_ptr<const CAEDRMetadata> CAEDRMetadata::HLGMetadata() {
  auto m = std::make_shared<CAEDRMetadata>();
  m->m_kind = kind_t::hlg;
  return m;
}

// --- layer --------------------------------------------------------------------------------

struct CAMetalLayer::impl_t {
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::shared_ptr<MTLDevice> device;
  MTLPixelFormat format = MTLPixelFormat::BGRA8Unorm;
  CGColorSpaceRef space = nullptr;
  bool edr = false;
  std::shared_ptr<const CAEDRMetadata> metadata;
  bool framebuffer_only = true;
  std::size_t max_drawables = 3;
  bool display_sync = true;
  CGSize size{};
  // Set with a window, before the layer is shared.
  std::shared_ptr<worker_t> worker;
  void* window = nullptr;
  std::uint32_t window_id = 0;
  bool owns_window = false;
  double contents_scale = 1;
  std::uint64_t x11 = 0;
  std::size_t in_use = 0;
  std::uint64_t next_id = 1;
  std::vector<std::shared_ptr<MTLTexture>> pool;
  std::function<void()> next_hook;
  std::function<double(const CAMetalDrawable&, double)> presented_hook;
  std::atomic<std::uint64_t> swaps{0};
  double last_present = 0; // worker thread only
  std::shared_ptr<CALayer> host;       // its sublayers show over every frame
  std::uint64_t commit_observer = 0;   // while there is a host
  // A re-show for commits is queued on the worker: later commits ride on it, as it paints the
  // layers as they are when it runs (one per commit buried the worker under repaints).
  std::atomic<bool> reshow_queued{false};
  std::shared_ptr<macsim::mtl::window_content_t> last_shown; // worker thread only

  // The host's sublayers as last painted (worker thread only). Like the platform's
  // compositor, the stand-in paints them again only when a layer changed or the frame's size
  // is another, not for every frame of a stream.
  struct painted_t {
    macsim::quartz::image_t image;
    std::uint64_t changes = 0;
    std::uint64_t serial = 0;
    bool blank = true;
    int left = 0, top = 0, right = 0, bottom = 0; // where its painted pixels lie
  };
  std::optional<painted_t> painted;

  // The host's sublayers painted at the frame's pixel size; none while none of them shows.
  const painted_t* overlay(int width, int height) {
    std::shared_ptr<CALayer> h;
    {
      std::lock_guard lock{mutex};
      h = host;
    }
    if (!h || width < 1 || height < 1) {
      painted.reset();
      return nullptr;
    }
    // Read before painting: a change made while it paints makes the next frame paint again.
    const std::uint64_t changes = CALayer::macsim_changes();
    if (!painted || painted->changes != changes || painted->image.width != width ||
        painted->image.height != height) {
      painted = paint(*h, width, height,
                      painted ? std::move(painted->image) : macsim::quartz::image_t{});
      painted->changes = changes;
    }
    return painted->blank ? nullptr : &*painted;
  }

  // into: the image painted before, whose memory is painted again.
  static painted_t paint(const CALayer& h, int width, int height,
                         macsim::quartz::image_t into) {
    static std::atomic<std::uint64_t> serials{0};
    painted_t p;
    p.image = std::move(into);
    p.image.pixels.clear();
    p.serial = ++serials;
    const auto subs = h.sublayers();
    const bool shows = std::any_of(subs.begin(), subs.end(), [](const auto& l) { return !l->isHidden(); });
    const CGRect b = h.bounds();
    if (shows && b.size.width > 0) {
      macsim::quartz::render_into(h, width, height, width / b.size.width, p.image);
    }
    // Nothing painted (or nothing that could be) keeps the size it was made for, blank.
    p.image.width = width;
    p.image.height = height;
    // The painted pixels' bounds: the window pass blends only there.
    p.left = width;
    p.top = height;
    for (int y = 0; y < height && !p.image.pixels.empty(); ++y) {
      const std::uint32_t* row = p.image.pixels.data() + static_cast<std::size_t>(y) * width;
      int x = 0;
      while (x < width && (row[x] >> 24) == 0) {
        ++x;
      }
      if (x == width) {
        continue;
      }
      int last = width - 1;
      while ((row[last] >> 24) == 0) {
        --last;
      }
      p.left = std::min(p.left, x);
      p.right = std::max(p.right, last + 1);
      p.top = std::min(p.top, y);
      p.bottom = y + 1;
    }
    p.blank = p.right <= p.left;
    return p;
  }

  // Worker thread only: the frame, with the host's sublayers as they are now over it.
  void show(void* window, const std::shared_ptr<macsim::mtl::window_content_t>& content) {
    const bool hosted = [&] {
      std::lock_guard lock{mutex};
      return host != nullptr;
    }();
    const painted_t* image = hosted ? overlay(content->width, content->height) : nullptr;
    worker_t::overlay_t o;
    if (image) {
      o = {image->image.pixels.data(), image->image.width, image->image.height, image->serial,
           image->left, image->top, image->right, image->bottom};
    }
    worker->show_texture(window, content, image ? &o : nullptr, hosted);
    if (hosted) {
      last_shown = content;
    }
  }
};

CAMetalLayer::CAMetalLayer() : m_impl{std::make_unique<impl_t>()} {}

CAMetalLayer::~CAMetalLayer() {
  if (m_impl->commit_observer != 0) {
    CATransaction::macsim_removeCommitObserver(m_impl->commit_observer);
  }
  CGColorSpaceRelease(m_impl->space);
  if (m_impl->window != nullptr && !m_impl->owns_window) {
    // The window stays its maker's: the worker only lets go of what it drew it with, after
    // the presents queued for it.
    auto& worker = *m_impl->worker;
    const std::uint32_t id = m_impl->window_id;
    worker.run([&worker, id] {
      if (void* window = worker.window_from_id(id)) {
        worker.forget_window(window);
      }
    });
  }
  if (m_impl->window != nullptr && m_impl->owns_window) {
    // Waits, so that the worker is let go here and not by one of its own tasks.
    auto& worker = *m_impl->worker;
    void* window = m_impl->window;
    worker.run([&worker, window] { worker.destroy_window(window); });
  }
}

std::shared_ptr<CAMetalLayer> CAMetalLayer::layer() {
  return std::shared_ptr<CAMetalLayer>{new CAMetalLayer{}};
}

std::shared_ptr<CAMetalLayer> CAMetalLayer::layerInNewWindow(const std::string& title, int width,
                                                             int height) {
  if (width <= 0 || height <= 0) {
    return nullptr;
  }
  std::string error;
  auto worker = macsim::mtl::shared_worker(&error);
  if (!worker) {
    return nullptr;
  }
  auto l = layer();
  void* window = nullptr;
  std::uint64_t x11 = 0;
  std::uint32_t id = 0;
  worker->run([&] {
    window = worker->create_window(title, width, height);
    if (window != nullptr) {
      x11 = worker->x11_window(window);
      id = worker->window_id(window);
    }
  });
  if (window == nullptr) {
    return nullptr;
  }
  l->m_impl->worker = worker;
  l->m_impl->window = window;
  l->m_impl->window_id = id;
  l->m_impl->owns_window = true;
  l->m_impl->x11 = x11;
  l->m_impl->size = {static_cast<double>(width), static_cast<double>(height)};
  return l;
}

std::shared_ptr<MTLDevice> CAMetalLayer::device() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->device;
}

void CAMetalLayer::setDevice(std::shared_ptr<MTLDevice> device) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->device = std::move(device);
}

MTLPixelFormat CAMetalLayer::pixelFormat() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->format;
}

void CAMetalLayer::setPixelFormat(MTLPixelFormat format) {
  if (format != MTLPixelFormat::BGRA8Unorm && format != MTLPixelFormat::RGBA8Unorm &&
      format != MTLPixelFormat::RGBA16Float) {
    return;
  }
  std::lock_guard lock{m_impl->mutex};
  m_impl->format = format;
}

CGColorSpaceRef CAMetalLayer::colorspace() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->space;
}

void CAMetalLayer::setColorspace(CGColorSpaceRef space) {
  CGColorSpaceRetain(space);
  CGColorSpaceRef old = nullptr;
  {
    std::lock_guard lock{m_impl->mutex};
    old = m_impl->space;
    m_impl->space = space;
  }
  CGColorSpaceRelease(old);
}

bool CAMetalLayer::wantsExtendedDynamicRangeContent() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->edr;
}

void CAMetalLayer::setWantsExtendedDynamicRangeContent(bool wants) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->edr = wants;
}

std::shared_ptr<const CAEDRMetadata> CAMetalLayer::EDRMetadata() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->metadata;
}

void CAMetalLayer::setEDRMetadata(std::shared_ptr<const CAEDRMetadata> metadata) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->metadata = std::move(metadata);
}

bool CAMetalLayer::framebufferOnly() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->framebuffer_only;
}

void CAMetalLayer::setFramebufferOnly(bool only) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->framebuffer_only = only;
}

std::size_t CAMetalLayer::maximumDrawableCount() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->max_drawables;
}

void CAMetalLayer::setMaximumDrawableCount(std::size_t count) {
  if (count != 2 && count != 3) {
    return;
  }
  {
    std::lock_guard lock{m_impl->mutex};
    m_impl->max_drawables = count;
  }
  m_impl->cv.notify_all();
}

bool CAMetalLayer::displaySyncEnabled() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->display_sync;
}

void CAMetalLayer::setDisplaySyncEnabled(bool enabled) {
  {
    std::lock_guard lock{m_impl->mutex};
    m_impl->display_sync = enabled;
  }
  if (m_impl->window != nullptr) {
    // The layer outlives the task: its destructor waits for the worker's queue.
    worker_t* worker = m_impl->worker.get();
    const std::uint32_t id = m_impl->window_id;
    worker->post([worker, id, enabled] {
      if (void* window = worker->window_from_id(id)) {
        worker->set_swap_interval(window, enabled ? 1 : 0);
      }
    });
  }
}

CGSize CAMetalLayer::drawableSize() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->size;
}

void CAMetalLayer::setDrawableSize(CGSize size) {
  if (size.width < 1 || size.height < 1 || size.width > 16384 || size.height > 16384) {
    return;
  }
  std::lock_guard lock{m_impl->mutex};
  m_impl->size = size;
}

double CAMetalLayer::contentsScale() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->contents_scale;
}

void CAMetalLayer::setContentsScale(double scale) {
  if (!(scale > 0)) {
    return;
  }
  std::lock_guard lock{m_impl->mutex};
  m_impl->contents_scale = scale;
}

std::shared_ptr<CAMetalDrawable> CAMetalLayer::nextDrawable() {
  std::function<void()> hook;
  {
    std::lock_guard lock{m_impl->mutex};
    hook = m_impl->next_hook;
  }
  if (hook) {
    hook();
  }
  std::unique_lock lock{m_impl->mutex};
  if (!m_impl->device || m_impl->size.width < 1 || m_impl->size.height < 1) {
    return nullptr;
  }
  if (!m_impl->cv.wait_for(lock, std::chrono::seconds{1},
                           [&] { return m_impl->in_use < m_impl->max_drawables; })) {
    return nullptr;
  }
  const MTLTextureDescriptor d{m_impl->format, static_cast<std::size_t>(m_impl->size.width),
                               static_cast<std::size_t>(m_impl->size.height)};
  std::shared_ptr<MTLTexture> texture;
  for (auto it = m_impl->pool.begin(); it != m_impl->pool.end(); ++it) {
    if ((*it)->pixelFormat() == d.pixelFormat && (*it)->width() == d.width &&
        (*it)->height() == d.height) {
      texture = *it;
      m_impl->pool.erase(it);
      break;
    }
  }
  if (!texture) {
    texture = m_impl->device->newTextureWithDescriptor(d);
  }
  if (!texture) {
    return nullptr;
  }
  // Drawn straight into the window the layer fills, as a Mac drawable is.
  texture->macsim_setWindowTarget(m_impl->window != nullptr ? m_impl->window_id : 0);
  ++m_impl->in_use;
  const std::uint64_t id = m_impl->next_id++;
  lock.unlock();
  return std::shared_ptr<CAMetalDrawable>{new CAMetalDrawable{shared_from_this(), texture, id}};
}

bool CAMetalLayer::macsim_showInWindow(void* sdl_window) {
  if (sdl_window == nullptr || m_impl->window != nullptr) {
    return false;
  }
  std::string error;
  auto worker = macsim::mtl::shared_worker(&error);
  if (!worker) {
    return false;
  }
  std::uint64_t x11 = 0;
  std::uint32_t id = 0;
  worker->run([&] {
    id = worker->window_id(sdl_window);
    x11 = worker->x11_window(sdl_window);
  });
  if (id == 0) {
    return false;
  }
  m_impl->worker = std::move(worker);
  m_impl->window = sdl_window;
  m_impl->window_id = id;
  m_impl->x11 = x11;
  return true;
}

void CAMetalLayer::macsim_setHostLayer(std::shared_ptr<CALayer> host) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->host = std::move(host);
  // Another host is other layers to paint.
  CALayer::macsim_noteChange();
  if (!m_impl->host || m_impl->commit_observer != 0) {
    return;
  }
  // A change of the layers over the video shows at once, over the frame already on screen.
  m_impl->commit_observer = CATransaction::macsim_onCommit([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->m_impl->worker || self->m_impl->reshow_queued.exchange(true)) {
      return;
    }
    self->m_impl->worker->post([weak] {
      auto layer = weak.lock();
      if (!layer) {
        return;
      }
      auto& impl = *layer->m_impl;
      impl.reshow_queued.store(false);
      void* window = impl.window != nullptr ? impl.worker->window_from_id(impl.window_id) : nullptr;
      if (window != nullptr && impl.last_shown) {
        impl.show(window, impl.last_shown);
      }
    });
  });
}

std::shared_ptr<CALayer> CAMetalLayer::macsim_hostLayer() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->host;
}

std::uint64_t CAMetalLayer::macsim_x11Window() const {
  return m_impl->x11;
}

void* CAMetalLayer::macsim_sdlWindow() const {
  return m_impl->window;
}

const std::shared_ptr<worker_t>& CAMetalLayer::macsim_worker() const {
  return m_impl->worker;
}

void CAMetalLayer::macsim_setNextDrawableHook(std::function<void()> hook) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->next_hook = std::move(hook);
}

void CAMetalLayer::macsim_setPresentedTimeHook(
    std::function<double(const CAMetalDrawable&, double)> hook) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->presented_hook = std::move(hook);
}

std::uint64_t CAMetalLayer::macsim_swaps() const {
  return m_impl->swaps.load();
}

// --- drawables ----------------------------------------------------------------------------

struct CAMetalDrawable::state_t {
  std::mutex mutex;
  std::vector<presented_handler_t> handlers;
  double presented_time = 0;
  std::optional<double> minimum_duration;
  bool presented = false;
  std::atomic<bool> finished{false};
};

CAMetalDrawable::CAMetalDrawable(std::shared_ptr<CAMetalLayer> layer,
                                 std::shared_ptr<MTLTexture> texture, std::uint64_t id)
    : m_layer{layer}, m_texture{std::move(texture)}, m_id{id}, m_state{std::make_unique<state_t>()} {}

CAMetalDrawable::~CAMetalDrawable() {
  finish();
}

void CAMetalDrawable::finish() {
  if (m_state->finished.exchange(true)) {
    return;
  }
  auto layer = m_layer.lock();
  if (!layer) {
    return;
  }
  auto& impl = *layer->m_impl;
  {
    std::lock_guard lock{impl.mutex};
    --impl.in_use;
    if (impl.pool.size() < impl.max_drawables) {
      impl.pool.push_back(m_texture);
    }
  }
  impl.cv.notify_all();
}

double CAMetalDrawable::presentedTime() const {
  std::lock_guard lock{m_state->mutex};
  return m_state->presented_time;
}

std::optional<double> CAMetalDrawable::macsim_minimumDuration() const {
  std::lock_guard lock{m_state->mutex};
  return m_state->minimum_duration;
}

void CAMetalDrawable::addPresentedHandler(presented_handler_t handler) {
  std::lock_guard lock{m_state->mutex};
  m_state->handlers.push_back(std::move(handler));
}

void CAMetalDrawable::present() {
  auto layer = m_layer.lock();
  auto device = layer ? layer->device() : nullptr;
  if (device) {
    device->macsim_worker()->post([self = shared_from_this()] { self->macsim_present_on_worker({}); });
  }
}

void CAMetalDrawable::presentAfterMinimumDuration(double duration_s) {
  auto layer = m_layer.lock();
  auto device = layer ? layer->device() : nullptr;
  if (device) {
    device->macsim_worker()->post(
        [self = shared_from_this(), duration_s] { self->macsim_present_on_worker(duration_s); });
  }
}

void CAMetalDrawable::macsim_present_on_worker(std::optional<double> minimum_duration_s) {
  {
    std::lock_guard lock{m_state->mutex};
    if (m_state->presented) {
      return;
    }
    m_state->presented = true;
    m_state->minimum_duration = minimum_duration_s;
  }
  double t = 0;
  if (auto layer = m_layer.lock()) {
    auto& impl = *layer->m_impl;
    std::function<double(const CAMetalDrawable&, double)> hook;
    {
      std::lock_guard lock{impl.mutex};
      hook = impl.presented_hook;
    }
    // A window shell's window may be gone already: then nothing is shown.
    void* window = impl.window != nullptr ? impl.worker->window_from_id(impl.window_id) : nullptr;
    if (window != nullptr) {
      // The previous frame stays on screen at least its minimum duration; window calls are
      // served meanwhile and just before the swap, which is slow on a busy X server.
      if (minimum_duration_s && impl.last_present > 0) {
        const double wait = impl.last_present + *minimum_duration_s - CACurrentMediaTime();
        if (wait > 0) {
          impl.worker->serve_prompt(std::min(wait, 1.0));
        }
      }
      impl.worker->serve_prompt();
      impl.show(window, m_texture->macsim_content());
      t = CACurrentMediaTime();
      impl.last_present = t;
      impl.swaps.fetch_add(1);
    }
    if (hook) {
      t = hook(*this, t);
    }
  }
  std::vector<presented_handler_t> handlers;
  {
    std::lock_guard lock{m_state->mutex};
    m_state->presented_time = t > 0 ? t : 0;
    handlers = std::move(m_state->handlers);
    m_state->handlers.clear();
  }
  finish();
  for (auto& h : handlers) {
    h(*this);
  }
}

// --- display link -------------------------------------------------------------------------

struct CAMetalDisplayLink::impl_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::shared_ptr<CAMetalLayer> layer;
  float latency = 1.0f;
  CAFrameRateRange range{60, 60, 60};
  std::weak_ptr<CAMetalDisplayLinkDelegate> delegate;
  std::function<void(double&, double&)> hook;
  std::thread ticker;
  bool stop = false;
  std::atomic<bool> pending{false};
  std::atomic<std::uint64_t> ticks{0};
  std::weak_ptr<CAMetalDisplayLink> self;
};

namespace {
std::mutex g_all_links_mutex;
std::function<void(double&, double&)> g_all_links_hook;
} // namespace

void CAMetalDisplayLink::macsim_setTimestampHookForAllLinks(std::function<void(double&, double&)> hook) {
  std::lock_guard lock{g_all_links_mutex};
  g_all_links_hook = std::move(hook);
}

CAMetalDisplayLink::CAMetalDisplayLink() : m_impl{std::make_shared<impl_t>()} {}

std::shared_ptr<CAMetalDisplayLink>
CAMetalDisplayLink::initWithMetalLayer(std::shared_ptr<CAMetalLayer> layer) {
  if (!layer) {
    return nullptr;
  }
  std::shared_ptr<CAMetalDisplayLink> link{new CAMetalDisplayLink{}};
  link->m_impl->layer = std::move(layer);
  link->m_impl->self = link;
  return link;
}

CAMetalDisplayLink::~CAMetalDisplayLink() {
  invalidate();
}

void CAMetalDisplayLink::setPreferredFrameLatency(float frames) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->latency = frames > 0 ? frames : 1.0f;
}

float CAMetalDisplayLink::preferredFrameLatency() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->latency;
}

void CAMetalDisplayLink::setPreferredFrameRateRange(CAFrameRateRange range) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->range = range;
}

CAFrameRateRange CAMetalDisplayLink::preferredFrameRateRange() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->range;
}

void CAMetalDisplayLink::setDelegate(std::weak_ptr<CAMetalDisplayLinkDelegate> delegate) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->delegate = std::move(delegate);
}

void CAMetalDisplayLink::macsim_setTimestampHook(std::function<void(double&, double&)> hook) {
  std::lock_guard lock{m_impl->mutex};
  m_impl->hook = std::move(hook);
}

std::uint64_t CAMetalDisplayLink::macsim_ticks() const {
  return m_impl->ticks.load();
}

void CAMetalDisplayLink::addToRunLoop(std::shared_ptr<NSRunLoop> loop, const std::string& mode) {
  std::lock_guard lock{m_impl->mutex};
  if (!loop || m_impl->ticker.joinable() || m_impl->stop) {
    return;
  }
  std::weak_ptr<impl_t> weak = m_impl;
  m_impl->ticker = std::thread{[weak, loop, mode] {
    auto impl = weak.lock();
    if (!impl) {
      return;
    }
    double period = 0;
    {
      std::lock_guard l{impl->mutex};
      const float rate = impl->range.preferred > 0   ? impl->range.preferred
                         : impl->range.maximum > 0 ? impl->range.maximum
                                                   : 60.0f;
      period = 1.0 / static_cast<double>(rate);
    }
    double next = CACurrentMediaTime() + period;
    std::unique_lock l{impl->mutex};
    for (;;) {
      const double wait = next - CACurrentMediaTime();
      if (impl->cv.wait_for(l, std::chrono::duration<double>{wait > 0 ? wait : 0},
                            [&] { return impl->stop; })) {
        return;
      }
      const double tick = next;
      next += period;
      impl->ticks.fetch_add(1);
      if (impl->pending.exchange(true)) {
        continue; // the last callback has not run yet
      }
      double target = tick + static_cast<double>(impl->latency) * period;
      double presentation = target;
      if (impl->hook) {
        impl->hook(target, presentation);
      }
      {
        std::lock_guard all{g_all_links_mutex};
        if (g_all_links_hook) {
          g_all_links_hook(target, presentation);
        }
      }
      loop->performInModes(mode, [weak, target, presentation] {
        auto impl = weak.lock();
        if (!impl) {
          return;
        }
        std::shared_ptr<CAMetalDisplayLink> link;
        std::shared_ptr<CAMetalDisplayLinkDelegate> delegate;
        {
          std::lock_guard l{impl->mutex};
          if (!impl->stop) {
            link = impl->self.lock();
            delegate = impl->delegate.lock();
          }
        }
        if (link && delegate) {
          CAMetalDisplayLinkUpdate update{impl->layer->nextDrawable(), target, presentation};
          delegate->metalDisplayLinkNeedsUpdate(*link, update);
        }
        impl->pending.store(false);
      });
    }
  }};
}

void CAMetalDisplayLink::invalidate() {
  std::thread ticker;
  {
    std::lock_guard lock{m_impl->mutex};
    m_impl->stop = true;
    ticker = std::move(m_impl->ticker);
  }
  m_impl->cv.notify_all();
  if (ticker.joinable()) {
    if (ticker.get_id() == std::this_thread::get_id()) {
      ticker.detach();
    } else {
      ticker.join();
    }
  }
}
