#include "qualityplan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace QualityPlan {

int minPositive(int a, int b)
{
  if (a <= 0) {
    return std::max(b, 0);
  }
  if (b <= 0) {
    return a;
  }
  return std::min(a, b);
}

int evenDown(int value)
{
  return value & ~1;
}

const char* goalName(Goal goal)
{
  switch (goal) {
  case Goal::Performance: return "performance";
  case Goal::Balanced: return "balanced";
  case Goal::Quality: return "quality";
  }
  return nullptr;
}

bool parseGoal(std::string_view text, Goal& goal)
{
  for (Goal g : {Goal::Performance, Goal::Balanced, Goal::Quality}) {
    if (text == goalName(g)) {
      goal = g;
      return true;
    }
  }
  return false;
}

bool goalFromWire(int code, Goal& goal)
{
  if (code < 1 || code > 3) {
    return false;
  }
  goal = static_cast<Goal>(code);
  return true;
}

const char* pathName(Path path)
{
  switch (path) {
  case Path::Lan: return "lan";
  case Path::Internet: return "internet";
  case Path::Relay: return "relay";
  case Path::Tcp: return "tcp";
  }
  return nullptr;
}

bool parsePath(std::string_view text, Path& path)
{
  for (Path p : {Path::Lan, Path::Internet, Path::Relay, Path::Tcp}) {
    if (text == pathName(p)) {
      path = p;
      return true;
    }
  }
  return false;
}

bool pathFromWire(int code, Path& path)
{
  if (code < 0 || code > 3) {
    return false;
  }
  path = static_cast<Path>(code);
  return true;
}

const char* limitName(Limit limit)
{
  switch (limit) {
  case Limit::PcUpload: return "pc_upload";
  case Limit::Connection: return "connection";
  case Limit::Screen: return "screen";
  case Limit::Ceiling: return "ceiling";
  case Limit::ClientCap: return "client_cap";
  case Limit::Network: return "network";
  case Limit::Host: return "host";
  case Limit::Encoder: return "encoder";
  case Limit::AutoInternet: return "auto_internet";
  case Limit::Decoder: return "decoder";
  case Limit::None: break;
  }
  return nullptr;
}

bool limitFromWire(int code, Limit& limit)
{
  if (limitName(static_cast<Limit>(code)) == nullptr) {
    return false;
  }
  limit = static_cast<Limit>(code);
  return true;
}

