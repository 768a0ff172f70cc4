#pragma once
// One browser viewer's sending rate, steered by its feedback: loss and estimates from RTCP,
// round-trip time, the rate actually sent and transport drops. No locks: a controller belongs
// to one viewer and is used by one thread at a time. Rates are kbps; every time is passed in,
// so the caller's clock (the steady clock in the server) decides.

#include <chrono>
#include <cstdint>
#include <optional>

namespace webrtc_bitrate {

using steady_time_t = std::chrono::steady_clock::time_point;

// Seconds between steps up once the rate is near the one that last congested, and otherwise.
inline constexpr int CAUTIOUS_HOLD = 12;
inline constexpr int INCREASE_HOLD = 4;

// The viewer's path; any value other than lan and internet counts as a relay or TCP.
enum class path_e : int {
  lan = 0,
  internet = 1,
  relay = 2,
};

// One feedback sample, gathered since the previous one.
struct sample_t {
  steady_time_t at;
  // The largest fraction lost reported since the last sample; read only with loss_reported.
  double loss = 0;
  bool loss_reported = false;
  std::optional<double> round_trip_time; // milliseconds
  std::optional<std::uint64_t> remb_bps; // the receiver's estimated maximum bitrate
  int drops = 0;                         // frames the transport dropped
  std::optional<int> target_kbps;        // the rate of the encode the viewer receives
  std::optional<int> sent_kbps;          // the rate actually sent
};

class controller_t {
public:
  controller_t(int floor, int ceiling);

  // The new rate when this sample changed it.
  std::optional<int> update(const sample_t& s);
  // Sets the rate, held within the floor (or the ceiling when lower) and the ceiling.
  int start_at(int kbps);
  // Lowers or raises the ceiling; the new rate when the current one had to come down to it.
  std::optional<int> set_ceiling(int kbps);
  // The rate when congestion was last seen, while that is at most a minute old.
  std::optional<int> congestion_kbps(steady_time_t now) const;

  int floor() const { return floor_; }
  int ceiling() const { return ceiling_; }
  int current() const { return current_; }
  bool congested() const { return congested_; }
  std::optional<int> last_remb_kbps() const { return last_remb_kbps_; }

private:
  // The lower bound of the rate: the floor, unless the ceiling was set below it.
  int low() const;
  int held(std::int64_t kbps) const;

  int floor_;
  int ceiling_;
  int current_;
  std::optional<double> rtt_baseline_;
  std::optional<steady_time_t> last_backoff_;
  std::optional<steady_time_t> last_change_;
  std::optional<steady_time_t> quiet_since_;
  std::optional<int> congestion_kbps_;
  std::optional<steady_time_t> congestion_at_;
  std::optional<int> last_remb_kbps_;
  bool congested_ = false;
};

// The rate a new viewer starts at on its path, raised to the floor and lowered to the ceiling
// (the ceiling wins).
int start_kbps(path_e path, int floor, int ceiling);

// The reference rate of a shared encode tier for a viewer's rate.
int tier_reference_kbps(int kbps);

} // namespace webrtc_bitrate
