#pragma once
// Test controls of the VideoToolbox stand-in: what the machine's encoder offers, and
// scripted misbehaviour of the next frames' outputs, so that code written against the
// framework can be tried on the cases a real encoder produces only now and then.

#include <CoreMedia/CoreMedia.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace macsim::vt {

// Whether sessions with low-latency rate control can be created (default: yes).
void set_low_latency_available(bool available);

enum class output_e {
  normal,
  drop,        // the callback reports success without a sample (the frame was dropped)
  fail,        // the callback reports an encoder malfunction
  truncate,    // the sample's last NAL unit claims more bytes than the sample holds
  withhold,    // the callback never comes for this frame
  wrong_index, // the output arrives under the next frame's reference
  fragmented,  // the sample's data is split over two memory blocks
};

// Applies to the next frames submitted to any session, one entry per frame, in order.
void script_outputs(std::initializer_list<output_e> outputs);

enum class decode_e {
  normal,
  fail_submit,   // VTDecompressionSessionDecodeFrame returns the status
  fail_callback, // the callback reports the status without an image
  drop,          // the callback reports a dropped frame (status 0, no image)
  no_image,      // the callback reports status 0 without image or dropped flag
  withhold,      // the callback does not run
};
struct decode_fault_t {
  decode_e kind = decode_e::normal;
  OSStatus status = 0;
};
// Applies to the next frames submitted to any decompression session, one entry per frame.
void script_decodes(std::initializer_list<decode_fault_t> faults);
// Whether the machine has a hardware decoder for the codec (default: yes for avc1, hvc1
// and av01); without one, sessions that require hardware fail and others decode in software.
void set_hardware_decoder(CMVideoCodecType codec, bool present);
// Sessions deliver this pixel format whatever they were asked for (0: as asked).
void force_output_format(std::uint32_t fourcc);

// Every decompression session creation first waits this long, as a hung hardware decoder
// would (default: none). Without a value set here, a whole number of milliseconds in the
// environment variable below applies, so a program under test can be held the same way.
void set_decoder_session_stall(std::chrono::milliseconds stall);
inline constexpr const char* decoder_stall_variable = "TALLOWFEN_MACSIM_VT_DECODER_STALL_MS";

// The cores the encoder finds free on the machine when it opens, as a quiet or a busy host
// would leave them (default, or empty: read from the processors' load).
void set_free_cores(std::optional<double> cores);

// How many encoders the compression sessions have opened since the last reset: a session
// opens one when prepared and another only when a frame or a change asks for a new one.
int encoder_opens();

// Back to the defaults: low latency available, hardware decoders present, no scripts, no
// stall set here, free cores read from the load, the count of encoder opens at zero.
void reset();

} // namespace macsim::vt
