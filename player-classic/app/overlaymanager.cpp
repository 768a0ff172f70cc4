#include "overlaymanager.h"

#include "path.h"

#include <SDL_ttf.h>

#include <mutex>
#include <string>
#include <vector>

namespace Overlay {

OverlayManager::OverlayManager() {
  for (auto& overlay : m_Overlays) {
    overlay.enabled = false;
    overlay.fontSize = 0;
    overlay.color = SDL_Color{0, 0, 0, 0};
    overlay.text[0] = '\0';
    overlay.font = nullptr;
    overlay.surface.store(nullptr);
  }
  m_Overlays[OverlayStats].fontSize = 20;
  m_Overlays[OverlayStats].color = SDL_Color{0xD0, 0xD0, 0x00, 0xFF};
  m_Overlays[OverlayStatus].fontSize = 36;
  m_Overlays[OverlayStatus].color = SDL_Color{0xCC, 0x00, 0x00, 0xFF};

  m_FontData = Path::readDataFile(QStringLiteral("ModeSeven.ttf"));

  if (TTF_Init() != 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "TTF_Init() failed: %s", TTF_GetError());
    return;
  }
  m_TtfReady = true;
}

OverlayManager::~OverlayManager() {
  for (auto& overlay : m_Overlays) {
    SDL_FreeSurface(overlay.surface.exchange(nullptr));
    if (overlay.font != nullptr) {
      TTF_CloseFont(overlay.font);
    }
  }
  if (m_TtfReady) {
    TTF_Quit();
  }
}

bool OverlayManager::isOverlayEnabled(OverlayType type) {
  return m_Overlays[type].enabled;
}

char* OverlayManager::getOverlayText(OverlayType type) {
  return m_Overlays[type].text;
}

void OverlayManager::updateOverlayText(OverlayType type, const char* text) {
  SDL_utf8strlcpy(m_Overlays[type].text, text, sizeof(m_Overlays[type].text));
  setOverlayTextUpdated(type);
}

int OverlayManager::getOverlayMaxTextLength() {
  return sizeof(m_Overlays[0].text);
}

void OverlayManager::setOverlayTextUpdated(OverlayType type) {
  if (m_Overlays[type].enabled) {
    notifyOverlayUpdated(type);
  }
}

void OverlayManager::setOverlayState(OverlayType type, bool enabled) {
  if (m_Overlays[type].enabled == enabled) {
    return;
  }
  m_Overlays[type].enabled = enabled;
  if (!enabled) {
    m_Overlays[type].text[0] = '\0';
  }
  notifyOverlayUpdated(type);
}

SDL_Color OverlayManager::getOverlayColor(OverlayType type) {
  return m_Overlays[type].color;
}

void OverlayManager::setOverlayColor(OverlayType type, SDL_Color color) {
  m_Overlays[type].color = color;
}

int OverlayManager::getOverlayFontSize(OverlayType type) {
  return m_Overlays[type].fontSize;
}

SDL_Surface* OverlayManager::getUpdatedOverlaySurface(OverlayType type) {
  return m_Overlays[type].surface.exchange(nullptr);
}

void OverlayManager::updateOverlaySurface(OverlayType type, SDL_Surface* surface) {
  std::shared_lock<std::shared_mutex> lock(m_RendererLock);
  m_Overlays[type].enabled = surface != nullptr;
  handOver(type, surface);
}

void OverlayManager::setOverlayRenderer(IOverlayRenderer* renderer) {
  std::unique_lock<std::shared_mutex> lock(m_RendererLock);
  m_Renderer = renderer;
}

void OverlayManager::handOver(OverlayType type, SDL_Surface* surface) {
  SDL_Surface* old = m_Overlays[type].surface.exchange(surface);
  if (m_Renderer != nullptr) {
    m_Renderer->notifyOverlayUpdated(type);
  }
  SDL_FreeSurface(old);
}

void OverlayManager::notifyOverlayUpdated(OverlayType type) {
  std::shared_lock<std::shared_mutex> lock(m_RendererLock);
  if (m_Renderer == nullptr) {
    return;
  }

  auto& overlay = m_Overlays[type];
  if (overlay.font == nullptr) {
    if (m_FontData.isEmpty()) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL overlay font failed to load");
      return;
    }
    // The font reads its bytes lazily, so the stream stays over our buffer for its life.
    overlay.font = TTF_OpenFontRW(
        SDL_RWFromConstMem(m_FontData.constData(), static_cast<int>(m_FontData.size())), 1,
        overlay.fontSize);
    if (overlay.font == nullptr) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "TTF_OpenFont() failed: %s", TTF_GetError());
      return;
    }
  }

  SDL_Surface* surface = nullptr;
  if (overlay.enabled) {
    surface = RenderTextOutlinedWrapped(overlay.font, overlay.text, overlay.color,
                                        SDL_Color{0, 0, 0, 0xFF}, 4, 1024);
  }
  handOver(type, surface);
}

SDL_Surface* OverlayManager::RenderTextOutlinedWrapped(TTF_Font* font, const char* text,
                                                       SDL_Color fg, SDL_Color outline,
                                                       int outlineWidth, Uint32 wrapLength) {
  if (text == nullptr || text[0] == '\0') {
    return nullptr;
  }

  const int oldOutline = TTF_GetFontOutline(font);
  TTF_SetFontOutline(font, outlineWidth);

  // A line too long for the wrap width would be broken differently with and without the
  // outline, so such text is drawn plainly.
  const std::string all(text);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) {
      end = all.size();
    }
    const std::string line = all.substr(start, end - start);
    if (!line.empty()) {
      int extent = 0;
      int count = 0;
      if (TTF_MeasureUTF8(font, line.c_str(), static_cast<int>(wrapLength), &extent, &count) == 0 &&
          count < static_cast<int>(SDL_utf8strlen(line.c_str()))) {
        TTF_SetFontOutline(font, oldOutline);
        return TTF_RenderUTF8_Blended_Wrapped(font, text, fg, wrapLength);
      }
    }
    start = end + 1;
  }

  SDL_Surface* outlined = TTF_RenderUTF8_Blended_Wrapped(font, text, outline, wrapLength);
  TTF_SetFontOutline(font, 0);
  SDL_Surface* plain = TTF_RenderUTF8_Blended_Wrapped(font, text, fg, wrapLength);
  TTF_SetFontOutline(font, oldOutline);
  if (outlined == nullptr || plain == nullptr) {
    SDL_FreeSurface(outlined);
    SDL_FreeSurface(plain);
    return nullptr;
  }

  SDL_Rect dst{outlineWidth, outlineWidth, plain->w, plain->h};
  SDL_SetSurfaceBlendMode(plain, SDL_BLENDMODE_BLEND);
  SDL_BlitSurface(plain, nullptr, outlined, &dst);
  SDL_FreeSurface(plain);
  return outlined;
}

} // namespace Overlay
