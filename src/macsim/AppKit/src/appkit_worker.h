#pragma once
// The GL worker thread that owns the SDL windows, for the AppKit calls that must run there.

#include <Metal/macsim_gl_worker.h>

#include <memory>
#include <string>

namespace macsim::appkit {

inline std::shared_ptr<macsim::mtl::worker_t> worker() {
  std::string error;
  return macsim::mtl::shared_worker(&error);
}

} // namespace macsim::appkit
