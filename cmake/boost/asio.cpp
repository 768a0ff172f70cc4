// Boost.Asio's own functions (scheduler, reactor, sockets, errors), compiled once rather than in
// every unit that includes Asio; see cmake/dependencies.cmake.
#include <boost/asio/impl/src.hpp>
