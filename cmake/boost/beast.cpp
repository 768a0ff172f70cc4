// Boost.Beast's own functions (HTTP parser and fields, WebSocket framing, deflate), compiled
// once rather than in every unit that includes Beast.
#include <boost/beast/src.hpp>
