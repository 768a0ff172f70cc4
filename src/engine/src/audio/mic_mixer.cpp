#include "audio/mic_mixer.h"

#include <opus.h>

#include <CoreAudio/macsim_output.h>
#include <CoreAudio/macsim_pulse.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/logging.h"

namespace mic_input {

namespace {

constexpr std::uint32_t MIX_RATE = 48000;
constexpr std::size_t FALLBACK_SAMPLES = 960;
constexpr float SILENT_LEVEL = 0.0001f;

std::string lower(std::string_view s) {
  std::string out{s};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

struct planned_t {
  std::uint64_t source;
  mic_jitter::unit_t unit;
  bool muted;
};

} // namespace

resampler_t::resampler_t(std::uint32_t in_rate, std::uint32_t out_rate)
    : ratio_{double(in_rate) / double(std::max<std::uint32_t>(out_rate, 1))} {}

std::size_t resampler_t::input_needed(std::size_t n) const {
  if (n == 0 || ratio_ == 1.0) {
    return n;
  }
  return std::size_t(std::floor(position_ + ratio_ * double(n - 1))) + 2;
}

std::size_t resampler_t::process(std::deque<float>& in, std::size_t n, std::vector<float>& out) {
  if (ratio_ == 1.0) {
    n = std::min(n, in.size());
    out.insert(out.end(), in.begin(), in.begin() + std::ptrdiff_t(n));
    in.erase(in.begin(), in.begin() + std::ptrdiff_t(n));
    return n;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = std::size_t(position_);
    const float f = float(position_ - double(i));
    // The caller provides input_needed(n) samples; past the end the last sample holds.
    const float a = i < in.size() ? in[i] : (in.empty() ? 0.0f : in.back());
    const float b = i + 1 < in.size() ? in[i + 1] : a;
    out.push_back(a + f * (b - a));
    position_ += ratio_;
  }
  const std::size_t k = std::min(std::size_t(position_), in.size());
  in.erase(in.begin(), in.begin() + std::ptrdiff_t(k));
  position_ -= double(k);
  return k;
}

void player_t::decoder_deleter_t::operator()(OpusDecoder* decoder) const {
  opus_decoder_destroy(decoder);
}

player_t::player_t(hub_t& hub, std::uint32_t device_rate)
    : hub_{hub}, resampler_{MIX_RATE, device_rate}, scratch_(SCRATCH, 0.0f) {}

player_t::~player_t() = default;

void player_t::render(std::size_t frames, std::vector<float>& out, std::uint64_t now) {
  out.clear();
  if (frames == 0) {
    return;
  }
  while (mixed_.size() < resampler_.input_needed(frames)) {
    produce_chunk(now);
  }
  consumed_ += resampler_.process(mixed_, frames, out);
}

std::size_t player_t::decode(lane_t& lane, bytes_view_t payload, std::size_t max_samples, bool fec,
                             std::uint64_t& failures) {
  const std::size_t limit = std::min(max_samples, scratch_.size());
  const std::size_t fallback = std::min(limit, FALLBACK_SAMPLES);
  auto silence = [&] {
    std::fill_n(scratch_.begin(), fallback, 0.0f);
    return fallback;
  };
  if (!lane.decoder) {
    return silence();
  }
  if (limit == 0) {
    return 0;
  }
  const int got =
      opus_decode_float(lane.decoder.get(), payload.empty() ? nullptr : payload.data(),
                        opus_int32(payload.size()), scratch_.data(), int(limit), fec ? 1 : 0);
  if (got >= 1) {
    return std::size_t(got);
  }
  ++failures;
  const int concealed =
      opus_decode_float(lane.decoder.get(), nullptr, 0, scratch_.data(), int(fallback), 0);
  if (concealed > 0) {
    return std::size_t(concealed);
  }
  return silence();
}

void player_t::produce_chunk(std::uint64_t now) {
  std::vector<planned_t> plan;
  {
    std::lock_guard lock{hub_.mutex_};
    for (auto it = lanes_.begin(); it != lanes_.end();) {
      it = hub_.sources_.contains(it->first) ? std::next(it) : lanes_.erase(it);
    }
    for (auto& [id, source] : hub_.sources_) {
      lane_t& lane = lanes_[id];
      if (lane.note) {
        source.buffer.note_output(lane.note->first, lane.note->second);
        lane.note.reset();
      }
      std::size_t count = lane.pcm.size();
      while (count < CHUNK) {
        mic_jitter::unit_t unit = source.buffer.pull(now);
        count += std::max<std::uint32_t>(mic_jitter::unit_samples(unit), 1);
        plan.push_back(planned_t{id, std::move(unit), source.muted});
      }
    }
  }

  // Opus runs without the hub's lock, so network threads keep inserting meanwhile.
  for (auto& entry : plan) {
    lane_t& lane = lanes_[entry.source];
    if (!lane.decoder) {
      int err = OPUS_OK;
      OpusDecoder* made = opus_decoder_create(opus_int32(MIX_RATE), 1, &err);
      if (made && err == OPUS_OK) {
        lane.decoder.reset(made);
      } else {
        if (made) {
          opus_decoder_destroy(made);
        }
        TF_LOG(error) << "Owner mic: couldn't create the Opus decoder: " << opus_strerror(err);
      }
    }
    const std::size_t pending = lane.pcm.size();
    std::size_t n = 0;
    if (auto* s = std::get_if<mic_jitter::silence_t>(&entry.unit)) {
      lane.pcm.insert(lane.pcm.end(), s->samples, 0.0f);
      continue;
    }
    if (auto* u = std::get_if<mic_jitter::underrun_t>(&entry.unit); u && !u->conceal) {
      lane.pcm.insert(lane.pcm.end(), u->samples, 0.0f);
      continue;
    }
    if (auto* d = std::get_if<mic_jitter::decode_t>(&entry.unit)) {
      deliveries_.push_back(
          delivery_t{consumed_ + mixed_.size() + pending, entry.source, d->arrival});
      n = decode(lane, d->payload, SCRATCH, false, decode_failures_);
    } else if (auto* f = std::get_if<mic_jitter::fec_t>(&entry.unit)) {
      n = decode(lane, f->payload, f->samples, true, decode_failures_);
    } else {
      n = decode(lane, {}, mic_jitter::unit_samples(entry.unit), false, decode_failures_);
    }
    if (entry.muted && n > 0) {
      // Still decoded so the decoder follows the stream, but heard as silence.
      std::fill_n(scratch_.begin(), n, 0.0f);
    }
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      peak = std::max(peak, std::fabs(scratch_[i]));
    }
    lane.note = std::make_pair(n == 0 || peak < SILENT_LEVEL, std::uint32_t(n));
    lane.pcm.insert(lane.pcm.end(), scratch_.begin(), scratch_.begin() + std::ptrdiff_t(n));
  }

