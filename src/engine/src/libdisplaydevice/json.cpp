// JSON forms of the records. Every overload forwards to one generic body; a type only
// needs its to_json/from_json pair, found by argument-dependent lookup.

#include "libdisplaydevice/json.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <tuple>
#include <type_traits>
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

// Whether a JSON number fits an integer member: the library's own conversion casts whatever it
// holds, so a negative or too large number would wrap, and a fraction beyond the type's range is
// undefined. A fraction inside it is cut toward zero, as before.
template <typename T> bool fitsInteger(const json& value) {
  if (value.is_number_unsigned()) {
    return std::in_range<T>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return std::in_range<T>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    return std::isfinite(number) &&
           number > static_cast<double>(std::numeric_limits<T>::min()) - 1.0 &&
           number < static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  }
  return true; // not a number: the conversion below says so
}

// Numbers only: the library's own conversion would also take a bool.
template <typename T> void readNumber(const json& j, const char* key, T& out) {
  const json& value = j.at(key);
  if constexpr (std::is_integral_v<T>) {
    if (!fitsInteger<T>(value)) {
      throw std::out_of_range(std::string{"'"} + key + "' is out of range: " + value.dump());
    }
  }
  nlohmann::detail::get_arithmetic_value(value, out);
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

// A record whose JSON form is an object with one key per member, named as the member: one
// list of them, given by DD_JSON_RECORD below, serves both directions.
template <typename Record, typename Member> struct Field {
  const char* key;
  Member Record::*member;
};
template <typename Record, typename Member>
constexpr Field<Record, Member> field(const char* key, Member Record::*member) {
  return {key, member};
}
template <typename Record> struct Fields;

// Numbers through readNumber, everything else through its own conversion.
template <typename T> void readField(const json& j, const char* key, T& out) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    readNumber(j, key, out);
  } else {
    j.at(key).get_to(out);
  }
}

template <typename Record> void recordToJson(json& j, const Record& value) {
  j = json::object();
  std::apply([&](const auto&... f) { ((j[f.key] = value.*f.member), ...); }, Fields<Record>::list);
}

// Key by key in the order of the list, so the first missing or bad one is the one reported.
template <typename Record> void recordFromJson(const json& j, Record& value) {
  std::apply([&](const auto&... f) { (readField(j, f.key, value.*f.member), ...); },
             Fields<Record>::list);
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

#define DD_JSON_FIELD(name) detail::field(#name, &Self::name)
#define DD_JSON_RECORD(Type, ...)                                                                  \
  template <> struct detail::Fields<Type> {                                                        \
    using Self = Type;                                                                             \
    static constexpr auto list = std::make_tuple(__VA_ARGS__);                                     \
  };                                                                                               \
  void to_json(json& j, const Type& value) {                                                       \
    detail::recordToJson(j, value);                                                                \
  }                                                                                                \
  void from_json(const json& j, Type& value) {                                                     \
    detail::recordFromJson(j, value);                                                              \
  }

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

DD_JSON_RECORD(Resolution, DD_JSON_FIELD(width), DD_JSON_FIELD(height))
DD_JSON_RECORD(Rational, DD_JSON_FIELD(numerator), DD_JSON_FIELD(denominator))
DD_JSON_RECORD(Point, DD_JSON_FIELD(x), DD_JSON_FIELD(y))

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

DD_JSON_RECORD(EdidData, DD_JSON_FIELD(manufacturer_id), DD_JSON_FIELD(product_code),
               DD_JSON_FIELD(serial_number))
DD_JSON_RECORD(EnumeratedDevice::Info, DD_JSON_FIELD(resolution), DD_JSON_FIELD(resolution_scale),
               DD_JSON_FIELD(refresh_rate), DD_JSON_FIELD(primary), DD_JSON_FIELD(origin_point),
               DD_JSON_FIELD(hdr_state))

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

DD_JSON_RECORD(SingleDisplayConfiguration, DD_JSON_FIELD(device_id), DD_JSON_FIELD(device_prep),
               DD_JSON_FIELD(resolution), DD_JSON_FIELD(refresh_rate), DD_JSON_FIELD(hdr_state))
DD_JSON_RECORD(MacDisplayMode, DD_JSON_FIELD(resolution), DD_JSON_FIELD(refresh_rate))
DD_JSON_RECORD(MacSingleDisplayConfigState::Initial, DD_JSON_FIELD(topology),
               DD_JSON_FIELD(primary_devices))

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

DD_JSON_RECORD(MacSingleDisplayConfigState::Modified, DD_JSON_FIELD(topology),
               DD_JSON_FIELD(original_modes), DD_JSON_FIELD(original_hdr_states),
               DD_JSON_FIELD(original_primary_device))
DD_JSON_RECORD(MacSingleDisplayConfigState, DD_JSON_FIELD(initial), DD_JSON_FIELD(modified))

#undef DD_JSON_RECORD
#undef DD_JSON_FIELD

namespace {
// Runs a conversion: the reason it failed, or nothing when it succeeded.
template <typename F> std::optional<std::string> failureOf(F&& convert) {
  try {
    convert();
    return std::nullopt;
  } catch (const json::exception& error) {
    return error.what();
  } catch (const std::out_of_range& error) {
    return error.what();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

template <typename T>
std::string toJsonHelper(const T& obj, const std::optional<unsigned int>& indent, bool* success) {
  if (success != nullptr) {
    *success = true;
  }
  std::string text;
  const auto failure = failureOf([&] {
    text = json(obj).dump(indent ? static_cast<int>(*indent) : -1, ' ', false,
                          json::error_handler_t::strict);
  });
  if (failure && success != nullptr) {
    *success = false;
  }
  return failure ? *failure : text;
}

template <typename T> bool fromJsonHelper(const std::string& string, T& obj, std::string* error) {
  if (error != nullptr) {
    error->clear();
  }
  T parsed{};
  const auto failure = failureOf([&] { json::parse(string, nullptr, true, false).get_to(parsed); });
  if (failure) {
    if (error != nullptr) {
      *error = *failure;
    }
    return false;
  }
  obj = std::move(parsed);
  return true;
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
