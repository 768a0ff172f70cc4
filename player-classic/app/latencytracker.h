#pragma once
// Per-frame latency from the host's capture to the screen, split into stages. The decoder
// opens an entry when a frame is decoded, the pacer closes it when the frame is rendered (or
// the renderer when it reports the frame displayed), and the decoder closes a statistics
// window once a second. Times are microseconds on the protocol library's monotonic clock.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

struct FrameTimes {
  std::uint64_t captureLocalUs = 0; // the host's capture time on the local clock; 0 = unknown
  std::uint32_t hostUs = 0;         // host processing, capture to send
  std::uint64_t firstPacketUs = 0;  // the frame's first packet arrived
  std::uint64_t queuedUs = 0;       // the complete frame was queued for decoding
  std::uint64_t decodedUs = 0;      // decoding finished
};

struct LatencyWindow {
  std::uint32_t samples = 0;
  double meanMs = 0, minMs = 0, maxMs = 0, p95Ms = 0;
  std::uint32_t glassSamples = 0;
  double glassMeanMs = 0, glassMaxMs = 0;
  double hostMeanMs = 0, hostMaxMs = 0;
  double networkMeanMs = 0, networkMaxMs = 0;
  double receiveMeanMs = 0, receiveMaxMs = 0;
  double decodeMeanMs = 0, decodeMaxMs = 0;
  double queueMeanMs = 0, queueMaxMs = 0;
  double renderMeanMs = 0, renderMaxMs = 0;
  double displayMeanMs = 0, displayMaxMs = 0;
};

class LatencyTracker {
public:
  static constexpr int kRingSize = 32;
  static constexpr int kMaxPercentileSamples = 1024;
  static constexpr std::size_t kLogBufferBytes = 65536;

  struct Entry {
    bool active = false;
    bool rendered = false;
    std::uint32_t rtpTimestamp = 0;
    FrameTimes times;
    std::int64_t renderStartUs = 0;
    std::int64_t renderEndUs = 0;
    std::int64_t displayUs = 0; // 0 = unknown
    bool displayedEarly = false;
  };

  struct StageAcc {
    std::int64_t total = 0;
    std::int64_t maximum = 0;
    std::uint32_t count = 0;
    void add(std::int64_t v);
    // (mean, maximum) in milliseconds; (0, 0) when empty.
    void result(double& meanMs, double& maxMs) const;
  };

  static LatencyTracker* instance();

  LatencyTracker() = default;
  ~LatencyTracker();
  LatencyTracker(const LatencyTracker&) = delete;
  LatencyTracker& operator=(const LatencyTracker&) = delete;

  // At the start of each session; the latency log stays open.
  void reset();
  void setReportsDisplayTime(bool reports);

  void onDecoded(std::uint32_t rtpTimestamp, const FrameTimes& times);
  void onRendered(std::uint32_t rtpTimestamp, std::uint64_t renderStartUs, std::uint64_t renderEndUs);
  // A display time of 0 means displayed at an unknown time.
  void onDisplayed(std::uint32_t rtpTimestamp, std::uint64_t displayUs);

  LatencyWindow closeWindow();
  static std::string overlayText(const LatencyWindow& window, bool clockSynced, std::uint64_t clockUncertaintyUs);

  bool openLog(const std::string& path);
  void flushLog();
  void closeLog();

private:
  Entry* findActive(std::uint32_t rtpTimestamp);
  void finalize(Entry& entry, std::int64_t displayUs);
  void clearWindow();

  std::mutex m_Lock;
  Entry m_Ring[kRingSize];
  int m_Next = 0;
  bool m_ReportsDisplayTime = false;

  std::uint32_t m_Count = 0;
  std::int64_t m_Sum = 0;
  std::int64_t m_Min = 0;
  std::int64_t m_Max = 0;
  std::uint32_t m_Samples[kMaxPercentileSamples] = {};

  StageAcc m_Glass;
  StageAcc m_Host, m_Network, m_Receive, m_Decode, m_Queue, m_Render, m_Display;

  // Serialises the file's writes and its closing; taken before m_Lock, never inside it.
  std::mutex m_FileLock;
  std::FILE* m_Log = nullptr;
  std::string m_LogBuffer;
};
