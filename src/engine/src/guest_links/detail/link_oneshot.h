#pragma once
// The one-shot runs with what they depend on given to them: the program, the link status
// they check, the wake-up a successful enrolment gives, and the clock the answer's time-out
// is measured on. link_oneshot.h's functions pass the real program, the process-wide
// supervision and the steady clock.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/wait_clock.h"
#include "guest/link_status.h"
#include "guest_links/link_oneshot.h"

namespace link_client::detail {

struct oneshot_setup_t {
  std::filesystem::path program;
  std::function<status_t()> status;
  std::function<void()> wake;
  std::shared_ptr<util::wait_clock_t> clock;
};

enroll_result_t enroll(const oneshot_setup_t& setup, std::string_view code);
attest_result_t attest_device(const oneshot_setup_t& setup, std::string_view device_key,
                              std::string_view nonce, std::string_view authority);

} // namespace link_client::detail
