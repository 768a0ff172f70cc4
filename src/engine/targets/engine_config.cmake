# The configuration records, file and command line, with the small word and profile helpers
# they take from the input, virtual input and display modules.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_config
  SOURCES
    ${_src}/config.cpp
    ${_src}/config_format.cpp
    ${_src}/config_options.cpp
    ${_src}/config_parse.cpp
    ${_src}/config_readers.cpp
    ${_src}/kbm_gamepad.cpp
    ${_src}/platform/macos/host_name.cpp
    ${_src}/platform/macos/input.cpp
  LIBS engine_util engine_platform engine_logging engine_display_words nlohmann_json::nlohmann_json)

# The engine's assets sit beside the bundle's executable folder, where the engine looks for
# them relative to its working folder (the executable's).
file(GLOB _tf_engine_assets LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/*)
set(_tf_asset_outputs)
foreach(_asset IN LISTS _tf_engine_assets)
  get_filename_component(_name ${_asset} NAME)
  set(_out ${TF_BUNDLE_DIR}/Resources/assets/${_name})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_asset} ${_out}
    DEPENDS ${_asset}
    COMMENT "Copying engine asset ${_name}")
  list(APPEND _tf_asset_outputs ${_out})
endforeach()
add_custom_target(engine_assets ALL DEPENDS ${_tf_asset_outputs})
add_dependencies(engine_config engine_assets)

tf_add_test(test_engine_config
  SOURCES
    ${_src}/tests/test_config_format.cpp
    ${_src}/tests/test_config_options.cpp
    ${_src}/tests/test_config_parse.cpp
    ${_src}/tests/test_config_helpers.cpp
    ${_src}/tests/test_config_main.cpp
  LIBS engine_config)
if(TF_BUILD_TESTS)
  target_compile_definitions(test_engine_config PRIVATE
    TF_ENGINE_ASSETS_SRC="${CMAKE_CURRENT_SOURCE_DIR}/assets")
endif()
