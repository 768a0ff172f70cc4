#include "viewcontroller.h"

#include <protocol/tf_extension.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int k_PanSleepMs = 16;
constexpr std::int64_t k_SendSpacingUs = 33000;

// Even and at least 2, as the encoders want.
int even(double value)
{
  const long long v = static_cast<long long>(value) & ~1LL;
  return static_cast<int>(std::max(v, 2LL));
}

QSize even(QSize size)
{
  return QSize(even(size.width()), even(size.height()));
}

bool known(QSize size)
{
  return size.width() >= 1 && size.height() > 0;
}

class SdlViewPort final : public ViewPort {
public:
  std::int64_t nowUs() override
  {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  ViewMouse mouse() override
  {
    ViewMouse mouse;
    SDL_Window* window = SDL_GetMouseFocus();
    mouse.focused = window != nullptr;
    mouse.relative = SDL_GetRelativeMouseMode() == SDL_TRUE;
    if (mouse.focused) {
      SDL_GetMouseState(&mouse.x, &mouse.y);
      SDL_GetWindowSize(window, &mouse.width, &mouse.height);
    }
    return mouse;
  }

  int send(const ViewRegion& region) override
  {
    return QbSendTallowfenView(region.mode, region.x, region.y, region.w, region.h);
  }
};

} // namespace

ViewController::ViewController(std::shared_ptr<ViewPort> port)
    : m_Port(port ? std::move(port) : std::make_shared<SdlViewPort>())
{
}

ViewController::~ViewController()
{
  stop();
}

QSize ViewController::fitSize(QSize want, QSize host)
{
  if (!known(host)) {
    return even(want);
  }
  const double scale = std::min({static_cast<double>(want.width()) / host.width(),
                                 static_cast<double>(want.height()) / host.height(), 1.0});
  return QSize(even(std::floor(scale * host.width())), even(std::floor(scale * host.height())));
}

QSize ViewController::fillLayout(QSize want, QSize host, ViewRegion* region)
{
  ViewRegion full;
  full.mode = 1;
  if (region != nullptr) {
    *region = full;
  }
  // A wanted size without an aspect has no part of the display to pick.
  if (!known(host) || want.width() < 1 || want.height() < 1) {
    return even(want);
  }
  const double aspect = static_cast<double>(want.width()) / want.height();
  double rw = host.width();
  double rh = host.height();
  if (static_cast<double>(host.width()) / host.height() <= aspect) {
    rh = host.width() / aspect;
  } else {
    rw = aspect * host.height();
  }
  if (region != nullptr) {
    region->w = static_cast<float>(rw / host.width());
    region->h = static_cast<float>(rh / host.height());
    region->x = (1.0f - region->w) * 0.5f;
    region->y = (1.0f - region->h) * 0.5f;
  }
  const double scale = std::min(rw / want.width(), 1.0);
  return QSize(even(std::floor(scale * want.width())), even(std::floor(scale * want.height())));
}

void ViewController::start(const ViewRegion& region)
{
  std::lock_guard<std::mutex> run(m_RunLock);
  stopLocked();
  {
    std::lock_guard<std::mutex> lock(m_RegionLock);
    m_Region = region;
  }
  const int result = m_Port->send(region);
  if (result != 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "QbSendTallowfenView() failed: %d", result);
  }
  if (region.mode == 1 && (region.w < 1.0f || region.h < 1.0f)) {
    m_Stop.store(false, std::memory_order_release);
    m_Thread = std::thread([this] { pan(); });
  }
}

void ViewController::stop()
{
  std::lock_guard<std::mutex> run(m_RunLock);
  stopLocked();
}

void ViewController::stopLocked()
{
  m_Stop.store(true, std::memory_order_release);
  if (m_Thread.joinable()) {
    m_Thread.join();
  }
}

ViewRegion ViewController::region() const
{
  std::lock_guard<std::mutex> lock(m_RegionLock);
  return m_Region;
}

// Slides the region by its own width or height per second towards the edge band the mouse
// rests in. The first move after a pause goes out at once, later ones at most every 33 ms,
// and the last of a burst always goes out.
void ViewController::pan()
{
  ViewPort& port = *m_Port;
  std::int64_t previous = port.nowUs();
  std::int64_t lastSend = previous;
  bool sendPending = false;
  do {
    port.sleepMs(k_PanSleepMs);
    const std::int64_t now = port.nowUs();
    bool moved = false;
    ViewRegion toSend;
    const ViewMouse mouse = port.mouse();
    if (mouse.focused && !mouse.relative) {
      const int edge = std::max(std::min(mouse.width, mouse.height) / 50, 4);
      const bool inside = mouse.x >= edge && mouse.x < mouse.width - edge && mouse.y >= edge &&
                          mouse.y < mouse.height - edge;
      if (!inside) {
        const double dt = static_cast<double>(now - previous) / 1e6;
        const int dirX = mouse.x < edge ? -1 : mouse.x >= mouse.width - edge ? 1 : 0;
        const int dirY = mouse.y < edge ? -1 : mouse.y >= mouse.height - edge ? 1 : 0;
        std::lock_guard<std::mutex> lock(m_RegionLock);
        const auto slide = [dt](float at, int dir, float size) {
          const double next = at + dt * dir * size;
          return static_cast<float>(std::max(std::min(next, 1.0 - size), 0.0));
        };
        const float x = slide(m_Region.x, dirX, m_Region.w);
        const float y = slide(m_Region.y, dirY, m_Region.h);
        moved = x != m_Region.x || y != m_Region.y;
        m_Region.x = x;
        m_Region.y = y;
      }
    }
    if (moved || sendPending) {
      if (now - lastSend < k_SendSpacingUs) {
        sendPending = true;
      } else {
        {
          std::lock_guard<std::mutex> lock(m_RegionLock);
          toSend = m_Region;
        }
        port.send(toSend);
        sendPending = false;
        lastSend = now;
      }
    }
    previous = now;
  } while (!m_Stop.load(std::memory_order_acquire));
}
