#pragma once
// Shared pieces of the audio tests: Opus packets of a tone made with libopus, SDL log capture,
// a recorder of the private PulseAudio server's sink monitor and the tone's measurement.

#include <protocol/qb_protocol.h>

#include <SDL.h>

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace audiotest {

// 48 kHz stereo in one coupled Opus stream, 240 samples (5 ms) a packet, as hosts send it.
OPUS_MULTISTREAM_CONFIGURATION stereoConfig(int samplesPerFrame = 240);

// Opus packets of a sine tone (both channels) of the given length.
std::vector<std::vector<unsigned char>> encodeTone(double hz, double amplitude, double seconds,
                                                   int samplesPerFrame = 240);

// Collects SDL's log lines while alive.
class SdlLogCapture {
public:
  SdlLogCapture();
  ~SdlLogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;
  int count(const std::string& text) const;
  // The first line that starts with prefix, or "".
  std::string find(const std::string& prefix) const;

private:
  static void output(void* self, int category, SDL_LogPriority priority, const char* message);
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Lines;
};

// Records the sink monitor as 48 kHz mono 16-bit with parec until stop().
class MonitorRecorder {
public:
  explicit MonitorRecorder(const std::string& file);
  ~MonitorRecorder();
  bool started() const { return m_Pid > 0; }
  std::vector<int16_t> stop();

private:
  std::string m_File;
  pid_t m_Pid = -1;
};

// Windows of 50 ms with a steady tone: each window's frequency and peak.
struct ToneWindow {
  double hz;
  int peak;
};
std::vector<ToneWindow> toneWindows(const std::vector<int16_t>& samples, int minPeak);

// Runs a shell command line and returns its standard output.
std::string capture(const std::string& command);

} // namespace audiotest
