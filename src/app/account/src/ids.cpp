#include "account/ids.h"

#include "cloud/ids.h"

namespace account {

// The rule lives with the cloud client, whose event handling checks the ids an event puts
// into a path.
std::optional<cloud::CloudError> check_cloud_id(std::string_view id) {
  return cloud::check_cloud_id(id);
}

} // namespace account
