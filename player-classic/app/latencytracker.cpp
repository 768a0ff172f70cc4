#include "latencytracker.h"

#include <algorithm>
#include <cinttypes>

namespace {

constexpr std::int64_t kMaxTotalUs = 10'000'000; // longer than this is a stale or bogus frame

const char kLogHeader[] =
    "rtp_timestamp,capture_local_us,host_us,network_us,receive_us,decode_us,queue_us,render_us,display_us,total_us\n";

} // namespace

void LatencyTracker::StageAcc::add(std::int64_t v)
{
  total += v;
  maximum = count == 0 ? v : std::max(maximum, v);
  count++;
}

void LatencyTracker::StageAcc::result(double& meanMs, double& maxMs) const
{
  if (count == 0) {
    meanMs = 0;
    maxMs = 0;
    return;
  }
  meanMs = static_cast<double>(total) / count / 1000.0;
  maxMs = static_cast<double>(maximum) / 1000.0;
}

LatencyTracker* LatencyTracker::instance()
{
  static LatencyTracker tracker;
  return &tracker;
}

LatencyTracker::~LatencyTracker()
{
  closeLog();
}

void LatencyTracker::clearWindow()
{
  m_Count = 0;
  m_Sum = 0;
  m_Min = 0;
  m_Max = 0;
  for (StageAcc* acc : {&m_Glass, &m_Host, &m_Network, &m_Receive, &m_Decode, &m_Queue, &m_Render, &m_Display}) {
    *acc = StageAcc();
  }
}

void LatencyTracker::reset()
{
  std::lock_guard<std::mutex> lock(m_Lock);
  for (Entry& entry : m_Ring) {
    entry = Entry();
  }
  m_Next = 0;
  m_ReportsDisplayTime = false;
  clearWindow();
}

void LatencyTracker::setReportsDisplayTime(bool reports)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  m_ReportsDisplayTime = reports;
}

void LatencyTracker::onDecoded(std::uint32_t rtpTimestamp, const FrameTimes& times)
{
  if (times.captureLocalUs == 0) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_Lock);
  Entry& entry = m_Ring[m_Next];
  m_Next = (m_Next + 1) % kRingSize;
  entry = Entry();
  entry.active = true;
  entry.rtpTimestamp = rtpTimestamp;
  entry.times = times;
}

LatencyTracker::Entry* LatencyTracker::findActive(std::uint32_t rtpTimestamp)
{
  for (Entry& entry : m_Ring) {
    if (entry.active && entry.rtpTimestamp == rtpTimestamp) {
      return &entry;
    }
  }
  return nullptr;
}

void LatencyTracker::onRendered(std::uint32_t rtpTimestamp, std::uint64_t renderStartUs, std::uint64_t renderEndUs)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  Entry* entry = findActive(rtpTimestamp);
  if (entry == nullptr || entry->rendered) {
    return;
  }
  entry->renderStartUs = static_cast<std::int64_t>(renderStartUs);
  entry->renderEndUs = static_cast<std::int64_t>(renderEndUs);
  entry->rendered = true;
  if (!m_ReportsDisplayTime || entry->displayedEarly) {
    finalize(*entry, entry->displayUs);
  }
}

void LatencyTracker::onDisplayed(std::uint32_t rtpTimestamp, std::uint64_t displayUs)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  Entry* entry = findActive(rtpTimestamp);
  if (entry == nullptr) {
    return;
  }
  if (entry->rendered) {
    finalize(*entry, static_cast<std::int64_t>(displayUs));
  } else {
    entry->displayUs = static_cast<std::int64_t>(displayUs);
    entry->displayedEarly = true;
  }
}

void LatencyTracker::finalize(Entry& entry, std::int64_t displayUs)
{
  entry.active = false;
  const std::int64_t c = static_cast<std::int64_t>(entry.times.captureLocalUs);
  const std::int64_t d = entry.times.hostUs;
  const std::int64_t e = static_cast<std::int64_t>(entry.times.firstPacketUs);
  const std::int64_t f = static_cast<std::int64_t>(entry.times.queuedUs);
  const std::int64_t g = static_cast<std::int64_t>(entry.times.decodedUs);
  const std::int64_t h = entry.renderStartUs;
  const std::int64_t b = entry.renderEndUs;
  const std::int64_t total = b - c;
  if (total < 1 || total > kMaxTotalUs) {
    return;
  }

  if (m_Count < kMaxPercentileSamples) {
    m_Samples[m_Count] = static_cast<std::uint32_t>(total);
  }
  m_Min = m_Count == 0 ? total : std::min(m_Min, total);
  m_Max = m_Count == 0 ? total : std::max(m_Max, total);
  m_Sum += total;
  m_Count++;

  m_Host.add(d);
  m_Network.add(e - c - d);
  m_Receive.add(f - e);
  m_Decode.add(g - f);
  m_Queue.add(h - g);
  m_Render.add(b - h);

  std::int64_t display = -1;
  if (displayUs != 0 && displayUs >= b) {
    display = displayUs - b;
    m_Display.add(display);
    m_Glass.add(displayUs - c);
  }

  if (m_Log != nullptr) {
    char line[256];
    const int n = std::snprintf(line, sizeof(line),
                                "%" PRIu32 ",%" PRIu64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64
                                ",%" PRId64 ",%" PRId64 ",%" PRId64 "\n",
                                entry.rtpTimestamp, entry.times.captureLocalUs, d, e - c - d, f - e, g - f, h - g,
                                b - h, display, total);
    // The buffer was reserved once; a line that would outgrow it waits for the next flush
    // rather than making the frame path allocate.
    if (n >= 1 && n <= 255 && m_LogBuffer.size() + static_cast<std::size_t>(n) <= m_LogBuffer.capacity()) {
      m_LogBuffer.append(line, static_cast<std::size_t>(n));
    }
  }
}

