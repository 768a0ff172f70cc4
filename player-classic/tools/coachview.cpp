#include "coachview.h"

#include "toolsbar.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

std::atomic<bool> s_UpdatePending{false};
std::atomic<std::uint64_t> s_DecodedCaptureUs{0};
std::mutex s_ListenerLock;
std::function<void(const Coach::Status&)> s_StatusListener;
std::function<void(bool, bool)> s_ToolsListener;

} // namespace

CoachView::CoachView(SDL_Window* window, int streamWidth, int streamHeight, Overlay::OverlayManager* overlays)
    : m_Window(window), m_StreamWidth(streamWidth), m_StreamHeight(streamHeight), m_Overlays(overlays)
{
  s_UpdatePending.store(false);
}

CoachView::~CoachView()
{
  if (m_TimerId != 0) {
    SDL_RemoveTimer(m_TimerId);
  }
  s_UpdatePending.store(false);
}

void CoachView::requestUpdate()
{
  if (s_UpdatePending.exchange(true)) {
    return;
  }
  SDL_Event event = {};
  event.type = SDL_USEREVENT;
  event.user.code = k_UpdateEventCode;
  if (SDL_PushEvent(&event) <= 0) {
    // Not queued (no event loop, or a full queue): the next request tries again.
    s_UpdatePending.store(false);
  }
}

void CoachView::update()
{
  s_UpdatePending.store(false);
  Coach::Client* coach = Coach::Client::instance();
  const std::uint64_t now = QbGetMillis();
  if (m_TimerId != 0 && m_TimerDueMs <= now) {
    // It has fired; its id is SDL's to reuse.
    m_TimerId = 0;
  }
  Tools::Bar& bar = Tools::Bar::instance();
  bar.sync(bar.snapshot(), now);
  const int toolsState = (bar.open ? 1 : 0) | (bar.sheetOpen ? 2 : 0);
  if (toolsState != m_ToolsState) {
    m_ToolsState = toolsState;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: bar %s, keys sheet %s", bar.open ? "open" : "closed",
                bar.sheetOpen ? "open" : "closed");
    std::lock_guard<std::mutex> lock(s_ListenerLock);
    if (s_ToolsListener) {
      s_ToolsListener(bar.open, bar.sheetOpen);
    }
  }
  // Paced pointer, ink and mode sends that no mouse event will bring out.
  coach->tick(now);
  scheduleRedraw(coach->nextTickMs(now), now);

  const auto generation = static_cast<std::int64_t>(coach->generation());
  if (generation != m_StatusGeneration) {
    m_StatusGeneration = generation;
    std::lock_guard<std::mutex> lock(s_ListenerLock);
    if (s_StatusListener) {
      s_StatusListener(coach->status());
    }
  }
}

void CoachView::scheduleRedraw(std::uint64_t dueMs, std::uint64_t nowMs)
{
  if (dueMs == 0) {
    return;
  }
  if (m_TimerId != 0) {
    if (m_TimerDueMs <= dueMs && m_TimerDueMs > nowMs) {
      return;
    }
    SDL_RemoveTimer(m_TimerId);
    m_TimerId = 0;
  }
  const auto delayMs = static_cast<Uint32>(std::min<std::uint64_t>(dueMs > nowMs ? dueMs - nowMs : 1, 60000));
  m_TimerId = SDL_AddTimer(
      delayMs,
      [](Uint32, void*) -> Uint32 {
        requestUpdate();
        return 0;
      },
      nullptr);
  m_TimerDueMs = m_TimerId != 0 ? nowMs + delayMs : 0;
}

void CoachView::noteDecodedFrame(std::uint64_t captureUs)
{
  s_DecodedCaptureUs.store(captureUs);
}

std::uint64_t CoachView::shownFrameHostUs()
{
  const std::uint64_t captureUs = s_DecodedCaptureUs.load();
  int64_t offsetUs = 0;
  int32_t uncertaintyUs = 0;
  if (captureUs == 0 || !QbGetTallowfenClockOffset(&offsetUs, &uncertaintyUs)) {
    return 0;
  }
  const int64_t hostUs = static_cast<int64_t>(captureUs) + offsetUs;
  return hostUs > 0 ? static_cast<std::uint64_t>(hostUs) : 0;
}

void CoachView::setStatusListener(std::function<void(const Coach::Status&)> listener)
{
  std::lock_guard<std::mutex> lock(s_ListenerLock);
  s_StatusListener = std::move(listener);
}

void CoachView::setToolsListener(std::function<void(bool open, bool keys)> listener)
{
  std::lock_guard<std::mutex> lock(s_ListenerLock);
  s_ToolsListener = std::move(listener);
}
