#pragma once
// The quality plan: the vocabulary that the command line, the probe and the status lines
// share (goals, network paths, limiting factors and their wire codes), the planner that turns
// what the launcher knows into a picture size, frame rate and bitrate, the trackers that watch
// the connection and the decoder, and the switcher that decides on reconnects.
//
// Nothing here locks or reads a clock: every time is a millisecond count passed in, and the
// caller serialises the use of each tracker.

#include <cstdint>
#include <string>
#include <string_view>

namespace QualityPlan {

// What to keep when the network cannot carry everything; the wire value is the number.
enum class Goal : std::int32_t {
  Performance = 1,
  Balanced = 2,
  Quality = 3,
};

// How the stream reaches the player, as the engine's budget names it.
enum class Path : std::int32_t {
  Lan = 0,
  Internet = 1,
  Relay = 2,
  Tcp = 3,
};

// What holds the stream below what it would otherwise get (0: nothing). Values up to 9 come
// from the host; Decoder is the player's own.
enum class Limit : std::int32_t {
  None = 0,
  PcUpload = 1,
  Connection = 2,
  Screen = 3,
  Ceiling = 4,
  ClientCap = 5,
  Network = 6,
  Host = 7,
  Encoder = 8,
  AutoInternet = 9,
  Decoder = 128,
};

// Of two limits, the smaller positive one; 0 when neither is positive.
int minPositive(int a, int b);
// The value rounded down to an even number, as picture sizes must be.
int evenDown(int value);

// "performance", "balanced" or "quality"; nullptr for any other value.
const char* goalName(Goal goal);
// Exact lower-case names only; `goal` is left alone when the text is not a goal name.
bool parseGoal(std::string_view text, Goal& goal);
// Codes 1 to 3; `goal` is left alone for any other code.
bool goalFromWire(int code, Goal& goal);

// "lan", "internet", "relay" or "tcp"; nullptr for any other value.
const char* pathName(Path path);
bool parsePath(std::string_view text, Path& path);
bool pathFromWire(int code, Path& path);

// "pc_upload" ... "auto_internet" and "decoder"; nullptr for None and unknown values.
const char* limitName(Limit limit);
// Codes 0 to 9 (the host's); `limit` is left alone for any other code.
bool limitFromWire(int code, Limit& limit);

// A ratio's common name ("16:9") when one of the usual ratios lies within 3 % of it, else the
// ratio as "%.2f:1"; empty for a ratio of 0 or less.
std::string aspectName(double ratio);

// Whether a host picture that much wider than the screen is better filled than fitted.
bool autoFill(double sourceAspect, double screenAspect);

// Whether the host text names this computer or an address of a private or link-local network.
bool lanAddress(std::string_view address);

// What the player would like to stream.
struct Want {
  int height = 0;
  int fps = 0;
  int codec = 0; // 0 H.264, 1 HEVC, 2 AV1
  Goal goal = Goal::Balanced;
  bool anyFps = false; // Balanced without holding on to the full frame rate
  double aspect = 0.0; // width ÷ height, 0 unknown
};

// The host's budget for this stream, from its budget message.
struct HostBudget {
  bool present = false;
  Path path = Path::Internet;
  Limit limit = Limit::None;
  int maxKbps = 0; // the host's ceiling for this stream, 0 none
  int maxHeight = 0;
  int maxFps = 0;
  int uploadKbps = 0;   // the host's measured upload
  int reservedKbps = 0; // what the host's other streams use
  bool goalKnown = false;
  Goal goal = Goal::Balanced;
};

// What the launcher knows when it plans; 0 means unknown or no limit throughout.
struct Inputs {
  bool adaptive = false; // adapt to the budget and the trackers
  bool remote = false;   // the host is not on the local network
  bool capped = false;   // the user set a bitrate cap
  Goal goal = Goal::Balanced;
  int codec = 0;
  int sourceHeight = 0;
  int sourceFps = 0;
  int screenHeight = 0;
  double aspect = 0.0;
  int screenFps = 0;
  int requestedHeight = 0;
  int requestedFps = 0;
  int heightCap = 0;
  int fpsCap = 0;
  int kbpsCap = 0;
  int connectionKbps = 0;
  int decoderHeight = 0;
  int decoderFps = 0;
  HostBudget host;
};

struct Picture {
  int height = 0;
  int fps = 0;
  int kbps = 0;
};

struct Plan {
  Picture full; // the largest picture unconstrained, at the top of its band
  Want want;    // after the caps
  int budgetKbps = 0;
  Picture target; // what to stream
  bool viable = true;
  int capKbps = 0; // the ceiling without the host's budget
  Limit limit = Limit::None;
};

struct Band {
  int low = 0;
  int high = 0;
};

struct Pick {
  int height = 0;
  int fps = 0;
  int kbps = 0;
  bool ok = false;
};

// The bitrate range that suits a picture, in kbit/s.
Band band(int lines, int fps, int codec, double aspect);
// The best picture for the goal within the budget; not ok when even the smallest does not fit.
Pick pick(const Want& want, int budgetKbps);
Plan plan(const Inputs& inputs);

// A host off the local network, planned without adapting and without a bitrate the user
// chose, streams at no more than this.
inline constexpr int k_AutoInternetKbps = 20000;

// The bitrate the player uses by default for a picture, in kbit/s.
int defaultBitrateKbps(int width, int height, int fps, bool yuv444);

// What the statistics overlay shows about the pictures and the view.
struct OverlayView {
  int fullWidth = 0; // 0 unknown
  int nowWidth = 0;  // 0 unknown
  const char* view = nullptr; // "Fit", "Fill" or none; a constant text, so the record copies whole
  double sourceAspect = 0.0;
  double screenAspect = 0.0;
  bool goalFromHost = false;
};

// The empty text unless the view is "Fit" and the source and screen aspects (both known)
// differ by more than 2 %; then "Fit · <source> source on <screen> screen".
std::string aspectReason(const OverlayView& view);

// One line about the plan for the statistics overlay, ending in a line break.
std::string overlayLine(const Plan& plan, Goal goal, const HostBudget& host, int nowHeight, double nowFps,
                        double nowMbps, const OverlayView& view);

// Watches the received bitrate and the frames lost on the network, and caps the bitrate
// while the connection loses frames.
class ConnectionTracker {
public:
  struct Window {
    double kbps = 0.0;
    std::uint32_t frames = 0;
    std::uint32_t lost = 0;
  };