LatencyWindow LatencyTracker::closeWindow()
{
  std::lock_guard<std::mutex> lock(m_Lock);
  LatencyWindow w;
  w.samples = m_Count;
  if (m_Count > 0) {
    w.meanMs = static_cast<double>(m_Sum) / m_Count / 1000.0;
    w.minMs = static_cast<double>(m_Min) / 1000.0;
    w.maxMs = static_cast<double>(m_Max) / 1000.0;
    const std::uint32_t n = std::min<std::uint32_t>(m_Count, kMaxPercentileSamples);
    const std::uint32_t index = (95 * n + 99) / 100 - 1;
    std::nth_element(m_Samples, m_Samples + index, m_Samples + n);
    w.p95Ms = m_Samples[index] / 1000.0;
  }
  w.glassSamples = m_Glass.count;
  m_Glass.result(w.glassMeanMs, w.glassMaxMs);
  m_Host.result(w.hostMeanMs, w.hostMaxMs);
  m_Network.result(w.networkMeanMs, w.networkMaxMs);
  m_Receive.result(w.receiveMeanMs, w.receiveMaxMs);
  m_Decode.result(w.decodeMeanMs, w.decodeMaxMs);
  m_Queue.result(w.queueMeanMs, w.queueMaxMs);
  m_Render.result(w.renderMeanMs, w.renderMaxMs);
  m_Display.result(w.displayMeanMs, w.displayMaxMs);
  clearWindow();
  return w;
}

std::string LatencyTracker::overlayText(const LatencyWindow& w, bool clockSynced, std::uint64_t clockUncertaintyUs)
{
  std::string text;
  if (w.samples == 0) {
    return text;
  }
  char piece[512];
  std::snprintf(piece, sizeof(piece),
                "Capture to present: %.1f ms (p95 %.1f, max %.1f)%s\n"
                "  host %.1f + network %.1f + receive %.1f + decode %.1f + queue %.1f + render %.1f\n",
                w.meanMs, w.p95Ms, w.maxMs, clockSynced ? "" : " (clock not synced)", w.hostMeanMs, w.networkMeanMs,
                w.receiveMeanMs, w.decodeMeanMs, w.queueMeanMs, w.renderMeanMs);
  text += piece;
  if (w.glassSamples > 0) {
    std::snprintf(piece, sizeof(piece), "Capture to glass: %.1f ms (max %.1f, display %.1f)\n", w.glassMeanMs,
                  w.glassMaxMs, w.displayMeanMs);
    text += piece;
  }
  if (clockSynced) {
    std::snprintf(piece, sizeof(piece), "Host clock sync: +/-%.2f ms\n", clockUncertaintyUs / 1000.0);
    text += piece;
  }
  return text;
}

bool LatencyTracker::openLog(const std::string& path)
{
  closeLog();
  std::lock_guard<std::mutex> fileLock(m_FileLock);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  std::fputs(kLogHeader, file);
  std::fflush(file);
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Log = file;
  m_LogBuffer.clear();
  m_LogBuffer.reserve(kLogBufferBytes);
  return true;
}

void LatencyTracker::flushLog()
{
  std::lock_guard<std::mutex> fileLock(m_FileLock);
  std::string pending;
  std::FILE* file;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    file = m_Log;
    if (file == nullptr || m_LogBuffer.empty()) {
      return;
    }
    // Swap in a spare of the same capacity so the frame path never allocates.
    pending.reserve(m_LogBuffer.capacity());
    pending.swap(m_LogBuffer);
  }
  std::fwrite(pending.data(), 1, pending.size(), file);
  std::fflush(file);
}

void LatencyTracker::closeLog()
{
  flushLog();
  std::lock_guard<std::mutex> fileLock(m_FileLock);
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_Log != nullptr) {
    std::fclose(m_Log);
    m_Log = nullptr;
  }
  m_LogBuffer.clear();
}
