#include "coachview.h"

#include "coachsurface.h"
#include "overlaymanager.h"
#include "path.h"
#include "streamutils.h"
#include "toolsbar.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
// The window information brings Xlib's macros; this file means the coach's status by it.
#ifdef Status
#undef Status
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

std::atomic<std::uint64_t> s_DecodedCaptureUs{0};
std::mutex s_ListenerLock;
std::function<void(const Coach::Status&)> s_StatusListener;
std::function<void(bool, bool)> s_ToolsListener;

enum FontSlot { k_Regular = 0, k_Bold = 1, k_Symbols = 2 };

// Arrows, technical signs (the command, option and return keys) and geometric shapes: U+2180
// to U+21FF, U+2300 to U+23FF and U+2580 to U+25FF in UTF-8.
bool isSymbolText(const std::string& text)
{
  for (std::size_t i = 0; i + 1 < text.size(); i++) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xE2 && ((next & 0xFC) == 0x8C || next == 0x86 || next == 0x87 || next == 0x96 || next == 0x97)) {
      return true;
    }
  }
  return false;
}

bool sceneIsEmpty(const Coach::Scene& scene)
{
  return scene.strokes.empty() && scene.rings.empty() && scene.pointers.empty() && scene.labels.empty() &&
         scene.edges.empty() && scene.items.empty();
}

// The rasteriser's premultiplied pixel as the straight alpha the renderers blend with.
std::uint32_t straightAlpha(std::uint32_t pixel)
{
  const std::uint32_t alpha = pixel >> 24;
  if (alpha == 0 || alpha == 255) {
    return pixel;
  }
  std::uint32_t out = alpha << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t c = (pixel >> shift) & 0xFF;
    out |= std::min<std::uint32_t>((alpha / 2 + c * 255) / alpha, 255) << shift;
  }
  return out;
}

// A time of the local clock on the host's, by the clock probes; 0 while none was answered.
std::uint64_t onHostClock(std::uint64_t localUs)
{
  int64_t offsetUs = 0;
  int32_t uncertaintyUs = 0;
  if (localUs == 0 || !QbGetTallowfenClockOffset(&offsetUs, &uncertaintyUs)) {
    return 0;
  }
  const int64_t hostUs = static_cast<int64_t>(localUs) + offsetUs;
  return hostUs > 0 ? static_cast<std::uint64_t>(hostUs) : 0;
}

} // namespace

CoachView::CoachView(SDL_Window* window, int streamWidth, int streamHeight, Overlay::OverlayManager* overlays)
    : m_Window(window), m_StreamWidth(streamWidth), m_StreamHeight(streamHeight), m_Overlays(overlays)
{
  Coach::Client::instance()->updateQueued.store(false);
  const QByteArray font = Path::readDataFile(QStringLiteral("ModeSeven.ttf"));
  m_FontData[k_Regular].assign(font.begin(), font.end());
  // One face serves all three until the player ships more.
  m_FontData[k_Bold] = m_FontData[k_Regular];
  m_FontData[k_Symbols] = m_FontData[k_Regular];
  m_PrefersLight = coachSystemPrefersLight();
}

CoachView::~CoachView()
{
  if (m_TimerId != 0) {
    SDL_RemoveTimer(m_TimerId);
  }
  if (m_FallbackShown && m_Overlays != nullptr) {
    m_Overlays->updateOverlaySurface(Overlay::OverlayCoach, nullptr);
  }
  m_LayerSurface.reset();
  for (auto& [key, font] : m_Fonts) {
    TTF_CloseFont(font);
  }
  if (m_TtfStarted) {
    TTF_Quit();
  }
  Coach::Client::instance()->updateQueued.store(false);
}

void CoachView::requestUpdate()
{
  std::atomic<bool>& queued = Coach::Client::instance()->updateQueued;
  if (queued.exchange(true)) {
    return;
  }
  SDL_Event event = {};
  event.type = SDL_USEREVENT;
  event.user.code = k_UpdateEventCode;
  if (SDL_PushEvent(&event) <= 0) {
    // Not queued (no event loop, or a full queue): the next request tries again.
    queued.store(false);
  }
}

std::uint32_t CoachView::timerCallback(std::uint32_t, void*)
{
  requestUpdate();
  return 0;
}

