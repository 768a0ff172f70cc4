# Gamepads: a client's controller packets become virtual gamepads in the engine's slots
# (input_gamepad.cpp, linked both ways with engine_input), the virtual gamepads and their
# feedback over the device library (platform/macos/gamepad.cpp), and the raw HID gamepad
# personality (gamepad_hid.cpp). The broker client itself is part of the device library.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_gamepad
  SOURCES
    ${_src}/input_gamepad.cpp
    ${_src}/platform/macos/gamepad.cpp
    ${_src}/gamepad_hid.cpp
  LIBS engine_input engine_config engine_logging ovk)

if(TF_BUILD_TESTS)
  tf_add_test(test_gamepad
    SOURCES
      ${_src}/tests/fake_gamepad_broker.cpp
      ${_src}/tests/test_gamepad_broker.cpp
      ${_src}/tests/test_gamepad_platform.cpp
      ${_src}/tests/test_gamepad_input.cpp
      ${_src}/tests/test_gamepad_hid.cpp
    LIBS engine_gamepad engine_input)
endif()
