#pragma once
// Clips in memory: the host's own clips, the host's answers to clip requests, their
// completion and delivery, each clip's MP4 and key frames in locked memory, and its JSON.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rewind/rewind_track_clips.h"
#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// Public; each takes the service mutex itself.
std::optional<nlohmann::json> take_clip(int seconds, std::string& error);
bool answer_clip(std::string_view request_id, bool allow, bool always, bool with_sound);
// The MP4 of a pending request's frozen stretch, in locked memory.
std::optional<secure_buffer_t> clip_preview(std::string_view request_id);
// A player's fetch of its own clip. player is "player:" + the certificate digest, or empty.
std::optional<clip_range_t> player_clip_mp4(std::string_view id, std::string_view player,
                                            std::string_view range, save_error_e& code,
                                            std::string& error);
// Cuts a shorter clip at key frames; an empty requester is the host, a player reaches only the
// clips it asked for and those cut from them.
std::optional<nlohmann::json> trim_clip(std::string_view id, std::int64_t start_ms,
                                        std::int64_t end_ms, std::string_view title,
                                        std::string_view requester, save_error_e& code,
                                        std::string& error);

// The sound of a moment reaches the ring after its picture: the capture hands it over in
// blocks and the encoder holds a frame back. A clip ending at a picture that new waits this
// long at most for that picture's sound before it is frozen.
inline constexpr auto clip_sound_wait = std::chrono::milliseconds{500};
// Under the service mutex: the sound of the picture that ends at end_us is in the ring, or
// none is on its way.
bool clip_sound_in(const service_t& s, std::uint64_t end_us);
// With the mutex held through lock: waits until clip_sound_in or for clip_sound_wait, the
// mutex released meanwhile. For the host's own clips, whose callers may wait; a viewer's
// request waits on the worker instead (hand_on_clip_messages).
void wait_for_clip_sound(service_t& s, std::unique_lock<std::mutex>& lock, std::uint64_t end_us);

// Under the service mutex.
void freeze(service_t& s, request_t& request, std::uint64_t floor_us);
// Takes the request over; the clip is made by a callback queued here, which takes the mutex
// again to keep it and to tell the viewer.
void complete_request(service_t& s, request_t& request, callbacks_t& callbacks);
// Checks the room for the planned file, then writes it straight into the clip's locked memory.
std::shared_ptr<clip_t> keep_clip(service_t& s, const rewind_mp4::progressive_t& mp4,
                                  const std::array<std::uint8_t, 16>& id, const request_t& request,
                                  std::uint32_t duration_ms, std::string& error);

// keep_clip in three steps, so the long one can run without the mutex.
struct clip_making_t {
  std::shared_ptr<clip_t> clip;
  std::uint64_t need = 0; // promised in clips_in_making until finish_clip
  std::uint64_t key_bytes = 0;
  // The key frames for thumbnails: time from the first chunk's start, bytes in the chunk.
  std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> key_frames;
  bool written = false;
  bool thumbnails = false;
};
// Under the mutex: the room for the clip, promised to it; no value (error set) without room.
std::optional<clip_making_t> begin_clip(service_t& s, const rewind_mp4::progressive_t& mp4,
                                        const request_t& request, std::string& error);
// Anywhere, the request's chunks alive: the file and the key frames into locked memory.
void write_clip(clip_making_t& making, const rewind_mp4::progressive_t& mp4);
// Under the mutex: the promise taken back and, when written, the clip filled and listed.
std::shared_ptr<clip_t> finish_clip(service_t& s, clip_making_t& making,
                                    const rewind_mp4::progressive_t& mp4,
                                    const std::array<std::uint8_t, 16>& id,
                                    const request_t& request, std::uint32_t duration_ms,
                                    std::string& error);
bool clip_fits(service_t& s, std::uint64_t bytes, std::string& error);
void queue_clip_status(viewer_state_t& viewer, const clip_status_t& status, callbacks_t& callbacks);
nlohmann::json clip_json(const service_t& s, const clip_t& clip);
std::string clip_name(const std::string& who, const std::string& title,
                      std::chrono::system_clock::time_point time);
std::vector<std::uint32_t> cuts_ms(const clip_t& clip);
std::uint32_t fragment_ms(const std::vector<std::uint32_t>& cuts);
// Each byte the low 8 bits of one draw from the process-wide system random device.
void random_bytes(std::span<std::uint8_t> out);
std::string to_hex(std::span<const std::uint8_t> bytes);
// Zeroes the bytes where the optimiser cannot drop it, then frees the storage.
void wipe(std::vector<std::uint8_t>& bytes);
// The samples of a clip's MP4 taken from frozen chunks: they point into the chunks and the
// request's sound, which must outlive them.
struct frozen_samples_t {
  rewind_mp4::stream_info_t info;
  std::vector<rewind_mp4::video_sample_t> video;
  std::vector<rewind_mp4::audio_sample_t> audio;
  std::uint64_t end_us = 0;
  std::uint64_t first_us = 0;
  std::uint32_t duration_ms = 0;
};
// Under the service mutex (the chunks' frame lists are the ring's); no value when no picture
// lies in the stretch.
std::optional<frozen_samples_t> frozen_samples(const request_t& request,
                                               const std::vector<std::shared_ptr<chunk_t>>& chunks,
                                               bool with_sound);
// A progressive MP4 of the frozen chunks, planned and not yet written; no value when nothing
// could be made. It points into the chunks and the request's sound, which must outlive it.
std::optional<rewind_mp4::progressive_t>
mux_frozen(const request_t& request, const std::vector<std::shared_ptr<chunk_t>>& chunks,
           bool with_sound, std::uint32_t& duration_ms, std::uint64_t& first_us);
// Writes a planned file into out, taking locked memory for exactly its size (whole pages):
// the recorded media is never anywhere else. False, out unchanged, when none could be had.
bool write_locked(const rewind_mp4::progressive_t& file, secure_buffer_t& out);
std::string codecs_of(const chunk_t& chunk, bool sound);

} // namespace rewind_track
