tf_engine_library(engine_logging
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/logging.cpp
  LIBS Threads::Threads Boost::log Boost::log_setup Boost::thread PkgConfig::AVUTIL libdisplaydevice)
tf_add_test(test_logging
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/tests/test_logging.cpp
  LIBS engine_logging)
