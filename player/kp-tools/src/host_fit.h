#pragma once

#include <QuartzCore/CALayer.h>

namespace kestrove_player {

// A surface's root layer covers the whole layer that hosts it; it is resized only when the
// host's bounds moved, so an unchanged frame costs the layer tree nothing.
inline void fit_to_host(CALayer& root) {
  auto host = root.superlayer();
  if (!host) return;
  const CGRect b = host->bounds(), f = root.frame();
  if (b.origin.x != f.origin.x || b.origin.y != f.origin.y || b.size.width != f.size.width ||
      b.size.height != f.size.height)
    root.setFrame(b);
}

} // namespace kestrove_player
