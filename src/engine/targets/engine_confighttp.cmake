# The local administration API: the HTTPS server with its routes, authentication and CSRF
# protection, the web interface files, the desktop app's token and its presence lease.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_webrtc_transport
  SOURCES ${_src}/webrtc_transport_ws.cpp
  LIBS OpenSSL::Crypto)

# The lease itself: every hosting path asks it, so it depends on nothing of theirs.
tf_engine_library(engine_app_auth
  SOURCES ${_src}/app_token.cpp
  LIBS engine_crypto engine_platform engine_logging engine_util OpenSSL::Crypto)

tf_engine_library(engine_app_lease
  SOURCES
    ${_src}/app_lease.cpp
    ${_src}/app_lease_check.cpp
  LIBS engine_app_auth Threads::Threads)

tf_engine_library(engine_confighttp
  SOURCES
    ${_src}/app_lease_end.cpp
    ${_src}/app_lease_ws.cpp
    ${_src}/cloud_ticket_placeholder.cpp
    ${_src}/confighttp_app_info.cpp
    ${_src}/confighttp_auth.cpp
    ${_src}/confighttp_csrf.cpp
    ${_src}/confighttp_pages.cpp
    ${_src}/confighttp_reply.cpp
    ${_src}/confighttp_server.cpp
    ${_src}/confighttp_apps.cpp
    ${_src}/confighttp_browse.cpp
    ${_src}/confighttp_clients.cpp
    ${_src}/confighttp_config.cpp
    ${_src}/confighttp_covers.cpp
    ${_src}/confighttp_logs.cpp
    ${_src}/confighttp_maintenance.cpp
    ${_src}/confighttp_pairing.cpp
    ${_src}/confighttp_permissions.cpp
    ${_src}/confighttp_vinput.cpp
  LIBS engine_process engine_display engine_host ovk CURL::libcurl engine_app_lease engine_app_auth engine_webrtc_transport engine_http_server engine_uuid
       engine_httpcommon engine_nvhttp engine_stream engine_capture_policy engine_network
       engine_globals engine_config engine_platform engine_logging engine_crypto engine_util
       nlohmann_json::nlohmann_json Boost::boost OpenSSL::Crypto Threads::Threads)
target_include_directories(engine_confighttp PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

# The web interface's files, kept with their folders below Resources/assets/web.
file(GLOB_RECURSE _tf_web_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/web/*)
set(_tf_web_outputs)
foreach(_file IN LISTS _tf_web_files)
  file(RELATIVE_PATH _rel ${CMAKE_CURRENT_SOURCE_DIR}/assets ${_file})
  set(_out ${TF_BUNDLE_DIR}/Resources/assets/${_rel})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_file} ${_out}
    DEPENDS ${_file}
    COMMENT "Copying web interface file ${_rel}")
  list(APPEND _tf_web_outputs ${_out})
endforeach()
add_custom_target(engine_web_assets ALL DEPENDS ${_tf_web_outputs})
add_dependencies(engine_confighttp engine_web_assets)

tf_add_test(test_app_lease
  SOURCES
    ${_src}/tests/test_app_lease.cpp
    ${_src}/tests/test_app_lease_token.cpp
  LIBS engine_app_lease engine_app_auth engine_webrtc_transport engine_logging)

tf_add_test(test_confighttp
  SOURCES
    ${_src}/tests/test_confighttp_auth.cpp
    ${_src}/tests/test_confighttp_replies.cpp
  LIBS engine_confighttp nlohmann_json::nlohmann_json)

tf_add_test(test_confighttp_routes
  SOURCES ${_src}/tests/test_confighttp_routes_admin.cpp
  LIBS engine_confighttp nlohmann_json::nlohmann_json)

tf_add_test(test_confighttp_e2e
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_confighttp_e2e.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/child_process.cpp
  LIBS Threads::Threads)
if(TF_BUILD_TESTS)
  target_compile_definitions(test_confighttp_e2e PRIVATE
    TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
  add_dependencies(test_confighttp_e2e tallowfen-engine)
endif()

tf_add_test(test_confighttp_routes_e2e
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_confighttp_routes_e2e.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/child_process.cpp
  LIBS Threads::Threads CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Boost::boost)
if(TF_BUILD_TESTS)
  # The GameStream pairing client shared with the host service's tests.
  target_include_directories(test_confighttp_routes_e2e PRIVATE ${_src}/tests)
  target_compile_definitions(test_confighttp_routes_e2e PRIVATE
    TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
  add_dependencies(test_confighttp_routes_e2e tallowfen-engine)
endif()
