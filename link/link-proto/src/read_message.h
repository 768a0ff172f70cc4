#pragma once
// The boundary of every message reader: the document is read, then handed to the type's own
// reading; a fault of either comes back as the error value, never as an exception.

#include "json_document.h"
#include "json_fields.h"
#include "link_proto/messages.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace link_proto::json {

template <typename T, typename F> read_result_t<T> read_message(std::string_view text, F&& read)
{
  try {
    auto doc = read_document(text);
    if (auto* error = std::get_if<std::string>(&doc)) {
      return {read_error_t{std::move(*error)}};
    }
    return {std::forward<F>(read)(std::get<document_t>(doc))};
  } catch (const read_fault_t& fault) {
    return {read_error_t{fault.text}};
  } catch (const std::exception& fault) {
    return {read_error_t{fault.what()}};
  }
}

} // namespace link_proto::json