void CoachView::update()
{
  Coach::Client* coach = Coach::Client::instance();
  coach->updateQueued.store(false, std::memory_order_release);
  const std::uint64_t now = QbGetMillis();
  if (m_TimerId != 0 && m_TimerDueMs <= now) {
    // It has fired; its id is SDL's to reuse.
    m_TimerId = 0;
  }
  // Paced pointer, ink and mode sends that no mouse event will bring out.
  coach->tick(now);

  int w = 0;
  int h = 0;
  int pw = 0;
  int ph = 0;
  if (m_Window != nullptr) {
    SDL_GetWindowSize(m_Window, &w, &h);
    SDL_GetWindowSizeInPixels(m_Window, &pw, &ph);
  }
  const double pixelRatio = w >= 1 && pw >= 1 ? static_cast<double>(pw) / w : 1.0;
  coach->setUiScale(1.0);
  Coach::Scene scene = coach->scene(videoRegion(), m_StreamWidth, m_StreamHeight, pixelRatio, now);

  Tools::Bar& bar = Tools::Bar::instance();
  const Ui::Measure measure = [](const std::string& text, double size, bool bold, bool mono) {
    return coachTextWidth(text, size, bold, mono);
  };
  Tools::Layout layout = bar.layout(Ui::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)}, 1.0, measure,
                                    m_PrefersLight, now);
  scene.items = std::move(layout.items);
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
  if (layout.animating) {
    scene.animating = true;
  }
  if (layout.wakeAtMs != 0 && (scene.wakeAtMs == 0 || scene.wakeAtMs > layout.wakeAtMs)) {
    scene.wakeAtMs = layout.wakeAtMs;
  }

  ensureSurface();
  if (m_LayerSurface) {
    m_LayerSurface->show(scene, Ui::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)}, pixelRatio, 1.0);
  } else {
    showFallback(scene, pixelRatio, 1.0);
  }

  const std::uint64_t tickDue = coach->nextTickMs(now);
  const std::uint64_t sceneDue = scene.animating ? now + 16 : scene.wakeAtMs;
  std::uint64_t due = tickDue;
  if (sceneDue != 0 && (due == 0 || sceneDue < due)) {
    due = sceneDue;
  }
  schedule(due, now);

  const auto generation = static_cast<std::int64_t>(coach->generation());
  if (generation != m_StatusGeneration) {
    m_StatusGeneration = generation;
    std::lock_guard<std::mutex> lock(s_ListenerLock);
    if (s_StatusListener) {
      s_StatusListener(coach->status());
    }
  }
}

Coach::RectF CoachView::videoRegion() const
{
  int w = 0;
  int h = 0;
  if (m_Window != nullptr) {
    SDL_GetWindowSize(m_Window, &w, &h);
  }
  if (m_StreamWidth <= 0 || m_StreamHeight <= 0 || w <= 0 || h <= 0) {
    return Coach::RectF{0, 0, static_cast<double>(std::max(w, 0)), static_cast<double>(std::max(h, 0))};
  }
  SDL_Rect src = {0, 0, m_StreamWidth, m_StreamHeight};
  SDL_Rect dst = {0, 0, w, h};
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  return Coach::RectF{static_cast<double>(dst.x), static_cast<double>(dst.y), static_cast<double>(dst.w),
                      static_cast<double>(dst.h)};
}

void CoachView::schedule(std::uint64_t dueMs, std::uint64_t nowMs)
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
  // Capped so a far wake time cannot overflow SDL's 32-bit interval.
  const auto delayMs = static_cast<Uint32>(std::min<std::uint64_t>(dueMs > nowMs ? dueMs - nowMs : 1, 60000));
  m_TimerId = SDL_AddTimer(delayMs, timerCallback, nullptr);
  m_TimerDueMs = m_TimerId != 0 ? nowMs + delayMs : 0;
}

void CoachView::ensureSurface()
{
  const bool exclusive = m_Window != nullptr && (SDL_GetWindowFlags(m_Window) & 0x1001) == 0x0001;
  if (m_SurfaceChecked && exclusive == m_ExclusiveFullScreen) {
    return;
  }
  m_SurfaceChecked = true;
  m_ExclusiveFullScreen = exclusive;
  m_LayerSurface.reset();

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (m_Window == nullptr || !SDL_GetWindowWMInfo(m_Window, &info)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Coach: SDL_GetWindowWMInfo() failed: %s", SDL_GetError());
    return;
  }
#if defined(SDL_VIDEO_DRIVER_COCOA)
  if (info.subsystem == SDL_SYSWM_COCOA) {
    m_LayerSurface = createCoachLayerSurface(static_cast<void*>(info.info.cocoa.window));
  }
#endif
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Coach: marks drawn by %s",
              m_LayerSurface ? "the Coach layer" : "the overlay fallback (with video frames)");
}

