// JSON forms of the records. Every overload forwards to one generic body; a type only
// needs its to_json/from_json pair, found by argument-dependent lookup.

#include "libdisplaydevice/json.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

using json = nlohmann::json;

// Every conversion is declared before any is used, so that the library's detection of
// them does not depend on the order of the definitions below.
namespace display_device {
#define DD_DECLARE_JSON_PAIR(Type)                                                                 \
  void to_json(json& j, const Type& value);                                                        \
  void from_json(const json& j, Type& value);
DD_DECLARE_JSON_PAIR(HdrState)
DD_DECLARE_JSON_PAIR(SingleDisplayConfiguration::DevicePreparation)
DD_DECLARE_JSON_PAIR(Resolution)
DD_DECLARE_JSON_PAIR(Rational)
DD_DECLARE_JSON_PAIR(Point)
DD_DECLARE_JSON_PAIR(EdidData)
DD_DECLARE_JSON_PAIR(EnumeratedDevice::Info)
DD_DECLARE_JSON_PAIR(EnumeratedDevice)
DD_DECLARE_JSON_PAIR(SingleDisplayConfiguration)
DD_DECLARE_JSON_PAIR(MacDisplayMode)
DD_DECLARE_JSON_PAIR(DeviceDisplayModeMap)
DD_DECLARE_JSON_PAIR(HdrStateMap)
DD_DECLARE_JSON_PAIR(MacSingleDisplayConfigState::Initial)
DD_DECLARE_JSON_PAIR(MacSingleDisplayConfigState::Modified)
DD_DECLARE_JSON_PAIR(MacSingleDisplayConfigState)
#undef DD_DECLARE_JSON_PAIR
} // namespace display_device

namespace nlohmann {
// An absent optional is written as null, and null reads back as absent.
template <typename T> struct adl_serializer<std::optional<T>> {
  static void to_json(json& j, const std::optional<T>& value) {
    if (value) {
      j = *value;
    } else {
      j = nullptr;
    }
  }
  static void from_json(const json& j, std::optional<T>& value) {
    if (j.is_null()) {
      value.reset();
    } else {
      value = j.get<T>();
    }
  }
};
} // namespace nlohmann

namespace display_device {

namespace detail {
template <typename T> struct JsonTypeName;
template <> struct JsonTypeName<double> { static constexpr const char* name = "double"; };
template <> struct JsonTypeName<Rational> { static constexpr const char* name = "rational"; };

// Numbers only: the library's own conversion would also take a bool.
template <typename T> void readNumber(const json& j, const char* key, T& out) {
  nlohmann::detail::get_arithmetic_value(j.at(key), out);
}

template <typename Enum> struct EnumTable;
template <> struct EnumTable<HdrState> {
  static constexpr const char* missing = "HdrState is missing enum mapping!";
  static const std::vector<std::pair<HdrState, json>>& get() {
    static const std::vector<std::pair<HdrState, json>> table{
        {HdrState::Disabled, "Disabled"},
        {HdrState::Enabled, "Enabled"},
    };
    return table;
  }
};
template <> struct EnumTable<SingleDisplayConfiguration::DevicePreparation> {
  static constexpr const char* missing =
      "SingleDisplayConfiguration::DevicePreparation is missing enum mapping!";
  static const std::vector<std::pair<SingleDisplayConfiguration::DevicePreparation, json>>& get() {
    using enum SingleDisplayConfiguration::DevicePreparation;
    static const std::vector<std::pair<SingleDisplayConfiguration::DevicePreparation, json>> table{
        {VerifyOnly, "VerifyOnly"},
        {EnsureActive, "EnsureActive"},
        {EnsurePrimary, "EnsurePrimary"},
        {EnsureOnlyDisplay, "EnsureOnlyDisplay"},
    };
    return table;
  }
};

template <typename Enum> void enumToJson(json& j, const Enum& value) {
  for (const auto& [key, text] : EnumTable<Enum>::get()) {
    if (key == value) {
      j = text;
      return;
    }
  }
  throw std::out_of_range(EnumTable<Enum>::missing);
}

// Exact JSON equality, so case matters and a number never matches.
template <typename Enum> void enumFromJson(const json& j, Enum& value) {
  for (const auto& [key, text] : EnumTable<Enum>::get()) {
    if (text == j) {
      value = key;
      return;
    }
  }
  throw std::out_of_range(EnumTable<Enum>::missing);
}

template <typename T>
bool variantFromJson(const json& j, const std::string& type, DoubleOrRational& value) {
  if (type != JsonTypeName<T>::name) {
    return false;
  }
  value = j.at("value").get<T>();
  return true;
}
} // namespace detail

void to_json(json& j, const HdrState& value) {
  detail::enumToJson(j, value);
}
void from_json(const json& j, HdrState& value) {
  detail::enumFromJson(j, value);
}

void to_json(json& j, const SingleDisplayConfiguration::DevicePreparation& value) {
  detail::enumToJson(j, value);
}
void from_json(const json& j, SingleDisplayConfiguration::DevicePreparation& value) {
  detail::enumFromJson(j, value);
}

void to_json(json& j, const Resolution& value) {
  j = json{{"width", value.width}, {"height", value.height}};
}
void from_json(const json& j, Resolution& value) {
  detail::readNumber(j, "width", value.width);
  detail::readNumber(j, "height", value.height);
}

void to_json(json& j, const Rational& value) {
  j = json{{"numerator", value.numerator}, {"denominator", value.denominator}};
}
void from_json(const json& j, Rational& value) {
  detail::readNumber(j, "numerator", value.numerator);
  detail::readNumber(j, "denominator", value.denominator);
}

void to_json(json& j, const Point& value) {
  j = json{{"x", value.x}, {"y", value.y}};
}
void from_json(const json& j, Point& value) {
  detail::readNumber(j, "x", value.x);
  detail::readNumber(j, "y", value.y);
}

} // namespace display_device

