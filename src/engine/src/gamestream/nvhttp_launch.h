#pragma once
// The launch session a /launch or /resume builds from the player's query arguments, and the
// small readers and decisions those handlers share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "net/http_server.h"

namespace rtsp_stream {
struct launch_session_t;
} // namespace rtsp_stream

namespace nvhttp {

struct stream_authorization_t;

// Numbers the launch sessions of one run; the first one gets 1.
extern std::atomic<std::uint32_t> session_id_counter;

// How players' numbers are read: every character counts as a digit (c - '0'), a leading '-'
// negates, the empty text is 0, and the value wraps in the given width.
std::int32_t lenient_int32(std::string_view text);
std::int64_t lenient_int64(std::string_view text);

// Exactly 32 hexadecimal digits of either case.
bool is_valid_rikey(std::string_view text);

// What a /resume does when asked: 0 resume the running app, 1 join the host desktop,
// 2 refuse (nothing runs, the client may launch), 3 refuse (the host is not hosting).
int resolve_join_target(std::uint32_t permissions, bool app_running, bool hosting);

// The record handed on to the app start, the displays and the RTSP server. `arguments` are
// the parsed query (names matched without regard to letter case).
std::shared_ptr<rtsp_stream::launch_session_t>
make_launch_session(bool host_audio, const http_server::fields_t& arguments,
                    const stream_authorization_t& auth);

// The encoder probe a launch runs once the displays are prepared (0 when an encoder works).
// Tests that have no capture put their own in; null restores the engine's.
using encoder_probe_t = int (*)();
void set_encoder_probe_for_tests(encoder_probe_t probe);

} // namespace nvhttp
