# Every dependency is a Debian 12 package installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS log log_setup thread filesystem)
include(boost_impl)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json REQUIRED)
# nlohmann::json's members, parser and serializer are compiled once, in tf_json_instances, and
# declared as instantiated there to every target that links the package (cmake/json/): they
# were otherwise compiled again in each unit that reads or writes JSON.
# The fuzzing configuration, whose codecs parse little JSON, keeps it inline (cheaper there).
if(NOT TF_FUZZ)
  add_library(tf_json_instances STATIC ${CMAKE_SOURCE_DIR}/cmake/json/json_instances.cpp)
  target_include_directories(tf_json_instances SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/cmake/json)
  set_target_properties(tf_json_instances PROPERTIES UNITY_BUILD OFF)
  get_target_property(_tf_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/cmake/json;${_tf_json_includes}")
  set_property(TARGET nlohmann_json::nlohmann_json APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    tf_json_instances)
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET GLOBAL libavutil)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET GLOBAL libswscale)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET GLOBAL opus)
pkg_check_modules(DNSSD REQUIRED IMPORTED_TARGET GLOBAL avahi-compat-libdns_sd)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET GLOBAL miniupnpc)
find_package(CURL REQUIRED)
find_package(X11 REQUIRED)
if(TF_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TF_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
