#pragma once
// Time limits and sizes of the engine side. Every network step has a limit, so an engine that
// stalls can never hold a stream for ever.

#include <chrono>
#include <cstddef>

namespace link_client::engine {

// TCP connect only.
inline constexpr std::chrono::seconds ENGINE_CONNECT_TIMEOUT{5};
// The TLS handshake on loopback takes milliseconds; this only catches a peer that stops in it.
inline constexpr std::chrono::seconds ENGINE_TLS_TIMEOUT{10};
// From handing the request over until the answer head has arrived.
inline constexpr std::chrono::seconds ENGINE_ANSWER_TIMEOUT{90};
// One write to the engine (a head, one body chunk, one spliced chunk): an engine that takes no
// bytes for as long as it may take to answer is gone.
inline constexpr std::chrono::seconds ENGINE_WRITE_TIMEOUT{90};
// After one spliced direction ended cleanly, how long the other may take to end.
inline constexpr std::chrono::seconds SPLICE_GRACE{30};

inline constexpr std::size_t MAX_FORWARDS = 256;
// Reads of an upgraded connection.
inline constexpr std::size_t READ_CHUNK = 32768;
// What the engine socket is read by at most at once: a flowing body comes off it many TLS records
// per read instead of one.
inline constexpr std::size_t ENGINE_READ_AHEAD = 65536;
// At most this much of an answer body is read before it is sent on: four full Data frames.
inline constexpr std::size_t BODY_PIECE = 131072;
// The HTTP client holds no field of 65534 bytes or more; with the status line and the line ends an
// answer head of this size always fits a Head frame too.
inline constexpr std::size_t ANSWER_HEAD_LIMIT = 65535;
// The longest field name or value the HTTP client holds.
inline constexpr std::size_t MAX_REQUEST_FIELD = 65533;

} // namespace link_client::engine
