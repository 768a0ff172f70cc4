#include "shell/account_sections.h"

#include "cloud/cloud.h"
#include "webshell/app.h"

namespace shell {

std::vector<cloud::Computer> cached_computers(const webshell::App& app) {
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return {};
  }
  auto computers = cloud->account_snapshot().computers;
  return computers ? std::move(computers->mine) : std::vector<cloud::Computer>{};
}

} // namespace shell
