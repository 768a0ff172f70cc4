#include "tunnel/backoff.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace link_client::tunnel {

nanoseconds jittered(nanoseconds base, std::uint8_t b) {
  // (0.75 + 0.5 b / 255) = (765 + 2 b) / 1020, kept in whole numbers: 1800 s × 1275 fits.
  return nanoseconds(base.count() * (765 + 2 * static_cast<std::int64_t>(b)) / 1020);
}

std::uint8_t random_byte() {
  std::uint8_t byte = 0;
  for (;;) {
    const ssize_t got = getrandom(&byte, 1, 0);
    if (got == 1) {
      return byte;
    }
    if (got < 0 && errno != EINTR) {
      std::fputs("internal failure: link_client::tunnel random_byte: the random source failed\n",
                 stderr);
      std::abort();
    }
  }
}

nanoseconds doubled(nanoseconds backoff) {
  return std::min<nanoseconds>(backoff * 2, MAX_BACKOFF);
}

std::uint64_t whole_ms(nanoseconds delay) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(delay.count(), 0) / 1'000'000);
}

std::string delay_text(nanoseconds delay) {
  const std::uint64_t ms = whole_ms(delay);
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llus", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

} // namespace link_client::tunnel
