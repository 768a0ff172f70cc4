#include "guest_links/restart_jitter.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>

namespace links {

jitter_f restart_jitter() {
  auto generator = std::make_shared<std::optional<std::mt19937>>();
  return [generator] {
    if (!*generator) {
      std::uint32_t seed = 0;
      try {
        seed = std::random_device{"/dev/urandom"}();
      } catch (const std::exception&) {
        // Without the system's device the jitter only needs to differ between engines.
        seed =
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      }
      generator->emplace(seed);
    }
    return std::uniform_real_distribution<double>{0.0, 1.0}(**generator);
  };
}

} // namespace links
