#include "kp_tools/session_tools.h"

#include <algorithm>
#include <array>
#include <limits>

#include <byte_order/byte_order.h>

namespace kestrove_player::session_tools {

namespace {

using kp_coach::tools::ClipEvent;
using kp_coach::tools::ClipFact;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return byte_order::load_le32(b.data() + at);
}
std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return byte_order::load_le64(b.data() + at);
}

nlohmann::json kinds_json(std::uint8_t kinds) {
  return {{"gamepad", (kinds & kind::gamepad) != 0}, {"keyboard_mouse", (kinds & kind::keyboard_mouse) != 0}};
}

ClipEvent event(ClipEvent::Kind kind, std::string text = {}) {
  ClipEvent e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// What a clip status does: the event it shows and whether the request is then answered.
struct StatusEffect {
  std::optional<ClipEvent> event; // none: the status changes nothing
  bool answered = true;
};

StatusEffect status_effect(std::uint8_t status, const std::string& host) {
  using rewind_proto::clip_status_e;
  switch (static_cast<clip_status_e>(status)) {
  case clip_status_e::asking: return {event(ClipEvent::Asking), false};
  case clip_status_e::allowed: return {event(ClipEvent::Preparing), false};
  case clip_status_e::ready: return {event(ClipEvent::Ready), true};
  case clip_status_e::denied: return {event(ClipEvent::Denied), true};
  case clip_status_e::expired:
    return {event(ClipEvent::Failed, host + " didn't answer in time \u00B7 Nothing was kept."), true};
  case clip_status_e::cancelled: return {std::nullopt, false};
  case clip_status_e::not_allowed: return {event(ClipEvent::Off), true};
  case clip_status_e::cleared:
    return {event(ClipEvent::Failed, host + " cleared Rewind \u00B7 Nothing was kept."), true};
  case clip_status_e::failed:
  case clip_status_e::part_ready:
  case clip_status_e::stored:
  case clip_status_e::removed:
  case clip_status_e::over_quota: break;
  }
  // Also a status of a newer engine.
  return {event(ClipEvent::Failed, "The clip could not be made."), true};
}

} // namespace

StreamTools::StreamTools(ClipsDir clips, std::string host_name, std::optional<EditorLink> editor,
                         std::shared_ptr<std::atomic<std::uint8_t>> volume, PostTools refresh_tools,
                         SendEvent emit_event, ShownHostUs shown_host_us, HostNowUs host_now_us)
    : host_name_(std::move(host_name)), clips_(std::move(clips)), editor_(std::move(editor)),
      volume_(volume ? std::move(volume) : std::make_shared<std::atomic<std::uint8_t>>(100)),
      refresh_tools_(std::move(refresh_tools)), emit_event_(std::move(emit_event)),
      shown_host_us_(std::move(shown_host_us)), host_now_us_(std::move(host_now_us)) {}

void StreamTools::refresh() const {
  if (refresh_tools_) refresh_tools_();
}

bool StreamTools::host_reports_rights() const {
  return (host_caps_.load() & input_rights_capability) != 0;
}

void StreamTools::connected(std::uint32_t host_caps, SendMessage send, std::shared_ptr<ClipHttp> clip_http) {
  host_caps_.store(host_caps);
  {
    const std::lock_guard lock(sender_mutex_);
    sender_ = std::move(send);
  }
  {
    const std::lock_guard lock(clip_http_mutex_);
    clip_http_ = std::move(clip_http);
  }
  std::uint8_t off = 0;
  {
    const std::lock_guard lock(state_mutex_);
    off = own_off_;
  }
  // The host learns the user's choice again on every connection.
  if (host_reports_rights() && off != 0) {
    const std::array<std::uint8_t, 4> payload{1, off, 0, 0};
    this->send(input_self_message, payload);
  }
  report_inputs();
}

void StreamTools::send(std::uint16_t type, std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(sender_mutex_);
  if (sender_) sender_(type, bytes);
}

