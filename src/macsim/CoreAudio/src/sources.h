#pragma once
// The system object and the input devices made from the PulseAudio server's sources, for the
// hardware layer's property calls. Every call asks the server afresh, so a source's arrival,
// departure or unplugged port shows at once.

#include "CoreAudio/CoreAudio.h"

#include <optional>
#include <string>

namespace macsim::coreaudio {

// Handles the system object and source devices; nothing for any other object, which the
// caller looks up among its own.
std::optional<OSStatus> source_property_size(AudioObjectID object,
                                             const AudioObjectPropertyAddress& address,
                                             UInt32* out_size);
std::optional<OSStatus> source_property_data(AudioObjectID object,
                                             const AudioObjectPropertyAddress& address,
                                             UInt32* io_size, void* out_data);

// The present, non-monitor source whose UID (server name) this is; nothing when none is.
std::optional<std::string> source_for_uid(const std::string& uid);

} // namespace macsim::coreaudio
