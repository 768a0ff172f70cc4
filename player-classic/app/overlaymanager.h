#pragma once
// The stream's on-screen overlays: two text overlays (statistics, status) rendered with
// SDL2_ttf, and the coach picture made elsewhere. Each new picture waits in its slot until the
// attached renderer takes it; the slot is exchanged atomically so a picture has one owner.

#include <SDL.h>

#include <QByteArray>

#include <atomic>
#include <shared_mutex>

typedef struct _TTF_Font TTF_Font;

namespace Overlay {

enum OverlayType { OverlayStats, OverlayStatus, OverlayCoach, OverlayMax };

class IOverlayRenderer {
public:
  virtual ~IOverlayRenderer() = default;
  virtual void notifyOverlayUpdated(OverlayType type) = 0;
};

class OverlayManager {
public:
  OverlayManager();
  ~OverlayManager();
  OverlayManager(const OverlayManager&) = delete;
  OverlayManager& operator=(const OverlayManager&) = delete;

  bool isOverlayEnabled(OverlayType type);
  char* getOverlayText(OverlayType type);
  void updateOverlayText(OverlayType type, const char* text);
  int getOverlayMaxTextLength();
  void setOverlayTextUpdated(OverlayType type);
  void setOverlayState(OverlayType type, bool enabled);
  SDL_Color getOverlayColor(OverlayType type);
  void setOverlayColor(OverlayType type, SDL_Color color);
  int getOverlayFontSize(OverlayType type);
  // Takes the waiting picture out of its slot; the caller frees it.
  SDL_Surface* getUpdatedOverlaySurface(OverlayType type);
  // Hands over a picture made elsewhere; a null picture turns the overlay off.
  void updateOverlaySurface(OverlayType type, SDL_Surface* surface);

  void setOverlayRenderer(IOverlayRenderer* renderer);

  static SDL_Surface* RenderTextOutlinedWrapped(TTF_Font* font, const char* text, SDL_Color fg,
                                                SDL_Color outline, int outlineWidth,
                                                Uint32 wrapLength);

private:
  void notifyOverlayUpdated(OverlayType type);
  // Exchanges a picture into the slot, tells the renderer and frees the one it replaced if the
  // renderer had not taken it. Called with the renderer lock held for reading.
  void handOver(OverlayType type, SDL_Surface* surface);

  struct {
    bool enabled;
    int fontSize;
    SDL_Color color;
    char text[2048];
    TTF_Font* font;
    std::atomic<SDL_Surface*> surface;
  } m_Overlays[OverlayMax];
  IOverlayRenderer* m_Renderer = nullptr;
  std::shared_mutex m_RendererLock;
  QByteArray m_FontData;
  bool m_TtfReady = false;
};

} // namespace Overlay
