// The planner: the bitrate band of a picture, the best picture for a goal within a budget, and
// the plan that folds the screen, the caps, the host's budget and the trackers together.

#include "qualityplan.h"

#include <algorithm>
#include <cmath>

namespace QualityPlan {

namespace {

struct BandRow {
  double lines;
  double low;
  double high;
};

// H.264 at 60 frames per second.
constexpr BandRow k_Bands[] = {
    {360, 1000, 3000},    {540, 2500, 6000},    {720, 4000, 10000},
    {1080, 8000, 20000},  {1440, 16000, 35000}, {2160, 30000, 60000},
};
constexpr int k_BandRows = static_cast<int>(std::size(k_Bands));

constexpr int k_Heights[] = {2160, 1440, 1080, 720, 540, 360};

constexpr double k_Tie = 1e-9;

int roundHalfAway(double value)
{
  return static_cast<int>(std::lround(value));
}

double weightOf(Goal goal)
{
  switch (goal) {
  case Goal::Performance: return 3.0;
  case Goal::Quality: return 0.35;
  case Goal::Balanced: break;
  }
  return 1.0;
}

} // namespace

Band band(int lines, int fps, int codec, double aspect)
{
  double d = lines < 2 ? 1.0 : static_cast<double>(lines);
  if (aspect > 0.0) {
    // Count 16:9-equivalent lines, so a wide picture costs its pixels.
    d *= std::sqrt(aspect / (16.0 / 9.0));
  }

  double low = 0.0;
  double high = 0.0;
  const BandRow& first = k_Bands[0];
  const BandRow& last = k_Bands[k_BandRows - 1];
  if (d <= first.lines) {
    const double scale = d * d / (first.lines * first.lines);
    low = first.low * scale;
    high = first.high * scale;
  } else if (d >= last.lines) {
    const double scale = d * d / (last.lines * last.lines);
    low = last.low * scale;
    high = last.high * scale;
  } else {
    for (int i = 1; i < k_BandRows; i++) {
      if (k_Bands[i].lines >= d) {
        const BandRow& a = k_Bands[i - 1];
        const BandRow& b = k_Bands[i];
        const double t = (d * d - a.lines * a.lines) / (b.lines * b.lines - a.lines * a.lines);
        low = a.low + t * (b.low - a.low);
        high = a.high + t * (b.high - a.high);
        break;
      }
    }
  }

  const double codecFactor = codec <= 0 ? 1.0 : codec == 1 ? 0.7 : 0.6;
  // Doubling the frame rate costs 1.5 times the bitrate.
  const double f = fps < 2 ? 1.0 : static_cast<double>(fps);
  const double fpsFactor = std::pow(f / 60.0, 0.5849625007211562);
  return Band{roundHalfAway(low * codecFactor * fpsFactor), roundHalfAway(high * codecFactor * fpsFactor)};
}

namespace {

Pick search(const Want& want, int budget, int minFps, const int* heights, int heightCount, const int* rates,
            int rateCount)
{
  const double weight = weightOf(want.goal);
  const bool fullRate = want.goal == Goal::Balanced && !want.anyFps;
  Pick best;
  double bestScore = 0.0;
  for (int hi = 0; hi < heightCount; hi++) {
    const int h = heights[hi];
    for (int fi = 0; fi < rateCount; fi++) {
      const int f = rates[fi];
      if (f < minFps) {
        continue;
      }
      if (fullRate && f > 60 && h < 540 && h != want.height) {
        continue;
      }
      const Band b = band(h, f, want.codec, want.aspect);
      const bool lastRate = fi == rateCount - 1;
      const bool affordable = want.goal == Goal::Quality && lastRate ? 0.85 * b.low <= budget : b.low <= budget;
      if (!affordable) {
        continue;
      }
      const double score = 2.0 * std::log(static_cast<double>(h)) + weight * std::log(static_cast<double>(f));
      if (!best.ok || score > bestScore + k_Tie || (std::fabs(score - bestScore) <= k_Tie && f > best.fps)) {
        best = Pick{h, f, std::min(budget, b.high), true};
        bestScore = score;
      }
    }
  }
  return best;
}

} // namespace

Pick pick(const Want& want, int budgetKbps)
{
  int heights[1 + std::size(k_Heights)];
  int heightCount = 0;
  heights[heightCount++] = std::max(want.height, 1);
  for (int h : k_Heights) {
    if (h < want.height) {
      heights[heightCount++] = h;
    }
  }
  int rates[3];
  int rateCount = 0;
  rates[rateCount++] = std::max(want.fps, 1);
  if (want.fps > 60) {
    rates[rateCount++] = 60;
  }
  if (want.fps > 30) {
    rates[rateCount++] = 30;
  }

  int minFps = 30;
  if (want.goal == Goal::Performance) {
    minFps = want.fps;
  } else if (want.goal == Goal::Balanced && !want.anyFps) {
    minFps = std::min(want.fps, 60);
  }
  Pick found = search(want, budgetKbps, minFps, heights, heightCount, rates, rateCount);
  if (!found.ok) {
    found = search(want, budgetKbps, std::min(want.fps, 30), heights, heightCount, rates, rateCount);
  }
  if (!found.ok) {
    found = Pick{heights[heightCount - 1], rates[rateCount - 1], std::max(budgetKbps, 0), false};
  }
  return found;
}

Plan plan(const Inputs& in)
{
  Plan p;
  // What the host shows, and what of it the screen can show.
  const int sH = in.sourceHeight > 0 ? in.sourceHeight : in.screenHeight;
  const int sF = in.sourceFps > 0 ? in.sourceFps : in.screenFps;
  const int fitH = in.screenHeight >= 1 ? std::min(sH, in.screenHeight) : std::max(sH, 0);
  const int fitF = in.screenFps >= 1 ? std::min(sF, in.screenFps) : std::max(sF, 0);
  const int wH0 = in.requestedHeight > 0 ? in.requestedHeight : fitH;
  const int wF0 = in.requestedFps > 0 ? in.requestedFps : fitF;

  p.full.height = std::max(sH, wH0);
  p.full.fps = std::max(sF, wF0);
  p.full.kbps = band(p.full.height, p.full.fps, in.codec, in.aspect).high;

  const int hLim = minPositive(wH0, in.heightCap);
  const int fLim = minPositive(wF0, in.fpsCap);
  p.want.height = minPositive(hLim, in.decoderHeight);
  p.want.fps = minPositive(fLim, in.decoderFps);
  p.want.codec = in.codec;
  p.want.goal = in.goal;
  p.want.anyFps = false;
  p.want.aspect = in.aspect;
  const Band wb = band(p.want.height, p.want.fps, in.codec, in.aspect);

  const int autoCeiling = !in.adaptive && in.remote && !in.capped ? k_AutoInternetKbps : 0;
  const int base = minPositive(wb.high, in.kbpsCap);
  p.capKbps = autoCeiling > 0 ? minPositive(base, autoCeiling) : base;

  const bool hostCounts = in.host.present && (in.adaptive || in.host.limit == Limit::Host);
  const int hostMax = hostCounts && in.host.maxKbps > 0 ? in.host.maxKbps : 0;
  const int limitKbps = minPositive(in.adaptive ? in.connectionKbps : 0, hostMax);
  int userLimit = autoCeiling;
  if (in.kbpsCap >= 1) {
    userLimit = autoCeiling > 0 ? minPositive(in.kbpsCap, autoCeiling) : in.kbpsCap;
  }
  p.budgetKbps = minPositive(userLimit, limitKbps);
  const int budget = p.budgetKbps;

  if (in.adaptive) {
    const Pick chosen = pick(p.want, budget > 0 ? budget : wb.high);
    p.target = Picture{chosen.height, chosen.fps, chosen.kbps};
    p.viable = chosen.ok;
  } else {
    p.target = Picture{p.want.height, p.want.fps, minPositive(budget, wb.high)};
    p.viable = true;
  }

  const bool smaller = p.target.height < p.want.height || p.target.fps < p.want.fps;
  const bool bound = (budget > 0 && budget < wb.high) || (smaller && budget > 0 && budget < wb.low);
  if (bound) {
    bool decided = false;
    if (hostMax > 0 && hostMax == budget) {
      switch (in.host.limit) {
      case Limit::PcUpload:
      case Limit::Connection:
      case Limit::Ceiling:
      case Limit::Network:
      case Limit::Host:
      case Limit::Encoder:
        p.limit = in.host.limit;
        decided = true;
        break;
      case Limit::ClientCap: break;
      default:
        p.limit = hostMax >= 50000 ? Limit::Ceiling : Limit::PcUpload;
        decided = true;
        break;
      }
    }
    if (!decided) {
      if (autoCeiling > 0 && autoCeiling <= budget) {
        p.limit = Limit::AutoInternet;
      } else if (in.adaptive && in.connectionKbps >= 1 && in.connectionKbps <= budget) {
        p.limit = Limit::Connection;
      } else {
        p.limit = Limit::ClientCap;
      }
    }
  } else if (p.want.height < hLim || p.want.fps < fLim) {
    p.limit = Limit::Decoder;
  } else if (hLim < wH0 || fLim < wF0 || (in.requestedHeight >= 1 && in.requestedHeight < sH) ||
             (in.requestedFps >= 1 && in.requestedFps < sF)) {
    p.limit = Limit::ClientCap;
  } else if (wH0 < sH || wF0 < sF) {
    p.limit = Limit::Screen;
  } else {
    p.limit = Limit::None;
  }
  return p;
}

} // namespace QualityPlan