  void reset();
  // `currentKbps`: what the stream is asked for now. True when the cap changed.
  bool add(const Window& window, int currentKbps, std::uint64_t now);
  // The best clean rate of the last ten seconds; 0 when none.
  double cleanRecentKbps(std::uint64_t now) const;

  int capKbps() const { return m_CapKbps; }
  int ceilingKbps() const { return m_CeilingKbps; }

private:
  struct Sample {
    double kbps = 0.0;
    std::uint64_t at = 0;
  };

  bool m_Started = false;
  std::uint64_t m_StartedAt = 0;
  int m_LossyWindows = 0;
  double m_LastLossyKbps = 0.0;
  std::uint64_t m_BackoffAt = 0;
  bool m_BackedOff = false;
  std::uint64_t m_LastLossAt = 0;
  std::uint64_t m_LastRaiseAt = 0;
  std::uint64_t m_HealthySince = 0;
  int m_CeilingKbps = 0;
  int m_CapKbps = 0;
  Sample m_Samples[10];
  int m_NextSample = 0;
};

// Watches decode times and lost decodes, and lowers the picture when the decoder falls behind.
class DecoderTracker {
public:
  struct Window {
    double decodeMs = 0.0; // average per frame
    std::uint32_t frames = 0;
    std::uint32_t decoded = 0;
  };

  // A new stream: the warm-up starts again; caps already found stay.
  void restart(std::uint64_t now);
  // True when a cap was set.
  bool add(const Window& window, int height, int fps, std::uint64_t now);

  int heightCap() const { return m_HeightCap; }
  int fpsCap() const { return m_FpsCap; }

private:
  std::uint64_t m_Since = 0;
  int m_BadWindows = 0;
  int m_HeightCap = 0;
  int m_FpsCap = 0;
};

// Holds back reconnects until a new plan has pointed the same way long enough.
class Switcher {
public:
  void reset(std::uint64_t now);
  // True: reconnect now with the new picture.
  bool update(int currentHeight, int currentFps, int newHeight, int newFps, std::uint64_t now);

private:
  std::uint64_t m_ResetAt = 0;
  int m_Direction = 0;
  std::uint64_t m_DirectionSince = 0;
};

} // namespace QualityPlan
