#pragma once
// JSON text forms of the library's records, for log lines and for the persisted state.
// toJson never throws for bad values: it reports failure through `success` and returns
// the reason as its text. fromJson never throws: it returns false, leaves the value as it
// was and reports the reason through `error`.

#include "libdisplaydevice/mac_state_types.h"
#include "libdisplaydevice/types.h"

#include <optional>
#include <string>

namespace display_device {

// The one-line form.
inline const std::optional<unsigned int> JSON_COMPACT{std::nullopt};

#define DD_JSON_DECLARE_CONVERTER(Type)                                                            \
  [[nodiscard]] std::string toJson(const Type& obj,                                                \
                                   const std::optional<unsigned int>& indent = JSON_COMPACT,       \
                                   bool* success = nullptr);                                       \
  [[nodiscard]] bool fromJson(const std::string& string, Type& obj, std::string* error = nullptr);

DD_JSON_DECLARE_CONVERTER(EdidData)
DD_JSON_DECLARE_CONVERTER(EnumeratedDevice)
DD_JSON_DECLARE_CONVERTER(EnumeratedDeviceList)
DD_JSON_DECLARE_CONVERTER(SingleDisplayConfiguration)
DD_JSON_DECLARE_CONVERTER(DeviceIdSet)
DD_JSON_DECLARE_CONVERTER(std::string)
DD_JSON_DECLARE_CONVERTER(bool)
DD_JSON_DECLARE_CONVERTER(DisplayTopology)
DD_JSON_DECLARE_CONVERTER(DeviceDisplayModeMap)
DD_JSON_DECLARE_CONVERTER(HdrStateMap)
DD_JSON_DECLARE_CONVERTER(MacSingleDisplayConfigState)

#undef DD_JSON_DECLARE_CONVERTER

} // namespace display_device
