#include "kp_stats/latency.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>

namespace kestrove_player::latency {
namespace {

constexpr std::size_t ring_size = 32;
constexpr std::size_t max_samples = 1024;
constexpr std::int64_t max_plausible_total_us = 10'000'000;
constexpr std::size_t log_reserve = 64 * 1024;

struct FrameRecord {
  std::uint64_t capture = 0, first_packet = 0, complete = 0, decoded = 0;
  std::uint32_t host = 0;
  std::uint64_t render_start = 0, committed = 0;
  std::uint64_t display = 0;
  std::uint32_t rtp = 0;
  bool in_use = false, rendered = false, displayed = false;
};

struct Accumulator {
  std::int64_t sum = 0;
  std::int64_t max = 0;
  std::uint32_t count = 0;
  void add(std::int64_t v) {
    max = count == 0 ? v : std::max(max, v);
    sum += v;
    ++count;
  }
  StageFigures figures() const {
    if (count == 0) return {};
    return {static_cast<double>(sum) / count / 1000.0, static_cast<double>(max) / 1000.0};
  }
};

std::int64_t diff(std::uint64_t later, std::uint64_t earlier) {
  return static_cast<std::int64_t>(later - earlier);
}

template <typename T> void append_number(std::string& out, T value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Writes everything, retrying interrupted writes; any other error drops the rest.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

} // namespace

struct LatencyTracker::Impl {
  // The frame state, the window and the line buffer.
  std::mutex state_mutex;
  std::array<FrameRecord, ring_size> ring{};
  std::size_t next_slot = 0;
  bool reports_display_time = false;

  Accumulator total;
  std::int64_t total_min = 0;
  std::array<std::uint32_t, max_samples> samples{};
  std::size_t sample_count = 0;
  std::array<Accumulator, stage_count> stages{};
  Accumulator glass;
  LatencyWindow last;

  bool log_enabled = false;
  std::string lines;

  // The log file; never held together with state_mutex except in open_log (file first).
  std::mutex file_mutex;
  int fd = -1;

  FrameRecord* find(std::uint32_t rtp) {
    for (FrameRecord& r : ring)
      if (r.in_use && r.rtp == rtp) return &r;
    return nullptr;
  }

  void finalize(FrameRecord& r, std::uint64_t display_time) {
    r.in_use = false;
    const std::int64_t total_us = diff(r.committed, r.capture);
    if (total_us <= 0 || total_us > max_plausible_total_us) return;

    total_min = total.count == 0 ? total_us : std::min(total_min, total_us);
    total.add(total_us);
    if (sample_count < max_samples) samples[sample_count++] = static_cast<std::uint32_t>(total_us);

    const std::int64_t host_us = r.host;
    const std::int64_t network_us = diff(r.first_packet, r.capture) - host_us;
    const std::int64_t receive_us = diff(r.complete, r.first_packet);
    const std::int64_t decode_us = diff(r.decoded, r.complete);
    const std::int64_t queue_us = diff(r.render_start, r.decoded);
    const std::int64_t render_us = diff(r.committed, r.render_start);
    stages[host].add(host_us);
    stages[network].add(network_us);
    stages[receive].add(receive_us);
    stages[decode].add(decode_us);
    stages[queue].add(queue_us);
    stages[render].add(render_us);

    std::int64_t display_us = -1;
    if (display_time != 0 && display_time >= r.committed) {
      display_us = diff(display_time, r.committed);
      stages[display].add(display_us);
      glass.add(diff(display_time, r.capture));
    }

    if (!log_enabled) return;
    append_number(lines, r.rtp);
    lines += ',';
    append_number(lines, r.capture);
    for (const std::int64_t v : {host_us, network_us, receive_us, decode_us, queue_us, render_us, display_us, total_us}) {
      lines += ',';
      append_number(lines, v);
    }
    lines += '\n';
  }