std::string aspectName(double ratio)
{
  if (!(ratio > 0.0)) {
    return std::string();
  }
  static const struct {
    int w;
    int h;
  } k_Common[] = {{32, 9}, {21, 9}, {16, 9}, {16, 10}, {4, 3}, {3, 2}, {5, 4}, {1, 1}, {9, 16}};
  for (const auto& common : k_Common) {
    const double r = static_cast<double>(common.w) / common.h;
    if (std::fabs(ratio - r) <= 0.03 * r) {
      return std::to_string(common.w) + ":" + std::to_string(common.h);
    }
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f:1", ratio);
  return text;
}

int defaultBitrateKbps(int width, int height, int fps, bool yuv444)
{
  // Base rates in Mbit/s at 30 frames per second, by pixel count.
  static const struct {
    int pixels;
    int factor;
  } k_ResTable[] = {
      {640 * 360, 1}, {854 * 480, 2}, {1280 * 720, 5}, {1920 * 1080, 10}, {2560 * 1440, 20}, {3840 * 2160, 40},
  };
  constexpr int k_Entries = sizeof(k_ResTable) / sizeof(k_ResTable[0]);

  const long long pixels = static_cast<long long>(width) * height;
  float resolutionFactor = 0;
  if (pixels <= k_ResTable[0].pixels) {
    resolutionFactor = static_cast<float>(k_ResTable[0].factor);
  } else if (pixels >= k_ResTable[k_Entries - 1].pixels) {
    resolutionFactor = static_cast<float>(k_ResTable[k_Entries - 1].factor);
  } else {
    for (int i = 1; i < k_Entries; i++) {
      if (pixels <= k_ResTable[i].pixels) {
        const float lower = static_cast<float>(k_ResTable[i - 1].pixels);
        const float upper = static_cast<float>(k_ResTable[i].pixels);
        const float lowerFactor = static_cast<float>(k_ResTable[i - 1].factor);
        const float upperFactor = static_cast<float>(k_ResTable[i].factor);
        resolutionFactor =
            (static_cast<float>(pixels) - lower) / (upper - lower) * (upperFactor - lowerFactor) + lowerFactor;
        break;
      }
    }
  }

  // Above 60 frames per second the rate grows with the square root of the frame rate: more
  // frames per second means smaller differences between them.
  float frameRateFactor;
  if (fps <= 60) {
    frameRateFactor = static_cast<float>(fps);
  } else {
    frameRateFactor = std::sqrt(static_cast<float>(fps) / 60.0f) * 60.0f;
  }

  const float mbps = frameRateFactor / 30.0f * (yuv444 ? resolutionFactor * 2 : resolutionFactor);
  return static_cast<int>(std::round(mbps)) * 1000;
}

Plan plan(const Inputs& in)
{
  Plan p;
  p.codecClass = in.codecClass;
  p.goal = in.goal;
  p.aspect = in.baseAspect;

  const int budgetFps = in.hostBudget.valid ? in.hostBudget.fpsLimit : 0;
  const int budgetKbps = in.hostBudget.valid ? in.hostBudget.maxKbps : 0;

  // The largest picture the caps, the decoder and the host allow.
  p.maxLines = minPositive(minPositive(in.hostDisplayLines, in.dataSaverLines), in.decoderLinesLimit);
  p.maxFps = minPositive(minPositive(in.fpsCap, in.decoderFpsLimit), minPositive(in.hostDisplayFps, budgetFps));

  // The picture asked for, or the one that suits the screen.
  p.wantedLines = in.requestedLines > 0 ? in.requestedLines : std::max(in.autoSizeLines, 0);
  p.wantedFps = in.requestedFps > 0 ? in.requestedFps : (in.screenRefreshRate > 0 ? in.screenRefreshRate : 60);

  p.chosenLines = minPositive(p.wantedLines, p.maxLines);
  p.chosenFps = minPositive(p.wantedFps, p.maxFps);
  if (p.chosenLines < p.wantedLines) {
    p.limit = in.decoderLinesLimit > 0 && p.chosenLines == in.decoderLinesLimit ? Limit::Decoder : Limit::Screen;
  }

  const double aspect = in.baseAspect > 0.0 ? in.baseAspect : 16.0 / 9.0;
  auto widthFor = [aspect](int lines) { return evenDown(static_cast<int>(std::lround(lines * aspect))); };
  const int maxLines = p.maxLines > 0 ? p.maxLines : p.wantedLines;
  const int maxFps = p.maxFps > 0 ? p.maxFps : p.wantedFps;
  p.maxBitrateKbps = defaultBitrateKbps(widthFor(maxLines), maxLines, maxFps, false);

  p.ceilingKbps = minPositive(in.bitrateCapKbps, budgetKbps);
  const int pictureKbps = defaultBitrateKbps(widthFor(p.chosenLines), p.chosenLines, p.chosenFps, false);
  p.chosenKbps = minPositive(pictureKbps, p.ceilingKbps);
  if (p.chosenKbps < pictureKbps) {
    p.limit = in.bitrateCapKbps > 0 && p.chosenKbps == in.bitrateCapKbps ? Limit::ClientCap : Limit::PcUpload;
  }

  p.launchKbps = p.chosenKbps;
  if (in.remoteHost && !in.autoTuning && !in.userBitrateCap && p.launchKbps > k_RemoteLaunchKbps) {
    p.launchKbps = k_RemoteLaunchKbps;
    p.limit = Limit::AutoInternet;
  }
  p.viable = true;
  return p;
}

bool autoFill(double hostAspect, double screenAspect)
{
  return hostAspect > 0.0 && screenAspect > 0.0 && hostAspect >= 1.5 * screenAspect - 1e-9;
}

bool lanAddress(std::string_view host)
{
  std::string text(host);
  // Scoped IPv6 literals ("fe80::1%eth0") and bracketed forms.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::size_t percent = text.find('%');
  if (percent != std::string::npos) {
    text.resize(percent);
  }

  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) ||
           (v4[0] == 192 && v4[1] == 168) || (v4[0] == 169 && v4[1] == 254);
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    static const unsigned char k_Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char k_Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6, k_Mapped, sizeof(k_Mapped)) == 0) {
      char mapped[INET_ADDRSTRLEN];
      return inet_ntop(AF_INET, v6 + 12, mapped, sizeof(mapped)) != nullptr && lanAddress(mapped);
    }
    return std::memcmp(v6, k_Loopback, sizeof(v6)) == 0 || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) ||
           (v6[0] & 0xFE) == 0xFC;
  }
  // Names: this computer, and names that only resolve on the local link.
  std::string lower;
  for (char c : text) {
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (!lower.empty() && lower.back() == '.') {
    lower.pop_back();
  }
  const std::string_view name(lower);
  return name == "localhost" || (name.size() > 6 && name.substr(name.size() - 6) == ".local");
}

std::string aspectReason(const OverlayView& view)
{
  if (view.name == nullptr || std::strcmp(view.name, "Fit") != 0 || !(view.sourceAspect > 0.0) ||
      !(view.screenAspect > 0.0)) {
    return std::string();
  }
  if (std::fabs(view.sourceAspect - view.screenAspect) <= 0.02 * view.screenAspect) {
    return std::string();
  }
  return "Fit · " + aspectName(view.sourceAspect) + " source on " + aspectName(view.screenAspect) + " screen";
}

std::string overlayLine(const Plan&, int, const HostBudget&, int, double, double, const OverlayView&)
{
  return std::string();
}

void ConnectionTracker::add(const ConnectionWindow&, int, std::int64_t) {}

void DecoderTracker::restart(std::int64_t) {}

void DecoderTracker::add(const DecoderWindow&, int, int, std::int64_t) {}

void Switcher::reset(std::int64_t) {}

bool Switcher::update(int, int, int, int, std::int64_t)
{
  return false;
}

} // namespace QualityPlan
