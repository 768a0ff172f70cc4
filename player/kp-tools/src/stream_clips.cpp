// The stream tools' clip threads: saving the ready clip and handing a copy of it to the
// desktop app's clip editor. Each thread reports its outcome as one clip event and is never
// joined; it holds its own references, so it may outlive the stream.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "kp_app/text.h"
#include "kp_tools/session_tools.h"

namespace kestrove_player::session_tools {

namespace {

using kp_coach::tools::ClipEvent;

ClipEvent failed(std::string text) {
  ClipEvent e;
  e.kind = ClipEvent::Failed;
  e.text = std::move(text);
  return e;
}

// Starts a detached thread of that name; false when none could be started.
template <class F> bool start_thread(const char* name, F body) {
  try {
    std::thread([name, body = std::move(body)]() mutable {
      ::pthread_setname_np(::pthread_self(), name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The picture size of the MP4 file at path, read through a mapping of it: only the pages of
// the boxes on the way are read, never the whole clip.
std::optional<std::pair<std::uint32_t, std::uint32_t>> file_mp4_size(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto length = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      size = mp4_size({static_cast<const std::uint8_t*>(mapped), length});
      ::munmap(mapped, length);
    }
  }
  ::close(fd);
  return size;
}

nlohmann::json editor_line(const std::string& id, std::uint32_t duration_ms, const std::string& host,
                           const std::filesystem::path& path) {
  const auto size = file_mp4_size(path).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
  return {{"duration_ms", duration_ms},
          {"height", size.second},
          {"host", host},
          {"id", id},
          {"path", text::utf8_lossy(path.string())},
          {"title", nullptr},
          {"width", size.first}};
}

} // namespace

std::optional<StreamTools::ClipSource> StreamTools::clip_source() {
  auto ready = ready_clip();
  if (!ready) return std::nullopt;
  auto http = clip_http();
  if (!http) {
    push(failed("The clip could not be fetched."));
    return std::nullopt;
  }
  return ClipSource{*ready, std::move(http)};
}

void StreamTools::save_clip(std::uint32_t start_ms, std::uint32_t end_ms, bool whole) {
  const auto source = clip_source();
  if (!source) return;
  const auto& ready = source->ready;
  const auto& http = source->http;
  const bool started = start_thread("kp-clip", [self = shared_from_this(), http, id = clip_hex(ready.clip_id),
                                                start_ms, end_ms, whole] {
    const auto saved = save(*http, id, start_ms, end_ms, whole, self->clips_.folder, self->host_name_);
    // The card offers no second try: the host's copy would only hold the memory that its
    // next clip needs.
    if (!self->in_editor(id)) {
      self->forget_ready(id);
      drop(*http, id);
    }
    if (const auto* error = std::get_if<ClipError>(&saved)) {
      self->push(failed(error->text));
      return;
    }
    ClipEvent e;
    e.kind = ClipEvent::Saved;
    e.text = "Saved \u00B7 in " + self->clips_.place;
    self->push(std::move(e));
  });
  if (!started) push(failed("The clip could not be saved."));
}

void StreamTools::edit_clip() {
  if (!editor_) return;
  EditorLink link = editor_->clone();
  const auto source = clip_source();
  if (!source) return;
  const auto& ready = source->ready;
  const auto& http = source->http;
  const bool started =
      start_thread("kp-clip-edit", [self = shared_from_this(), http, link, id = clip_hex(ready.clip_id),
                                    duration_ms = ready.duration_ms]() mutable {
        const auto written = fetch_edit_copy(*http, link.folder(), id);
        if (const auto* error = std::get_if<ClipError>(&written)) {
          self->push(failed(error->text));
          return;
        }
        const auto& path = std::get<std::filesystem::path>(written);
        remember_edit_file(path);
        {
          const std::lock_guard lock(self->state_mutex_);
          if (std::find(self->in_editor_.begin(), self->in_editor_.end(), id) == self->in_editor_.end())
            self->in_editor_.push_back(id);
        }
        auto line = editor_line(id, duration_ms, self->host_name_, path);
        ClipEvent e;
        e.kind = ClipEvent::InEditor;
        e.later = link.hold_while_fullscreen(self->fullscreen_, line);
        if (!e.later && self->emit_event_) self->emit_event_("clip", std::move(line));
        self->push(std::move(e));
      });
  if (!started) push(failed("The clip could not be fetched."));
}

void StreamTools::clip_done(const std::string& clip_id) {
  forget_edit_files(clip_id);
  // The editor has a copy of its own now; the host's went to it and is let go of here, as
  // only this player may still tell the host so.
  const std::string id = text::ascii_lower(clip_id);
  bool handed = false;
  {
    const std::lock_guard lock(state_mutex_);
    handed = std::erase(in_editor_, id) > 0;
  }
  if (handed) drop_host_copy(id);
}

void StreamTools::drop_host_copy(const std::string& id) {
  forget_ready(id);
  auto http = clip_http();
  if (!http) return;
  // Nothing waits for the answer; without a thread the host keeps the copy until it goes.
  start_thread("kp-clip-drop", [http = std::move(http), id] { drop(*http, id); });
}

} // namespace kestrove_player::session_tools
