#include "link_proto/auth.h"

// The build reads these from the web interface's key file, where the page and the cloud's
// side read them too; a missing one is a build error, not a key that nobody can check.
#if !defined(TF_LINK_SIGNING_CONTEXT) || !defined(TF_AUTH_LABEL) || !defined(TF_ENROLL_LABEL) ||   \
    !defined(TF_CLOUD_SIGNING_CONTEXT) || !defined(TF_DEVICE_COMPUTER_LABEL)
#error "the signing labels are defined by link/link-proto/CMakeLists.txt"
#endif

namespace link_proto::auth {

static_assert(std::string_view{TF_LINK_SIGNING_CONTEXT}.size() == 17);
static_assert(std::string_view{TF_AUTH_LABEL}.size() == 4);
static_assert(std::string_view{TF_ENROLL_LABEL}.size() == 6);
static_assert(std::string_view{TF_CLOUD_SIGNING_CONTEXT}.size() == 18);
static_assert(std::string_view{TF_DEVICE_COMPUTER_LABEL}.size() == 15);

const std::string_view LINK_SIGNING_CONTEXT{TF_LINK_SIGNING_CONTEXT};
const std::string_view AUTH_LABEL{TF_AUTH_LABEL};
const std::string_view ENROLL_LABEL{TF_ENROLL_LABEL};
const std::string_view CLOUD_SIGNING_CONTEXT{TF_CLOUD_SIGNING_CONTEXT};
const std::string_view DEVICE_COMPUTER_LABEL{TF_DEVICE_COMPUTER_LABEL};

} // namespace link_proto::auth
