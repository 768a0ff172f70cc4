tf_engine_library(engine_platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/macos/misc.cpp
  LIBS engine_logging macsim_CoreGraphics macsim_Foundation macsim_LaunchServices macsim_pthread
       Boost::filesystem ${CMAKE_DL_LIBS})
tf_add_test(test_platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/tests/test_platform.cpp
  LIBS engine_platform)
