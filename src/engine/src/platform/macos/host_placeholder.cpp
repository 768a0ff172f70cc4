// Placeholder until host integration lands: every permission counts as granted, there is
// no owner to watch, nothing is published and a restart is a plain shutdown.
#include "entry_handler.h"
#include "logging.h"
#include "platform/host.h"

namespace platf {
std::vector<permission_status_t> get_permission_statuses() { return {}; }

bool required_permissions_granted(const std::vector<permission_status_t>&) { return true; }

void request_startup_permissions(bool) {
  TF_LOG(debug) << "platf: placeholder, no start-up permissions requested";
}

void request_startup_system_audio_permission() {
  TF_LOG(debug) << "platf: placeholder, no system audio permission requested";
}

std::unique_ptr<deinit_t> watch_owner_process() {
  TF_LOG(debug) << "platf: placeholder, owner process not watched";
  return nullptr;
}

void restart() {
  TF_LOG(debug) << "platf: placeholder, restart is a plain shutdown";
  lifetime::exit_brindlow(0, true);
}

namespace publish {
std::unique_ptr<deinit_t> start() {
  TF_LOG(debug) << "publish: placeholder, no mDNS service registered";
  return nullptr;
}
} // namespace publish
} // namespace platf