bool StreamTools::receive(std::uint16_t type, std::span<const std::uint8_t> payload) {
  switch (type) {
  case input_rights_message: receive_rights(payload); return true;
  case rewind_state_message: receive_rewind(payload); return true;
  case clip_status_message: receive_clip_status(payload); return true;
  default: return false;
  }
}

void StreamTools::receive_rights(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4 || payload[0] == 0) return;
  {
    const std::lock_guard lock(state_mutex_);
    rights_received_ = true;
    granted_ = payload[1];
    own_off_ = payload[2]; // the host's record of the user's choice wins
  }
  report_inputs();
  refresh();
}

void StreamTools::receive_rewind(std::span<const std::uint8_t> payload) {
  if (payload.size() < 52 || payload[0] == 0) return;
  Rewind r;
  r.flags = payload[1];
  r.clip_seconds = payload[3];
  r.epoch = le32(payload, 4);
  r.earliest_us = le64(payload, 8);
  r.newest_us = le64(payload, 16);
  r.floor_us = le64(payload, 24);
  r.received_at = std::chrono::steady_clock::now();
  {
    const std::lock_guard lock(state_mutex_);
    rewind_ = r;
  }
  refresh();
}

void StreamTools::receive_clip_status(std::span<const std::uint8_t> payload) {
  const auto status = rewind_proto::parse_clip_status_message(payload);
  if (!status) return;
  {
    const std::lock_guard lock(state_mutex_);
    if (!pending_ || status->tag != pending_id_) return;
    auto effect = status_effect(status->status, host_name_);
    if (!effect.event) return;
    if (status->status == static_cast<std::uint8_t>(rewind_proto::clip_status_e::ready)) {
      ReadyClip ready;
      ready.clip_id = status->id;
      ready.duration_ms = status->duration_ms;
      effect.event->length_ms = ready.duration_ms;
      ready_clip_ = ready;
    }
    pending_ = !effect.answered;
    clip_events_.push_back(std::move(*effect.event));
  }
  refresh();
}

Rights StreamTools::rights() const {
  const bool host = host_reports_rights();
  const std::lock_guard lock(state_mutex_);
  Rights r;
  r.granted = rights_received_ && host ? static_cast<std::uint8_t>(granted_ & kind::all) : kind::all;
  r.off = own_off_ & kind::all;
  return r;
}

void StreamTools::input_self(std::uint8_t off) {
  const auto mine = static_cast<std::uint8_t>(off & kind::all);
  if (host_reports_rights()) {
    const std::array<std::uint8_t, 4> payload{1, mine, 0, 0};
    send(input_self_message, payload);
  }
  {
    const std::lock_guard lock(state_mutex_);
    own_off_ = mine;
  }
  report_inputs();
  refresh();
}

void StreamTools::report_inputs() {
  {
    const std::lock_guard lock(sender_mutex_);
    if (!sender_) return; // nothing is reported before the stream is connected
  }
  const Rights now = rights();
  const bool host = host_reports_rights();
  {
    const std::lock_guard lock(state_mutex_);
    if (last_report_.host != 2 && last_report_.rights == now && (last_report_.host != 0) == host) return;
    last_report_ = {now, static_cast<std::uint8_t>(host ? 1 : 0)};
  }
  if (emit_event_) emit_event_("inputs", inputs_fields(now, host));
}

nlohmann::json StreamTools::inputs_fields(const Rights& rights, bool host) {
  return {{"granted", kinds_json(rights.granted)}, {"off", kinds_json(rights.off)}, {"host", host}};
}

ClipFact StreamTools::clip_fact() const {
  const bool records = (host_caps_.load() & rewind_capability) != 0;
  const std::lock_guard lock(state_mutex_);
  ClipFact fact;
  if (!records || !rewind_ || (rewind_->flags & 0x04) == 0) return fact;
  const auto since = std::chrono::steady_clock::now() - rewind_->received_at;
  const std::uint64_t elapsed =
      since.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count())
                        : 0;
  const std::uint64_t from = std::max(rewind_->earliest_us, rewind_->floor_us);
  const std::uint64_t recorded = rewind_->newest_us >= from ? (rewind_->newest_us - from) / 1'000'000 : 0;
  const std::uint64_t sum = elapsed + recorded; // both far below 2^63
  const auto available = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  fact.kind = ClipFact::May;
  fact.asks_host = (rewind_->flags & 0x08) != 0;
  fact.ready_s = std::min<std::uint32_t>(available, std::max<std::uint32_t>(rewind_->clip_seconds, 1));
  return fact;
}

