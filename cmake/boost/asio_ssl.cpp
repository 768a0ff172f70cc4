// Boost.Asio's TLS functions, in a unit of their own so that a program without TLS does not
// link OpenSSL for them.
#include <boost/asio/ssl/impl/src.hpp>