void CoachView::showFallback(const Coach::Scene& scene, double pixelRatio, double uiScale)
{
  if (sceneIsEmpty(scene)) {
    if (m_FallbackShown) {
      if (m_Overlays != nullptr) {
        m_Overlays->updateOverlaySurface(Overlay::OverlayCoach, nullptr);
      }
      m_FallbackShown = false;
    }
    return;
  }
  int pw = 0;
  int ph = 0;
  if (m_Window != nullptr) {
    SDL_GetWindowSizeInPixels(m_Window, &pw, &ph);
  }
  if (pw <= 0 || ph <= 0) {
    return;
  }
  if (m_Image.width != pw || m_Image.height != ph) {
    m_Image.resize(pw, ph);
  }
  CoachRaster::paint(m_Image, scene, pixelRatio, uiScale,
                     [this](const std::string& text, double size, bool bold) { return renderText(text, size, bold); });

  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, pw, ph, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) {
    return;
  }
  for (int y = 0; y < ph; y++) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch);
    const std::uint32_t* from = m_Image.pixels.data() + static_cast<std::size_t>(y) * pw;
    for (int x = 0; x < pw; x++) {
      row[x] = straightAlpha(from[x]);
    }
  }
  if (m_Overlays == nullptr) {
    SDL_FreeSurface(surface);
    return;
  }
  m_Overlays->updateOverlaySurface(Overlay::OverlayCoach, surface);
  m_FallbackShown = true;
}

TTF_Font* CoachView::fontFor(const std::string& text, double sizePx, bool bold)
{
  const bool symbol = isSymbolText(text);
  if (!std::isfinite(sizePx)) {
    sizePx = 6.0;
  }
  // Capped so a runaway size cannot ask SDL2_ttf for a huge face.
  const int pixels = std::clamp(static_cast<int>(std::lround(std::min(sizePx, 4096.0))), 6, 4096);
  const int key = (bold ? 1 : 0) | (symbol ? 2 : 0) | pixels * 4;
  if (const auto found = m_Fonts.find(key); found != m_Fonts.end()) {
    return found->second;
  }
  const std::vector<unsigned char>& data = m_FontData[symbol ? k_Symbols : bold ? k_Bold : k_Regular];
  if (data.empty()) {
    return nullptr;
  }
  if (!m_TtfStarted) {
    if (TTF_Init() != 0) {
      return nullptr;
    }
    m_TtfStarted = true;
  }
  SDL_RWops* stream = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
  if (stream == nullptr) {
    return nullptr;
  }
  TTF_Font* font = TTF_OpenFontRW(stream, 1, pixels);
  if (font == nullptr) {
    return nullptr;
  }
  if (symbol && bold) {
    TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  }
  m_Fonts.emplace(key, font);
  return font;
}

CoachRaster::TextMask CoachView::renderText(const std::string& text, double sizePx, bool bold)
{
  CoachRaster::TextMask mask;
  TTF_Font* font = text.empty() ? nullptr : fontFor(text, sizePx, bold);
  if (font == nullptr) {
    return mask;
  }
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255});
  if (rendered == nullptr) {
    return mask;
  }
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(rendered);
  if (argb == nullptr) {
    return mask;
  }
  mask.width = argb->w;
  mask.height = argb->h;
  mask.coverage.resize(static_cast<std::size_t>(argb->w) * argb->h);
  for (int y = 0; y < argb->h; y++) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch);
    for (int x = 0; x < argb->w; x++) {
      mask.coverage[static_cast<std::size_t>(y) * argb->w + x] = static_cast<std::uint8_t>(row[x] >> 24);
    }
  }
  SDL_FreeSurface(argb);
  return mask;
}

double CoachView::measureText(const std::string& text, double size, bool bold, bool mono, double) const
{
  return coachTextWidth(text, size, bold, mono);
}

void CoachView::noteDecodedFrame(std::uint64_t captureUs)
{
  s_DecodedCaptureUs.store(captureUs);
}

std::uint64_t CoachView::shownFrameHostUs()
{
  return onHostClock(s_DecodedCaptureUs.load());
}

std::uint64_t CoachView::hostNowUs()
{
  return onHostClock(QbGetMicroseconds());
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
