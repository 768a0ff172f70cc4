// nlohmann-json as Debian installs it, and the one specialisation the project's code uses
// (nlohmann::json) declared as instantiated elsewhere: json_instances.cpp compiles its members,
// its parser, serializer and containers once. Without this every translation unit that parses
// or writes JSON compiled them again, a seventh of the whole build's code. Any target linking
// nlohmann_json::nlohmann_json finds this file before the package's and links the instances.
#pragma once

#include_next <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#ifdef TF_JSON_INSTANCES
#define TF_JSON_INSTANCE template
#else
#define TF_JSON_INSTANCE extern template
#endif

namespace tf_json_instances {
using json = nlohmann::json;
using string_input = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using pointer_input = nlohmann::detail::iterator_input_adapter<const char *>;
}  // namespace tf_json_instances

TF_JSON_INSTANCE class nlohmann::basic_json<>;
TF_JSON_INSTANCE class std::vector<nlohmann::json>;
TF_JSON_INSTANCE class std::map<std::string, nlohmann::json, std::less<>>;
TF_JSON_INSTANCE class nlohmann::detail::iter_impl<const nlohmann::json>;
TF_JSON_INSTANCE class nlohmann::detail::json_ref<nlohmann::json>;
TF_JSON_INSTANCE class nlohmann::byte_container_with_subtype<std::vector<std::uint8_t>>;
TF_JSON_INSTANCE class nlohmann::detail::serializer<nlohmann::json>;
TF_JSON_INSTANCE class nlohmann::detail::output_string_adapter<char, std::string>;
TF_JSON_INSTANCE class nlohmann::detail::lexer<nlohmann::json, tf_json_instances::string_input>;
TF_JSON_INSTANCE class nlohmann::detail::lexer<nlohmann::json, tf_json_instances::pointer_input>;
TF_JSON_INSTANCE class nlohmann::detail::parser<nlohmann::json, tf_json_instances::string_input>;
TF_JSON_INSTANCE class nlohmann::detail::parser<nlohmann::json, tf_json_instances::pointer_input>;
TF_JSON_INSTANCE class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
TF_JSON_INSTANCE class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;

#undef TF_JSON_INSTANCE
