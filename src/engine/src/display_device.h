#pragma once
// The engine's display configuration service.

#include <filesystem>
#include <memory>

#include "platform/common.h"

namespace config {
struct video_t;
}

namespace display_device {
[[nodiscard]] std::unique_ptr<platf::deinit_t> init(const std::filesystem::path& persistence_filepath,
                                                    const config::video_t& video_config);
void revert_configuration();
} // namespace display_device
