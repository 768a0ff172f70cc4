// The share source's text form, the crop handle, and the status read through the viewer
// server while it runs.
#include "viewer/webrtc_viewer_share.h"

#include <atomic>

#include "viewer/webrtc_viewer_share_crop.h"

namespace webrtc_viewer {

namespace {
std::atomic<share_status_reader_t> status_reader{nullptr};

constexpr std::string_view display_word = "display";
constexpr std::string_view window_word = "window";
} // namespace

bool same_source(const std::optional<share_source_t>& a, const std::optional<share_source_t>& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return a->kind == b->kind && a->id == b->id;
}

std::string encode_share_source(const std::optional<share_source_t>& source) {
  if (!source) {
    return {};
  }
  const auto word = source->kind == share_kind_e::window ? window_word : display_word;
  return std::string{word} + ":" + source->id;
}

std::optional<share_source_t> decode_share_source(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) {
    return std::nullopt;
  }
  const auto word = text.substr(0, colon);
  share_source_t source;
  if (word == display_word) {
    source.kind = share_kind_e::display;
  } else if (word == window_word) {
    source.kind = share_kind_e::window;
  } else {
    return std::nullopt;
  }
  source.id = std::string{text.substr(colon + 1)};
  return source;
}

share_status_t share_status() {
  const auto reader = status_reader.load();
  return reader ? reader() : share_status_t{};
}

void set_share_status_reader(share_status_reader_t reader) {
  status_reader.store(reader);
}

std::shared_ptr<share_crop_t> share_crop_handle() {
  static const auto handle = std::make_shared<share_crop_t>();
  return handle;
}

bool share_available() {
  const auto handle = share_crop_handle();
  std::lock_guard lg{handle->mutex};
  return handle->shown && !handle->window_unavailable;
}

} // namespace webrtc_viewer
