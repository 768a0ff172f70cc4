#include "failure.h"

#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace link_client {

[[noreturn]] void internal_failure(std::string_view place, std::string_view error) {
  // One write, without the stdio buffers another thread may be holding.
  std::string report = std::string{program_name} + ": internal failure in " + std::string{place} +
                       ": " + std::string{error} + "\n";
  for (std::size_t done = 0; done < report.size();) {
    const auto wrote = ::write(STDERR_FILENO, report.data() + done, report.size() - done);
    if (wrote <= 0) {
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  std::abort();
}

} // namespace link_client
