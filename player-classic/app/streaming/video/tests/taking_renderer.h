#pragma once
// An overlay renderer for the overlay tests that takes each picture at once, as a renderer
// that draws on notice does, and frees them at its end.

#include "overlaymanager.h"

#include <SDL.h>

#include <vector>

namespace overlay_test {

using Overlay::OverlayManager;
using Overlay::OverlayType;

class TakingRenderer : public Overlay::IOverlayRenderer {
public:
  explicit TakingRenderer(OverlayManager& manager) : m_Manager(manager) {}
  ~TakingRenderer() override {
    for (SDL_Surface* s : taken) {
      SDL_FreeSurface(s);
    }
  }
  void notifyOverlayUpdated(OverlayType type) override {
    taken.push_back(m_Manager.getUpdatedOverlaySurface(type));
  }
  std::vector<SDL_Surface*> taken;

private:
  OverlayManager& m_Manager;
};

} // namespace overlay_test
