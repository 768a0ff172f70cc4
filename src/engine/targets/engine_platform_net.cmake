# The platform layer's network services: datagrams from a chosen source address, QoS marks,
# socket address conversions and interface addresses.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_platform_net
  SOURCES
    ${_src}/platform/macos/net_send.cpp
    ${_src}/platform/macos/net_addresses.cpp
  LIBS engine_logging Boost::headers)

tf_add_test(test_network_platform
  SOURCES ${_src}/tests/test_network_platform.cpp
  LIBS engine_platform_net)