  void clear_window() {
    total = {};
    total_min = 0;
    sample_count = 0;
    stages = {};
    glass = {};
  }
};

LatencyTracker::LatencyTracker() : impl_(std::make_unique<Impl>()) {}

LatencyTracker::~LatencyTracker() { close_log(); }

void LatencyTracker::on_decoded(std::uint32_t rtp, const DecodeTiming& t) {
  if (t.capture_us == 0) return; // the host's clock offset is not known yet
  const std::lock_guard lock(impl_->state_mutex);
  FrameRecord& r = impl_->ring[impl_->next_slot];
  impl_->next_slot = (impl_->next_slot + 1) % ring_size;
  r = {};
  r.capture = t.capture_us;
  r.first_packet = t.first_packet_us;
  r.complete = t.complete_us;
  r.decoded = t.decoded_us;
  r.host = t.host_processing_us;
  r.rtp = rtp;
  r.in_use = true;
}

void LatencyTracker::on_rendered(std::uint32_t rtp, std::uint64_t render_start_us, std::uint64_t committed_us) {
  const std::lock_guard lock(impl_->state_mutex);
  FrameRecord* r = impl_->find(rtp);
  if (r == nullptr || r->rendered) return;
  r->rendered = true;
  r->render_start = render_start_us;
  r->committed = committed_us;
  if (r->displayed || !impl_->reports_display_time) impl_->finalize(*r, r->display);
}

void LatencyTracker::on_displayed(std::uint32_t rtp, std::uint64_t display_us) {
  const std::lock_guard lock(impl_->state_mutex);
  FrameRecord* r = impl_->find(rtp);
  if (r == nullptr) return;
  if (r->rendered) {
    impl_->finalize(*r, display_us);
    return;
  }
  r->display = display_us;
  r->displayed = true;
}

void LatencyTracker::set_reports_display_time(bool reports) {
  const std::lock_guard lock(impl_->state_mutex);
  impl_->reports_display_time = reports;
}

void LatencyTracker::reset() {
  const std::lock_guard lock(impl_->state_mutex);
  impl_->ring = {};
  impl_->next_slot = 0;
  impl_->clear_window();
}

LatencyWindow LatencyTracker::close_window() {
  Impl& s = *impl_;
  const std::lock_guard lock(s.state_mutex);
  LatencyWindow w;
  const std::uint32_t n = s.total.count;
  w.frames = n;
  if (n > 0) {
    w.total_avg_ms = static_cast<double>(s.total.sum) / n / 1000.0;
    w.total_min_ms = static_cast<double>(s.total_min) / 1000.0;
    w.total_max_ms = static_cast<double>(s.total.max) / 1000.0;
    // Nearest rank over the first samples, by selection.
    const std::size_t m = s.sample_count;
    const std::size_t k = (95 * m + 99) / 100 - 1;
    std::nth_element(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(k),
                     s.samples.begin() + static_cast<std::ptrdiff_t>(m));
    w.total_p95_ms = static_cast<double>(s.samples[k]) / 1000.0;
  }
  w.displayed_frames = s.glass.count;
  if (s.glass.count > 0) {
    const StageFigures g = s.glass.figures();
    w.glass_avg_ms = g.avg_ms;
    w.glass_max_ms = g.max_ms;
  }
  for (std::size_t i = 0; i < stage_count; ++i) w.stages[i] = s.stages[i].figures();
  s.clear_window();
  s.last = w;
  return w;
}

LatencyWindow LatencyTracker::last_window() const {
  const std::lock_guard lock(impl_->state_mutex);
  return impl_->last;
}

std::error_code LatencyTracker::open_log(const std::string& path) {
  Impl& s = *impl_;
  const std::lock_guard file_lock(s.file_mutex);
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const std::error_code error(errno, std::generic_category());
    const std::lock_guard lock(s.state_mutex);
    s.log_enabled = false;
    return error;
  }
  write_all(fd, log_header, std::strlen(log_header));
  s.fd = fd;
  const std::lock_guard lock(s.state_mutex);
  s.lines.clear();
  s.lines.reserve(log_reserve);
  s.log_enabled = true;
  return {};
}

void LatencyTracker::flush_log() {
  Impl& s = *impl_;
  std::string pending;
  {
    const std::lock_guard lock(s.state_mutex);
    if (!s.log_enabled || s.lines.empty()) return;
    pending.reserve(s.lines.capacity());
    pending.swap(s.lines);
  }
  const std::lock_guard file_lock(s.file_mutex);
  if (s.fd >= 0) write_all(s.fd, pending.data(), pending.size());
}

void LatencyTracker::close_log() {
  flush_log();
  Impl& s = *impl_;
  const std::lock_guard file_lock(s.file_mutex);
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  const std::lock_guard lock(s.state_mutex);
  s.log_enabled = false;
  s.lines = std::string();
}

} // namespace kestrove_player::latency
