#include "mux_state.h"

namespace link_proto::mux {
namespace detail {

std::string format_duration(std::chrono::nanoseconds duration)
{
  // Whole units print bare ("45s", "250ms"); others with their fraction ("1.5s").
  struct unit_t {
    std::int64_t nanoseconds;
    const char* suffix;
  };
  static constexpr unit_t units[] = {
      {1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\xC2\xB5s"}, {1, "ns"}};
  const std::int64_t total = duration.count();
  for (const auto& unit : units) {
    if (total >= unit.nanoseconds || unit.nanoseconds == 1) {
      std::string text = std::to_string(total / unit.nanoseconds);
      std::int64_t rest = total % unit.nanoseconds;
      if (rest != 0) {
        std::string fraction;
        for (std::int64_t scale = unit.nanoseconds / 10; scale > 0 && rest != 0; scale /= 10) {
          fraction += static_cast<char>('0' + rest / scale);
          rest %= scale;
        }
        text += "." + fraction;
      }
      return text + unit.suffix;
    }
  }
  return "0ns";
}

} // namespace detail

namespace {

class steady_clock_t final : public mux_clock_t {
public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override
  {
    wake.wait_until(lock, deadline);
  }
};

} // namespace

std::shared_ptr<mux_clock_t> steady_mux_clock()
{
  static const auto clock = std::make_shared<steady_clock_t>();
  return clock;
}

} // namespace link_proto::mux
