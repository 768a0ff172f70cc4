#pragma once
// The shared encodes of the browser viewers, by placement key, and taking a viewer off the
// one it is on.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "viewer_encodes/webrtc_encodes.h"

namespace webrtc_viewer {

struct viewer_t;

struct encode_registry_t {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<webrtc_encodes::encode_t>, std::less<>> encodes;
};

// The process-wide registry, made on first use.
encode_registry_t& encode_registry();

// Takes the viewer off its encode and clears its encode key; the encode itself when the viewer
// was its last member. Takes the registry's lock; destroy the result outside it, since that
// joins the encode's threads.
std::unique_ptr<webrtc_encodes::encode_t> detach(viewer_t& viewer);

} // namespace webrtc_viewer
