#pragma once
// The apps file and the launched app's processes.

#include <memory>
#include <string>

#include "platform/common.h"

namespace proc {
void refresh(const std::string& file_name);
[[nodiscard]] std::unique_ptr<platf::deinit_t> init();
} // namespace proc