void StreamTools::request_clip(std::uint32_t seconds) {
  std::uint32_t epoch = 0;
  {
    const std::lock_guard lock(state_mutex_);
    if (!rewind_) return;
    epoch = rewind_->epoch;
  }
  std::uint64_t now = shown_host_us_ ? shown_host_us_() : 0;
  // Before any picture the clip ends now at the host, rather than taking all it holds.
  if (now == 0 && host_now_us_) now = host_now_us_();
  // Without either time, the host's newest and its own longest clip bound the request.
  std::uint64_t start = 0, end = std::numeric_limits<std::uint64_t>::max();
  if (now != 0) {
    const std::uint64_t span_us = std::uint64_t{seconds} * 1'000'000;
    end = now;
    start = now >= span_us ? now - span_us : 0;
  }
  std::uint16_t id = 0;
  {
    const std::lock_guard lock(state_mutex_);
    id = last_request_id_ == 65535 ? 1 : static_cast<std::uint16_t>(last_request_id_ + 1);
    last_request_id_ = pending_id_ = id;
    pending_ = true;
    ready_clip_.reset(); // a new request forgets the clip that was ready
  }
  send(clip_request_message,
       rewind_proto::encode_clip_request_message({.tag = id, .clip_epoch = epoch, .start_us = start, .end_us = end}));
}

void StreamTools::cancel_clip() {
  std::uint16_t id = 0;
  std::uint32_t epoch = 0;
  {
    const std::lock_guard lock(state_mutex_);
    if (!std::exchange(pending_, false)) return;
    id = pending_id_;
    epoch = rewind_ ? rewind_->epoch : 0;
  }
  send(clip_request_message, rewind_proto::encode_clip_request_message(
                                 {.flags = rewind_proto::clip_flag::cancel, .tag = id, .clip_epoch = epoch}));
}

void StreamTools::discard_clip() {
  std::optional<ReadyClip> ready;
  {
    const std::lock_guard lock(state_mutex_);
    ready = std::exchange(ready_clip_, std::nullopt);
  }
  if (ready && !in_editor(clip_hex(ready->clip_id))) drop_host_copy(clip_hex(ready->clip_id));
}

bool StreamTools::in_editor(const std::string& id) const {
  const std::lock_guard lock(state_mutex_);
  return std::find(in_editor_.begin(), in_editor_.end(), id) != in_editor_.end();
}

void StreamTools::forget_ready(const std::string& id) {
  const std::lock_guard lock(state_mutex_);
  if (ready_clip_ && clip_hex(ready_clip_->clip_id) == id) ready_clip_.reset();
}

std::vector<kp_coach::tools::ClipEvent> StreamTools::take_clip_events() {
  const std::lock_guard lock(state_mutex_);
  return std::exchange(clip_events_, {});
}

void StreamTools::push(kp_coach::tools::ClipEvent e) {
  {
    const std::lock_guard lock(state_mutex_);
    clip_events_.push_back(std::move(e));
  }
  refresh();
}

std::optional<StreamTools::ReadyClip> StreamTools::ready_clip() const {
  const std::lock_guard lock(state_mutex_);
  return ready_clip_;
}

std::shared_ptr<ClipHttp> StreamTools::clip_http() const {
  const std::lock_guard lock(clip_http_mutex_);
  return clip_http_;
}

void StreamTools::set_fullscreen(bool on) {
  if (!editor_) return;
  auto lines = editor_->store_fullscreen(fullscreen_, on);
  if (!emit_event_) return;
  for (auto& line : lines) emit_event_("clip", std::move(line));
}

} // namespace kestrove_player::session_tools
