# Displays: the display configured around each stream and restored afterwards, and
# virtual displays.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

# The option words alone, so that the configuration reader can use them without pulling
# in the display service (which itself reads the configuration).
tf_engine_library(engine_display_words
  SOURCES ${_src}/virtual_display_words.cpp
  LIBS nlohmann_json::nlohmann_json)

# engine_host holds the audio module the service asks about the audio sink.
tf_engine_library(engine_display
  SOURCES
    ${_src}/display_device.cpp
    ${_src}/display_device_audio.cpp
    ${_src}/display_device_request.cpp
    ${_src}/display_device_virtual.cpp
    ${_src}/virtual_display.cpp
    ${_src}/virtual_display_decision.cpp
    ${_src}/virtual_display_identity.cpp
    ${_src}/virtual_display_state.cpp
    ${_src}/virtual_display_status.cpp
  LIBS engine_display_words engine_config engine_crypto engine_logging engine_platform
       engine_host libdisplaydevice nlohmann_json::nlohmann_json Threads::Threads)

tf_add_test(test_engine_display
  SOURCES
    ${_src}/tests/test_virtual_display_identity.cpp
    ${_src}/tests/test_virtual_display_decision.cpp
    ${_src}/tests/test_virtual_display_manager.cpp
    ${_src}/tests/test_display_device_request.cpp
    ${_src}/tests/test_display_device_service.cpp
  LIBS engine_display macsim_QuartzDisplayServices)
