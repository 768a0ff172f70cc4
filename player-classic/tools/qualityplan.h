#pragma once
// The quality plan: the vocabulary that the command line, the probe and the status lines
// share (goals, network paths, limiting factors and their wire codes), the planner that turns
// what the launcher knows into a picture size, frame rate and bitrate, the trackers that watch
// the connection and the decoder, and the switcher that decides on reconnects.
//
// This build plans without measuring: the trackers give no estimates, the switcher never asks
// for a reconnect and the overlay has no plan line. The plan keeps the wanted picture within
// the caps at the default bitrate for it.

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

// What limits the plan (0: nothing).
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

// "performance", "balanced" or "quality"; nullptr for any other value (0 is "no goal").
// Of two limits, the smaller positive one; 0 or less means no limit.
int minPositive(int a, int b);
// The value rounded down to an even number, as picture sizes must be.
int evenDown(int value);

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
bool limitFromWire(int code, Limit& limit);

// A ratio's common name ("16:9") when one of the usual ratios lies within 3 % of it, else the
// ratio as "%.2f:1"; empty for a ratio of 0 or less.
std::string aspectName(double ratio);

// The host's upload budget as the engine reports it.
struct HostBudget {
  bool valid = false;
  Path path = Path::Internet;
  Limit limit = Limit::None;
  int maxKbps = 0;
  int value1 = 0;   // carried through unread
  int fpsLimit = 0; // the host's frame-rate limit
  int uploadKbps = 0;
  int reservedKbps = 0;
};

// The goal the host asks for.
struct HostGoal {
  bool known = false;
  Goal goal = Goal::Balanced;
};

// What the launcher knows when it plans; 0 means unknown or no limit throughout.
struct Inputs {
  bool autoTuning = false;
  bool remoteHost = false;
  bool userBitrateCap = false; // the user capped the bitrate himself
  int goal = 0;
  int codecClass = 0; // 0 H.264, 1 HEVC, 2 AV1
  int hostDisplayLines = 0;
  int hostDisplayFps = 0;
  int autoSizeLines = 0;
  double baseAspect = 0.0;
  int screenRefreshRate = 0;
  int requestedLines = 0;
  int requestedFps = 0;
  int dataSaverLines = 0;
  int fpsCap = 0;
  int bitrateCapKbps = 0;
  int connectionEstimateKbps = 0;
  int decoderLinesLimit = 0;
  int decoderFpsLimit = 0;
  HostBudget hostBudget;
  HostGoal hostGoal;
};

struct Plan {
  int maxLines = 0;
  int maxFps = 0;
  int maxBitrateKbps = 0; // the bitrate for the largest picture
  int wantedLines = 0;
  int wantedFps = 0;
  int codecClass = 0;
  int goal = 0;
  double aspect = 0.0;
  int ceilingKbps = 0;
  int chosenLines = 0;
  int chosenFps = 0;
  int chosenKbps = 0;
  bool viable = true;
  int launchKbps = 0;
  Limit limit = Limit::None;
};

// What the statistics overlay shows about the view.
struct OverlayView {
  const char* name = nullptr; // "Fit", "Fill" or none
  double sourceAspect = 0.0;
  double screenAspect = 0.0;
};

// The bitrate the player uses by default for a picture, in kbit/s.
int defaultBitrateKbps(int width, int height, int fps, bool yuv444);

// The launch rule: a host off the local network, planned without auto-tuning and without a
// bitrate the user chose, starts at no more than this.
inline constexpr int k_RemoteLaunchKbps = 20000;

Plan plan(const Inputs& inputs);

// Whether a host picture that much wider than the screen is better filled than fitted.
bool autoFill(double hostAspect, double screenAspect);

// Whether the host text names this computer or an address of a private or link-local network.
bool lanAddress(std::string_view host);

// The empty text unless the view is "Fit" and the source and screen aspects (both known)
// differ by more than 2 %; then "Fit · <source> source on <screen> screen".
std::string aspectReason(const OverlayView& view);

// One line about the plan for the statistics overlay; empty while nothing is measured.
std::string overlayLine(const Plan& plan, int goal, const HostBudget& hostBudget, int streamHeight,
                        double renderedFps, double averageMbps, const OverlayView& view);

// One statistics window of the connection.
struct ConnectionWindow {
  int receivedKbps = 0;
  std::uint32_t totalFrames = 0;
  std::uint32_t networkDroppedFrames = 0;
  std::uint32_t rttMs = 0;
};

// One statistics window of the decoder.
struct DecoderWindow {
  double decodeMs = 0.0;
  std::uint32_t receivedFrames = 0;
  std::uint32_t decodedFrames = 0;
};

class ConnectionTracker {
public:
  void add(const ConnectionWindow& window, int capKbps, std::int64_t nowMs);
  // What the connection carries, in kbit/s; 0 while unknown.
  int estimateKbps() const { return 0; }
};

class DecoderTracker {
public:
  void restart(std::int64_t nowMs);
  void add(const DecoderWindow& window, int lines, int fps, std::int64_t nowMs);
  // The picture the decoder keeps up with; 0 while unknown.
  int linesLimit() const { return 0; }
  int fpsLimit() const { return 0; }
};

class Switcher {
public:
  void reset(std::int64_t nowMs);
  // True: reconnect now with the new picture.
  bool update(int launchLines, int launchFps, int lines, int fps, std::int64_t nowMs);
};

} // namespace QualityPlan
