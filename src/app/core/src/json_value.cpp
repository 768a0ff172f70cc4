#include "core/json_value.h"

#include <nlohmann/json.hpp>

namespace core::json {
namespace {

// Builds the value tree from the parser's events.
class builder_t final : public nlohmann::json_sax<nlohmann::json> {
public:
  Value root;
  std::string error;

  bool null() override { return put(Value{nullptr}); }
  bool boolean(bool value) override { return put(Value{value}); }
  bool number_integer(number_integer_t value) override {
    return value < 0 ? put(Value{static_cast<std::int64_t>(value)})
                     : put(Value{static_cast<std::uint64_t>(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return put(Value{static_cast<std::uint64_t>(value)});
  }
  bool number_float(number_float_t value, const string_t&) override { return put(Value{value}); }
  bool string(string_t& value) override { return put(Value{std::move(value)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    auto object = std::make_shared<Object>();
    auto* raw = object.get();
    if (!put(Value{std::move(object)})) {
      return false;
    }
    m_stack.push_back({nullptr, raw});
    return true;
  }
  bool key(string_t& value) override {
    m_key = std::move(value);
    return true;
  }
  bool end_object() override {
    m_stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    auto array = std::make_shared<Array>();
    auto* raw = array.get();
    if (!put(Value{std::move(array)})) {
      return false;
    }
    m_stack.push_back({raw, nullptr});
    return true;
  }
  bool end_array() override {
    m_stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

private:
  struct frame_t {
    Array* array;
    Object* object;
  };

  bool put(Value value) {
    if (m_stack.empty()) {
      root = std::move(value);
    } else if (m_stack.back().array != nullptr) {
      m_stack.back().array->push_back(std::move(value));
    } else {
      m_stack.back().object->emplace_back(std::move(m_key), std::move(value));
    }
    return true;
  }

  std::vector<frame_t> m_stack;
  std::string m_key;
};

} // namespace

const Array* Value::array() const {
  const auto* held = std::get_if<std::shared_ptr<Array>>(&data);
  return held != nullptr ? held->get() : nullptr;
}

const Object* Value::object() const {
  const auto* held = std::get_if<std::shared_ptr<Object>>(&data);
  return held != nullptr ? held->get() : nullptr;
}

std::optional<std::uint64_t> Value::unsigned_number(std::uint64_t max) const {
  if (const auto* value = std::get_if<std::uint64_t>(&data); value != nullptr && *value <= max) {
    return *value;
  }
  return std::nullopt;
}

std::optional<Value> parse(std::string_view text, std::string* error) {
  builder_t builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& ex) {
    builder.error = ex.what();
  }
  if (!ok) {
    if (error != nullptr) {
      *error = builder.error.empty() ? "invalid JSON" : builder.error;
    }
    return std::nullopt;
  }
  return std::move(builder.root);
}

const Value* find_once(const Object& object, std::string_view name, bool& duplicate) {
  const Value* found = nullptr;
  for (const auto& [key, value] : object) {
    if (key == name) {
      if (found != nullptr) {
        duplicate = true;
      }
      found = &value;
    }
  }
  return found;
}

std::string quote(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        out += "\\u00";
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0x0f];
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

} // namespace core::json
