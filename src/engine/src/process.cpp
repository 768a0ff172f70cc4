// Placeholder until app process control lands: no apps are read or started.
#include "process.h"

#include "logging.h"

namespace proc {
void refresh(const std::string& file_name) {
  TF_LOG(debug) << "proc: placeholder, apps file " << logging::bracket(file_name) << " not read";
}

std::unique_ptr<platf::deinit_t> init() {
  TF_LOG(debug) << "proc: placeholder init";
  return std::make_unique<platf::deinit_t>();
}
} // namespace proc
