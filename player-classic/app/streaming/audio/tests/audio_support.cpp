#include "audio_support.h"

#include <SDL.h>
#include <opus_multistream.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// libpulse keeps per-process data that SDL's audio shut-down never frees.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libpulsecommon\n";
}
#endif

namespace audiotest {

OPUS_MULTISTREAM_CONFIGURATION stereoConfig(int samplesPerFrame) {
  OPUS_MULTISTREAM_CONFIGURATION config{};
  config.sampleRate = 48000;
  config.channelCount = 2;
  config.streams = 1;
  config.coupledStreams = 1;
  config.samplesPerFrame = samplesPerFrame;
  config.mapping[0] = 0;
  config.mapping[1] = 1;
  return config;
}

std::vector<std::vector<unsigned char>> encodeTone(double hz, double amplitude, double seconds,
                                                   int samplesPerFrame) {
  const auto config = stereoConfig(samplesPerFrame);
  int error = 0;
  OpusMSEncoder* encoder = opus_multistream_encoder_create(
      48000, 2, 1, 1, config.mapping, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  std::vector<std::vector<unsigned char>> packets;
  if (encoder == nullptr) {
    return packets;
  }
  opus_multistream_encoder_ctl(encoder, OPUS_SET_BITRATE(128000));
  const int count = static_cast<int>(seconds * 48000 / samplesPerFrame);
  std::vector<float> pcm(static_cast<size_t>(samplesPerFrame) * 2);
  long sample = 0;
  for (int p = 0; p < count; p++) {
    for (int i = 0; i < samplesPerFrame; i++, sample++) {
      const auto v = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * sample / 48000.0));
      pcm[static_cast<size_t>(i) * 2] = v;
      pcm[static_cast<size_t>(i) * 2 + 1] = v;
    }
    std::vector<unsigned char> packet(1400);
    const int n = opus_multistream_encode_float(encoder, pcm.data(), samplesPerFrame,
                                                packet.data(), static_cast<opus_int32>(packet.size()));
    if (n > 0) {
      packet.resize(static_cast<size_t>(n));
      packets.push_back(std::move(packet));
    }
  }
  opus_multistream_encoder_destroy(encoder);
  return packets;
}

SdlLogCapture::SdlLogCapture() {
  SDL_LogSetOutputFunction(output, this);
}

SdlLogCapture::~SdlLogCapture() {
  SDL_LogSetOutputFunction(nullptr, nullptr);
}

void SdlLogCapture::output(void* self, int, SDL_LogPriority, const char* message) {
  auto* capture = static_cast<SdlLogCapture*>(self);
  std::lock_guard lock(capture->m_Mutex);
  capture->m_Lines.emplace_back(message);
}

std::vector<std::string> SdlLogCapture::lines() const {
  std::lock_guard lock(m_Mutex);
  return m_Lines;
}

bool SdlLogCapture::contains(const std::string& text) const {
  return count(text) > 0;
}

int SdlLogCapture::count(const std::string& text) const {
  std::lock_guard lock(m_Mutex);
  return static_cast<int>(std::count(m_Lines.begin(), m_Lines.end(), text));
}

std::string SdlLogCapture::find(const std::string& prefix) const {
  std::lock_guard lock(m_Mutex);
  for (const auto& line : m_Lines) {
    if (line.rfind(prefix, 0) == 0) {
      return line;
    }
  }
  return {};
}

MonitorRecorder::MonitorRecorder(const std::string& file) : m_File(file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv{"parec",         "-d",           "tfsink.monitor",
                                "--raw",         "--format=s16le", "--channels=1",
                                "--rate=48000",  "--latency-msec=20"};
  std::vector<char*> args;
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  if (posix_spawnp(&m_Pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    m_Pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

MonitorRecorder::~MonitorRecorder() {
  stop();
}

std::vector<int16_t> MonitorRecorder::stop() {
  if (m_Pid > 0) {
    kill(m_Pid, SIGTERM);
    int status = 0;
    while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_Pid = -1;
  }
  std::ifstream in(m_File, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

std::vector<ToneWindow> toneWindows(const std::vector<int16_t>& samples, int minPeak) {
  constexpr size_t kWindow = 2400;
  std::vector<ToneWindow> windows;
  for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    int peak = 0;
    int quietRun = 0;
    int longestQuiet = 0;
    for (size_t i = start; i < start + kWindow; i++) {
      const int v = std::abs(static_cast<int>(samples[i]));
      peak = std::max(peak, v);
      quietRun = v < minPeak / 8 ? quietRun + 1 : 0;
      longestQuiet = std::max(longestQuiet, quietRun);
    }
    // A gap (an underrun, the start or the end) makes a window useless for the frequency.
    if (peak < minPeak || longestQuiet > 48) {
      continue;
    }
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = start + 1; i < start + kWindow; i++) {
      if (samples[i - 1] < 0 && samples[i] >= 0) {
        const double frac = -static_cast<double>(samples[i - 1]) / (samples[i] - samples[i - 1]);
        const double at = static_cast<double>(i - 1) + frac;
        if (first < 0) {
          first = at;
        }
        last = at;
        crossings++;
      }
    }
    if (crossings >= 3) {
      windows.push_back({(crossings - 1) * 48000.0 / (last - first), peak});
    }
  }
  return windows;
}

std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  std::array<char, 512> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    out.append(buffer.data(), n);
  }
  pclose(pipe);
  return out;
}

} // namespace audiotest
