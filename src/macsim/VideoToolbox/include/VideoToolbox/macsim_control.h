#pragma once
// Test controls of the VideoToolbox stand-in: what the machine's encoder offers, and
// scripted misbehaviour of the next frames' outputs, so that code written against the
// framework can be tried on the cases a real encoder produces only now and then.

#include <initializer_list>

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

// Back to the defaults: low latency available, no script.
void reset();

} // namespace macsim::vt
