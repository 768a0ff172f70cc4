// The quality plan's vocabulary: names and wire codes, aspect names, the local-network test
// and the statistics overlay's plan line.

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
  if (code < 0 || code > 9) {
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

std::string aspectReason(const OverlayView& view)
{
  if (view.view == nullptr || std::strcmp(view.view, "Fit") != 0 || !(view.sourceAspect > 0.0) ||
      !(view.screenAspect > 0.0)) {
    return std::string();
  }
  if (std::fabs(view.sourceAspect - view.screenAspect) <= 0.02 * view.screenAspect) {
    return std::string();
  }
  return "Fit · " + aspectName(view.sourceAspect) + " source on " + aspectName(view.screenAspect) + " screen";
}


bool autoFill(double sourceAspect, double screenAspect)
{
  return sourceAspect > 0.0 && screenAspect > 0.0 && sourceAspect >= 1.5 * screenAspect - 1e-9;
}

namespace {

// Strict dotted IPv4: four decimal parts of one to three digits, no leading zeros, each below 256.
bool parseDotted(std::string_view text, unsigned char out[4])
{
  int part = 0;
  std::size_t at = 0;
  while (part < 4) {
    std::size_t digits = 0;
    int value = 0;
    while (at + digits < text.size() && text[at + digits] >= '0' && text[at + digits] <= '9' && digits < 4) {
      value = value * 10 + (text[at + digits] - '0');
      digits++;
    }
    if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0') || value > 255) {
      return false;
    }
    out[part++] = static_cast<unsigned char>(value);
    at += digits;
    if (part < 4) {
      if (at >= text.size() || text[at] != '.') {
        return false;
      }
      at++;
    }
  }
  return at == text.size();
}

bool privateV4(const unsigned char a[4])
{
  return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 172 && (a[1] & 0xF0) == 16);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); i++) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) {
      return false;
    }
  }
  return true;
}

} // namespace

bool lanAddress(std::string_view address)
{
  unsigned char v4[4];
  if (parseDotted(address, v4)) {
    return privateV4(v4);
  }
  // Zone indexes and brackets are judged only as names.
  if (address.find_first_of("%[]") == std::string_view::npos) {
    const std::string text(address);
    unsigned char v6[16];
    if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
      static const unsigned char k_Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
      static const unsigned char k_Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      if (std::memcmp(v6, k_Mapped, sizeof(k_Mapped)) == 0) {
        return privateV4(v6 + 12);
      }
      if (std::memcmp(v6, k_Loopback, sizeof(k_Loopback)) == 0) {
        return true;
      }
      if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) {
        return true;
      }
      if ((v6[0] & 0xFE) == 0xFC) {
        // One unique-local prefix belongs to a mesh network whose peers may be anywhere.
        static const unsigned char k_Overlay[6] = {0xFD, 0x7A, 0x11, 0x5C, 0xA1, 0xE0};
        return std::memcmp(v6, k_Overlay, sizeof(k_Overlay)) != 0;
      }
      return false;
    }
  }
  constexpr std::string_view k_Local = ".local";
  return equalsNoCase(address, "localhost") ||
         (address.size() > 5 && address.size() >= k_Local.size() &&
          address.substr(address.size() - k_Local.size()) == k_Local);
}

namespace {

// printf into a text of at most 255 characters.
template <typename... Args>
std::string piece(const char* format, Args... args)
{
  char text[256];
  std::snprintf(text, sizeof(text), format, args...);
  return text;
}

std::string pictureText(int width, int height, int fps)
{
  return width > 0 ? piece("%dx%d@%d", width, height, fps) : piece("%dp%d", height, fps);
}

const char* overlayWords(Limit limit)
{
  switch (limit) {
  case Limit::PcUpload: return "PC upload";
  case Limit::Connection: return "connection";
  case Limit::Screen: return "screen";
  case Limit::Ceiling: return "path ceiling";
  case Limit::ClientCap: return "own cap";
  case Limit::Network: return "network busy";
  case Limit::Host: return "host's guest max";
  case Limit::Encoder: return "no free encoder";
  case Limit::AutoInternet: return "internet Auto";
  case Limit::Decoder: return "decoder";
  case Limit::None: break;
  }
  return nullptr;
}

} // namespace

std::string overlayLine(const Plan& plan, Goal goal, const HostBudget& host, int nowHeight, double nowFps,
                        double nowMbps, const OverlayView& view)
{
  const char* goalText = goalName(goal);
  const char* pathText = host.present ? pathName(host.path) : "no host budget";
  std::string line = piece("Budget (%s%s, %s): target %s %.1f Mbps", goalText != nullptr ? goalText : "",
                           view.goalFromHost ? " from host" : "", pathText != nullptr ? pathText : "",
                           pictureText(view.fullWidth, plan.full.height, plan.full.fps).c_str(),
                           plan.full.kbps / 1000.0);
  if (nowHeight >= 1 && nowFps > 0.0 && nowMbps >= 0.0) {
    line += piece(", now %s %.1f Mbps",
                  pictureText(view.nowWidth, nowHeight, static_cast<int>(std::lround(nowFps))).c_str(), nowMbps);
  }
  const char* words = overlayWords(plan.limit);
  if (words != nullptr) {
    line += piece(", limited by %s", words);
    if (plan.limit == Limit::Screen) {
      const std::string reason = aspectReason(view);
      if (!reason.empty()) {
        line += piece(" (%s)", reason.c_str());
      }
    } else if (plan.limit != Limit::Decoder && plan.budgetKbps >= 1) {
      line += piece(" (cap %.1f Mbps)", plan.budgetKbps / 1000.0);
    }
  }
  if (!plan.viable) {
    line += ", below the lowest band";
  }
  line += '\n';
  return line;
}

} // namespace QualityPlan
