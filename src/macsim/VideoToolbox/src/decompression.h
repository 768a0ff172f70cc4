#pragma once
// What the shared session calls of the VideoToolbox stand-in need of decompression sessions.

#include <VideoToolbox/VideoToolbox.h>

namespace macsim::vt {

bool is_decompression_session(VTSessionRef ref);
OSStatus decompression_set_property(VTSessionRef ref, CFStringRef key, CFTypeRef value);
OSStatus decompression_copy_property(VTSessionRef ref, CFStringRef key, CFTypeRef* value_out);
void reset_decoding();

} // namespace macsim::vt
