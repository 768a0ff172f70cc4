// The tools bar's clip card: asking for a clip, following the stream tools' reports, the
// card's buttons and the trim handles.
#include <algorithm>
#include <cmath>

#include "kp_coach/tools.h"
#include "tools_common.h"
#include "tools_text.h"

namespace kp_coach::tools {

using detail::command;
using detail::contains;

namespace {

// The shortest selection a card can be trimmed to.
std::uint32_t shortest(std::uint32_t length) { return std::min<std::uint32_t>(length, 5000); }

} // namespace

void ToolsUi::start_clip(std::uint64_t now) {
  if (clip) {
    switch (clip->phase.kind) {
    case ClipPhase::Asking:
    case ClipPhase::Preparing:
    case ClipPhase::Saving: return;
    case ClipPhase::Ready:
      clip->kept = false;
      clip->since = now;
      return;
    default: break; // a finished card makes way for a new clip
    }
  }
  ClipCard card;
  card.since = now;
  if (facts.clip.kind == ClipFact::Off) {
    card.phase.kind = ClipPhase::Off;
  } else {
    card.phase.kind = facts.clip.asks_host ? ClipPhase::Asking : ClipPhase::Preparing;
    Command c = command(Command::RequestClip);
    c.words[0] = 30;
    queue(c);
  }
  clip = std::move(card);
}

void ToolsUi::clip_status(const ClipEvent& event, std::uint64_t now) {
  if (!clip) return;
  if (event.kind == ClipEvent::Off) {
    clip.reset();
    note(text::fill(text::clips_off, facts.host), now);
    return;
  }
  ClipCard& card = *clip;
  card.since = now;
  switch (event.kind) {
  case ClipEvent::Asking: card.phase = {ClipPhase::Asking, false, {}}; break;
  case ClipEvent::Preparing: card.phase = {ClipPhase::Preparing, false, {}}; break;
  case ClipEvent::Ready:
    card.phase = {ClipPhase::Ready, false, {}};
    card.length_ms = event.length_ms;
    card.trim_start_ms = 0;
    card.trim_end_ms = event.length_ms;
    card.thumb = event.thumb;
    break;
  case ClipEvent::Denied: card.phase = {ClipPhase::Denied, false, {}}; break;
  case ClipEvent::Failed: card.phase = {ClipPhase::Failed, false, event.text}; break;
  case ClipEvent::Saved:
    card.phase = {ClipPhase::Saved, false, event.text};
    card.kept = false;
    break;
  case ClipEvent::InEditor:
    card.phase = {ClipPhase::InEditor, event.later, {}};
    card.kept = false;
    break;
  case ClipEvent::Off: break;
  }
}

void ToolsUi::clip_click(ClipButton button, std::uint64_t now) {
  if (!clip) return;
  ClipCard& card = *clip;
  card.since = now;
  const auto phase = card.phase.kind;
  switch (button) {
  case ClipButton::Keep:
    if (phase == ClipPhase::Ready || phase == ClipPhase::Saving) {
      card.kept = true;
      note(std::string(text::clip_kept), now);
    } else {
      clip.reset();
    }
    break;
  case ClipButton::Save:
    if (phase == ClipPhase::Ready) {
      card.phase = {ClipPhase::Saving, false, {}};
      Command c = command(Command::SaveClip);
      c.arg = card.trim_start_ms == 0 && card.trim_end_ms >= card.length_ms ? 1 : 0;
      c.words[0] = card.trim_start_ms;
      c.words[1] = card.trim_end_ms;
      queue(c);
    }
    break;
  case ClipButton::Discard:
    clip.reset();
    queue(command(Command::DiscardClip));
    break;
  case ClipButton::Edit:
    if (phase == ClipPhase::Ready && facts.can_edit) {
      card.phase = {ClipPhase::Sending, false, {}};
      queue(command(Command::EditClip));
    }
    break;
  case ClipButton::Cancel:
    clip.reset();
    queue(command(Command::CancelClip));
    break;
  case ClipButton::Close: clip.reset(); break;
  case ClipButton::TrimStart:
  case ClipButton::TrimEnd:
  case ClipButton::Body: break;
  }
}

void ToolsUi::nudge_trim(bool end, std::int64_t delta_ms) {
  if (!clip || clip->phase.kind != ClipPhase::Ready) return;
  ClipCard& card = *clip;
  const std::int64_t length = card.length_ms;
  const std::int64_t g = shortest(card.length_ms);
  const std::int64_t start = card.trim_start_ms;
  const std::int64_t stop = card.trim_end_ms;
  // Deltas near the ends of the range must not wrap before the clamp.
  const std::int64_t delta = std::clamp<std::int64_t>(delta_ms, -length - 1, length + 1);
  if (end) {
    card.trim_end_ms = std::uint32_t(std::clamp(stop + delta, std::min(start + g, length), length));
  } else {
    card.trim_start_ms = std::uint32_t(std::clamp(start + delta, std::int64_t(0), std::max<std::int64_t>(stop - g, 0)));
  }
}

void ToolsUi::drag_to(const Drag& d, double x) {
  if (!(d.width > 0)) return;
  double t = (x - d.start) / d.width;
  // A position that is not a number counts as the track's start.
  if (!(t >= 0)) t = 0;
  if (t > 1) t = 1;
  if (d.target.tag == Target::Volume) {
    set_volume(std::uint32_t(std::min(100.0, std::round(t * 100))));
    return;
  }
  if (d.target.tag != Target::Clip || !clip || clip->phase.kind != ClipPhase::Ready || clip->length_ms == 0) return;
  ClipCard& card = *clip;
  const std::uint32_t length = card.length_ms;
  const std::uint32_t c = std::min<std::uint32_t>(length, std::uint32_t(1000 * std::round(t * length / 1000.0)));
  const std::uint32_t g = shortest(length);
  if (ClipButton(d.target.sub) == ClipButton::TrimStart) {
    const std::uint32_t limit = card.trim_end_ms > g ? card.trim_end_ms - g : 0;
    card.trim_start_ms = std::min(c, limit);
  } else if (ClipButton(d.target.sub) == ClipButton::TrimEnd) {
    card.trim_end_ms = std::min(length, std::max<std::uint32_t>(c, card.trim_start_ms + g));
  }
}

} // namespace kp_coach::tools
