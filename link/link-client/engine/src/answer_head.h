#pragma once
// The answer head sent back on the stream: the engine's status and headers without the
// hop-by-hop ones, which belong to the engine connection alone.

#include "link_proto/frame.h"

#include <boost/beast/http/fields.hpp>
#include <cstdint>

namespace link_client::engine {

// Names in lower case, in the order of the answer's fields (values of one name together).
link_proto::mux::header_list_t answer_headers(std::uint16_t status, const boost::beast::http::fields& fields);

} // namespace link_client::engine
