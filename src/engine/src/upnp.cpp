// Placeholder until UPnP port mapping lands: no ports are mapped.
#include "upnp.h"

#include "logging.h"

namespace upnp {
std::unique_ptr<platf::deinit_t> start() {
  TF_LOG(debug) << "upnp: placeholder, no port mappings";
  return nullptr;
}
} // namespace upnp
