# How the engine fits into its host: owner watch and restart, permissions, mDNS publishing
# and UPnP port mappings, with the placeholders of the neighbour services they call.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

pkg_check_modules(DNSSD REQUIRED IMPORTED_TARGET avahi-compat-libdns_sd)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)

tf_engine_library(engine_host
  SOURCES
    ${_src}/platform/macos/supervision.cpp
    ${_src}/platform/macos/permissions.cpp
    ${_src}/platform/macos/publish.cpp
    ${_src}/upnp.cpp
    ${_src}/webtransport.cpp
  # engine_entry holds the lifetime requests (stop, saved arguments) and links this library
  # in turn; CMake repeats the pair on the link line.
  LIBS engine_entry engine_audio engine_globals engine_config engine_network engine_logging engine_platform
       macsim_AppKit macsim_AVFoundation macsim_CoreGraphics macsim_Foundation macsim_TCC
       macsim_UserNotifications PkgConfig::DNSSD PkgConfig::MINIUPNPC Threads::Threads)

tf_add_test(test_host_supervision
  SOURCES ${_src}/tests/test_host_supervision.cpp
  LIBS engine_host)

tf_add_test(test_host_permissions
  SOURCES ${_src}/tests/test_host_permissions.cpp
  LIBS engine_host)

tf_add_test(test_upnp_rules
  SOURCES ${_src}/tests/test_upnp_rules.cpp
  LIBS engine_host)

# Real daemons (miniupnpd, avahi-daemon with a private D-Bus) in network namespaces that
# each test makes and removes itself.
tf_add_test(test_host_services
  SOURCES ${_src}/tests/test_host_services.cpp ${_src}/tests/host_services.cpp
  LIBS engine_host
  LABELS services)

# The engine process itself: restart in place and through a supervisor, and the owner watch.
tf_add_test(test_engine_host_e2e
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_engine_host.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/child_process.cpp
  LIBS Threads::Threads)
if(TF_BUILD_TESTS)
  target_compile_definitions(test_engine_host_e2e PRIVATE
    TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
  add_dependencies(test_engine_host_e2e tallowfen-engine)
endif()
