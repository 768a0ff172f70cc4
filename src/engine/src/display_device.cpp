// Placeholder until the display service lands: displays are left as they are.
#include "display_device.h"

#include "logging.h"

namespace display_device {
std::unique_ptr<platf::deinit_t> init(const std::filesystem::path& persistence_filepath,
                                      const config::video_t&) {
  TF_LOG(debug) << "display_device: placeholder, state file "
                << logging::bracket(persistence_filepath.string()) << " not used";
  return std::make_unique<platf::deinit_t>();
}

void revert_configuration() { TF_LOG(debug) << "display_device: placeholder, nothing to revert"; }
} // namespace display_device
