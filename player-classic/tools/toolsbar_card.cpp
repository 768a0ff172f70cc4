#include "toolsbar.h"

namespace Tools {

namespace {

constexpr std::uint64_t k_DiscardedToastMs = 1400;
constexpr std::uint64_t k_KeptToastMs = 2600;
constexpr int k_CrossIcon = 3;
constexpr int k_ClipIcon = 6;

} // namespace

void Bar::startClip(std::uint64_t now) {
  // One request at a time: pressing Clip again only brings its card back.
  if (clipInProgress(clipPhase)) {
    cardShown = true;
    cardAt = now;
    return;
  }
  clearCard();
  cardShown = true;
  cardAt = now;
  const bool approval = snapshot().clipNeedsApproval;
  if (host.requestClip && host.requestClip()) {
    clipPhase = approval ? ClipPhase::Asking : ClipPhase::Preparing;
  } else {
    clipPhase = ClipPhase::Failed;
  }
}

void Bar::cardAction(const std::string& name, std::uint64_t now) {
  if (name == "Save") {
    if (host.saveClip) {
      host.saveClip();
    }
    clipPhase = ClipPhase::Saving;
    cardAt = now;
  } else if (name == "Edit") {
    if (!snapshot().editor) {
      return;
    }
    if (host.editClip) {
      host.editClip();
    }
    clipPhase = ClipPhase::Opening;
    cardAt = now;
  } else if (name == "Discard") {
    // The clip goes; the host keeps its recording either way.
    if (host.discardClip) {
      host.discardClip();
    }
    clearCard();
    toast(k_CrossIcon, "Clip discarded", "", now, k_DiscardedToastMs);
  } else if (name == "Cancel") {
    if (host.cancelClip) {
      host.cancelClip();
    }
    clearCard();
  } else {
    clearCard();
  }
}

void Bar::closeCard(std::uint64_t now) {
  if (clipInProgress(clipPhase)) {
    // The request goes on; its next phase shows the card again.
    cardShown = false;
  } else if (clipReady(clipPhase)) {
    cardShown = false;
    clipKept = true;
    cardHovered = false;
    toast(k_ClipIcon, "Clip kept until you leave", "in Tools", now, k_KeptToastMs);
  } else {
    clearCard();
  }
}

void Bar::clearCard() {
  clipPhase = ClipPhase::Idle;
  clipDurationMs = 0;
  clipText.clear();
  cardShown = false;
  clipKept = false;
  cardHovered = false;
  cardAt = 0;
}

} // namespace Tools