namespace nlohmann {
template <> struct adl_serializer<display_device::DoubleOrRational> {
  static void to_json(json& j, const display_device::DoubleOrRational& value) {
    std::visit(
        [&j](const auto& alternative) {
          using T = std::decay_t<decltype(alternative)>;
          j = json{{"type", display_device::detail::JsonTypeName<T>::name}, {"value", alternative}};
        },
        value);
  }
  static void from_json(const json& j, display_device::DoubleOrRational& value) {
    const auto type = j.at("type").get<std::string>();
    if (type == display_device::detail::JsonTypeName<double>::name) {
      double number{};
      display_device::detail::readNumber(j, "value", number);
      value = number;
      return;
    }
    if (!display_device::detail::variantFromJson<display_device::Rational>(j, type, value)) {
      throw std::invalid_argument("Could not parse variant from type " + type + "!");
    }
  }
};
} // namespace nlohmann

namespace display_device {

void to_json(json& j, const EdidData& value) {
  j = json{{"manufacturer_id", value.manufacturer_id},
           {"product_code", value.product_code},
           {"serial_number", value.serial_number}};
}
void from_json(const json& j, EdidData& value) {
  j.at("manufacturer_id").get_to(value.manufacturer_id);
  j.at("product_code").get_to(value.product_code);
  detail::readNumber(j, "serial_number", value.serial_number);
}

void to_json(json& j, const EnumeratedDevice::Info& value) {
  j = json{{"resolution", value.resolution},     {"resolution_scale", value.resolution_scale},
           {"refresh_rate", value.refresh_rate}, {"primary", value.primary},
           {"origin_point", value.origin_point}, {"hdr_state", value.hdr_state}};
}
void from_json(const json& j, EnumeratedDevice::Info& value) {
  j.at("resolution").get_to(value.resolution);
  j.at("resolution_scale").get_to(value.resolution_scale);
  j.at("refresh_rate").get_to(value.refresh_rate);
  j.at("primary").get_to(value.primary);
  j.at("origin_point").get_to(value.origin_point);
  j.at("hdr_state").get_to(value.hdr_state);
}

void to_json(json& j, const EnumeratedDevice& value) {
  j = json{{"device_id", value.device_id},
           {"display_name", value.display_name},
           {"friendly_name", value.friendly_name},
           {"edid", value.edid},
           {"info", value.info},
           {"is_internal", value.is_internal}};
}
void from_json(const json& j, EnumeratedDevice& value) {
  j.at("device_id").get_to(value.device_id);
  j.at("display_name").get_to(value.display_name);
  j.at("friendly_name").get_to(value.friendly_name);
  j.at("edid").get_to(value.edid);
  j.at("info").get_to(value.info);
  // Written by older versions without this key.
  value.is_internal = j.contains("is_internal") ? j.at("is_internal").get<bool>() : false;
}

void to_json(json& j, const SingleDisplayConfiguration& value) {
  j = json{{"device_id", value.device_id},
           {"device_prep", value.device_prep},
           {"resolution", value.resolution},
           {"refresh_rate", value.refresh_rate},
           {"hdr_state", value.hdr_state}};
}
void from_json(const json& j, SingleDisplayConfiguration& value) {
  j.at("device_id").get_to(value.device_id);
  j.at("device_prep").get_to(value.device_prep);
  j.at("resolution").get_to(value.resolution);
  j.at("refresh_rate").get_to(value.refresh_rate);
  j.at("hdr_state").get_to(value.hdr_state);
}

void to_json(json& j, const MacDisplayMode& value) {
  j = json{{"resolution", value.resolution}, {"refresh_rate", value.refresh_rate}};
}
void from_json(const json& j, MacDisplayMode& value) {
  j.at("resolution").get_to(value.resolution);
  j.at("refresh_rate").get_to(value.refresh_rate);
}

void to_json(json& j, const MacSingleDisplayConfigState::Initial& value) {
  j = json{{"topology", value.topology}, {"primary_devices", value.primary_devices}};
}
void from_json(const json& j, MacSingleDisplayConfigState::Initial& value) {
  j.at("topology").get_to(value.topology);
  j.at("primary_devices").get_to(value.primary_devices);
}

// Maps keyed by device id are JSON objects keyed the same way.
template <typename Map> void mapToJson(json& j, const Map& map) {
  j = json::object();
  for (const auto& [device_id, value] : map) {
    j[device_id] = value;
  }
}
template <typename Map> void mapFromJson(const json& j, Map& map) {
  if (!j.is_object()) {
    throw json::type_error::create(302, std::string{"type must be object, but is "} + j.type_name(),
                                   &j);
  }
  map.clear();
  for (const auto& [device_id, value] : j.items()) {
    map.emplace(device_id, value.template get<typename Map::mapped_type>());
  }
}

void to_json(json& j, const DeviceDisplayModeMap& value) {
  mapToJson(j, value);
}
void from_json(const json& j, DeviceDisplayModeMap& value) {
  mapFromJson(j, value);
}
void to_json(json& j, const HdrStateMap& value) {
  mapToJson(j, value);
}
void from_json(const json& j, HdrStateMap& value) {
  mapFromJson(j, value);
}

void to_json(json& j, const MacSingleDisplayConfigState::Modified& value) {
  j = json{{"topology", value.topology},
           {"original_modes", value.original_modes},
           {"original_hdr_states", value.original_hdr_states},
           {"original_primary_device", value.original_primary_device}};
}
void from_json(const json& j, MacSingleDisplayConfigState::Modified& value) {
  j.at("topology").get_to(value.topology);
  j.at("original_modes").get_to(value.original_modes);
  j.at("original_hdr_states").get_to(value.original_hdr_states);
  j.at("original_primary_device").get_to(value.original_primary_device);
}

void to_json(json& j, const MacSingleDisplayConfigState& value) {
  j = json{{"initial", value.initial}, {"modified", value.modified}};
}
void from_json(const json& j, MacSingleDisplayConfigState& value) {
  j.at("initial").get_to(value.initial);
  j.at("modified").get_to(value.modified);
}

namespace {
template <typename T>
std::string toJsonHelper(const T& obj, const std::optional<unsigned int>& indent, bool* success) {
  if (success != nullptr) {
    *success = true;
  }
  try {
    const json j = obj;
    return j.dump(indent ? static_cast<int>(*indent) : -1, ' ', false,
                  json::error_handler_t::strict);
  } catch (const json::exception& error) {
    if (success != nullptr) {
      *success = false;
    }
    return error.what();
  } catch (const std::out_of_range& error) {
    if (success != nullptr) {
      *success = false;
    }
    return error.what();
  } catch (const std::invalid_argument& error) {
    if (success != nullptr) {
      *success = false;
    }
    return error.what();
  }
}

template <typename T> bool fromJsonHelper(const std::string& string, T& obj, std::string* error) {
  if (error != nullptr) {
    error->clear();
  }
  std::string reason;
  try {
    const json j = json::parse(string, nullptr, true, false);
    T parsed{};
    j.get_to(parsed);
    obj = std::move(parsed);
    return true;
  } catch (const json::exception& caught) {
    reason = caught.what();
  } catch (const std::out_of_range& caught) {
    reason = caught.what();
  } catch (const std::invalid_argument& caught) {
    reason = caught.what();
  }
  if (error != nullptr) {
    *error = std::move(reason);
  }
  return false;
}
} // namespace

#define DD_JSON_DEFINE_CONVERTER(Type)                                                             \
  std::string toJson(const Type& obj, const std::optional<unsigned int>& indent, bool* success) {  \
    return toJsonHelper(obj, indent, success);                                                     \
  }                                                                                                \
  bool fromJson(const std::string& string, Type& obj, std::string* error) {                        \
    return fromJsonHelper(string, obj, error);                                                     \
  }

DD_JSON_DEFINE_CONVERTER(EdidData)
DD_JSON_DEFINE_CONVERTER(EnumeratedDevice)
DD_JSON_DEFINE_CONVERTER(EnumeratedDeviceList)
DD_JSON_DEFINE_CONVERTER(SingleDisplayConfiguration)
DD_JSON_DEFINE_CONVERTER(DeviceIdSet)
DD_JSON_DEFINE_CONVERTER(std::string)
DD_JSON_DEFINE_CONVERTER(bool)
DD_JSON_DEFINE_CONVERTER(DisplayTopology)
DD_JSON_DEFINE_CONVERTER(DeviceDisplayModeMap)
DD_JSON_DEFINE_CONVERTER(HdrStateMap)
DD_JSON_DEFINE_CONVERTER(MacSingleDisplayConfigState)

} // namespace display_device
