#pragma once
// UPnP port mappings.

#include <memory>

#include "platform/common.h"

namespace upnp {
[[nodiscard]] std::unique_ptr<platf::deinit_t> start();
} // namespace upnp