  const std::size_t base = mixed_.size();
  mixed_.insert(mixed_.end(), CHUNK, 0.0f);
  for (auto& [id, lane] : lanes_) {
    const std::size_t n = std::min(lane.pcm.size(), CHUNK);
    for (std::size_t i = 0; i < n; ++i) {
      mixed_[base + i] += lane.pcm[i];
    }
    lane.pcm.erase(lane.pcm.begin(), lane.pcm.begin() + std::ptrdiff_t(n));
  }
  if (lanes_.size() >= 2) {
    for (std::size_t i = base; i < mixed_.size(); ++i) {
      mixed_[i] = std::clamp(mixed_[i], -1.0f, 1.0f);
    }
  }
}

void player_t::handed_to_device(std::uint64_t now, std::size_t device_backlog, std::uint32_t) {
  std::lock_guard lock{hub_.mutex_};
  while (!deliveries_.empty() && deliveries_.front().position < consumed_) {
    const delivery_t d = deliveries_.front();
    deliveries_.pop_front();
    if (auto it = hub_.sources_.find(d.source); it != hub_.sources_.end()) {
      it->second.latency.push_latency(now >= d.arrival ? now - d.arrival : 0);
    }
  }
  ++handovers_;
  if (device_backlog == 0 && handovers_ > 1) {
    ++hub_.glitches_;
  }
}

std::optional<std::pair<std::size_t, int>> select_device(const std::vector<endpoint_t>& endpoints,
                                                         std::string_view wanted) {
  constexpr std::string_view steam_speakers = "Steam Streaming Speakers";
  if (!wanted.empty()) {
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (contains(endpoints[i].name, wanted) && !contains(endpoints[i].name, steam_speakers)) {
        return std::make_pair(i, 0);
      }
    }
    return std::nullopt;
  }
  constexpr std::string_view built_in[] = {"Tallowfen Mic Input", "Steam Streaming Microphone",
                                           "CABLE Input"};
  for (int rule = 0; rule < 3; ++rule) {
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (contains(endpoints[i].name, built_in[rule])) {
        return std::make_pair(i, rule + 1);
      }
    }
  }
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (contains(endpoints[i].name, "virtual") && !contains(endpoints[i].name, steam_speakers)) {
      return std::make_pair(i, 4);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> capture_twin(const endpoint_t& playback,
                                        const std::vector<endpoint_t>& recording) {
  if (!playback.pairing_key.empty()) {
    for (std::size_t i = 0; i < recording.size(); ++i) {
      if (recording[i].pairing_key == playback.pairing_key) {
        return i;
      }
    }
  }
  constexpr std::pair<std::string_view, std::string_view> twins[] = {
      {"Tallowfen Mic Input", "Tallowfen Microphone"},
      {"Steam Streaming Microphone", "Steam Streaming Microphone"},
      {"CABLE Input", "CABLE Output"},
  };
  for (const auto& [play, record] : twins) {
    if (!contains(playback.name, play)) {
      continue;
    }
    for (std::size_t i = 0; i < recording.size(); ++i) {
      if (contains(recording[i].name, record)) {
        return i;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Plays the hub's mix into one output of the host until released.
class output_renderer_t final : public platf::deinit_t {
public:
  output_renderer_t(hub_t& hub, std::uint32_t rate) : hub_{hub}, player_{hub, rate} {}
  ~output_renderer_t() override {
    if (!playback_) {
      return;
    }
    playback_.reset(); // no callback runs once this returns
    hub_.set_device({}, {}, {});
    TF_LOG(info) << "Owner mic: stopped playing microphones";
  }

  bool start(const std::string& sink, std::uint32_t rate) {
    playback_ = macsim::pulse::playback_t::open(
        sink, rate, 1, rate / 100,
        [this](float* out, std::uint32_t frames) {
          player_.render(frames, buffer_, now_us());
          std::copy(buffer_.begin(), buffer_.end(), out);
        },
        [this](std::size_t backlog) { player_.handed_to_device(now_us(), backlog, 0); });
    return playback_ != nullptr;
  }

private:
  hub_t& hub_;
  player_t player_;
  std::vector<float> buffer_;
  std::unique_ptr<macsim::pulse::playback_t> playback_;
};

} // namespace

renderer_factory_t output_renderer_factory(std::string wanted) {
  return [wanted = std::move(wanted)](hub_t& hub) -> std::unique_ptr<platf::deinit_t> {
    const auto outputs = macsim::pulse::list_sinks();
    if (!outputs || outputs->empty()) {
      hub.set_device({}, {}, "No audio output is available");
      return nullptr;
    }
    std::vector<endpoint_t> playback;
    std::size_t default_index = 0;
    for (std::size_t i = 0; i < outputs->size(); ++i) {
      const auto& s = (*outputs)[i];
      playback.push_back(endpoint_t{s.description, s.name, s.name, s.rate});
      if (s.is_default) {
        default_index = i;
      }
    }
    std::size_t chosen = default_index;
    if (auto pick = select_device(playback, wanted)) {
      chosen = pick->first;
    } else if (!wanted.empty()) {
      hub.set_device({}, {}, "No audio output matches \"" + wanted + "\"");
      return nullptr;
    }

    // The recording twin of an output is the source that hears it (its monitor here).
    std::vector<endpoint_t> recording;
    if (const auto sources = macsim::pulse::list_sources()) {
      for (const auto& src : *sources) {
        std::string key;
        for (const auto& s : *outputs) {
          if (s.monitor_source == src.name) {
            key = s.name;
          }
        }
        recording.push_back(endpoint_t{src.description, key, src.name, 0});
      }
    }
    const auto twin = capture_twin(playback[chosen], recording);
    const endpoint_t& device = playback[chosen];
    const std::uint32_t rate = device.rate ? device.rate : MIX_RATE;

    auto renderer = std::make_unique<output_renderer_t>(hub, rate);
    if (!renderer->start(device.id, rate)) {
      hub.set_device({}, {}, "Couldn't play to " + device.name);
      return nullptr;
    }
    hub.set_device(device.name, twin ? recording[*twin].name : std::string{}, {});
    TF_LOG(info) << "Owner mic: playing microphones to " << device.name;
    return renderer;
  };
}

} // namespace mic_input
