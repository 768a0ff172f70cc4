# Address policy, the port map and the control channel's transport host.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_network
  SOURCES ${_src}/network.cpp
  LIBS engine_config engine_logging enet Boost::headers)

tf_add_test(test_network
  SOURCES ${_src}/tests/test_network.cpp
  LIBS engine_network enet enet_reference)
