#pragma once
// How the engine fits into its host: permissions, owner watch, restart and mDNS.

#include <memory>
#include <string>
#include <vector>

#include "platform/common.h"

namespace platf {
struct permission_status_t {
  std::string id;
  std::string status;
  bool required = false;
  bool verifiable = false;
  bool requestable = false;
};

std::vector<permission_status_t> get_permission_statuses();
bool required_permissions_granted(const std::vector<permission_status_t>& statuses);
void request_startup_permissions(bool include_notifications);
void request_startup_system_audio_permission();

// Stops the engine when the process that started it exits; empty when there is no owner.
[[nodiscard]] std::unique_ptr<deinit_t> watch_owner_process();
// Asks for a normal shutdown followed by a restart with the same arguments.
void restart();

namespace publish {
[[nodiscard]] std::unique_ptr<deinit_t> start();
} // namespace publish
} // namespace platf
