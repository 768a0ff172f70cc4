#pragma once

#include <QuartzCore/CALayer.h>

#include <mutex>

namespace macsim::quartz {

// Held by whatever changes a layer: takes the layers' lock and, as it lets go, counts the
// change, so that a painting of the layers is known to be stale.
class layer_change_t {
public:
  layer_change_t() = default;
  ~layer_change_t() { CALayer::macsim_noteChange(); }
  layer_change_t(const layer_change_t&) = delete;
  layer_change_t& operator=(const layer_change_t&) = delete;

private:
  std::lock_guard<std::recursive_mutex> m_guard{CALayer::macsim_lock()};
};

} // namespace macsim::quartz
