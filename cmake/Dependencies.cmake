# Third-party libraries, as Debian packages them. A cross build can point these
# imported targets elsewhere before this file runs (see the *_FOUND guards).

# standalone Asio: header only.
if(NOT TARGET kv3::asio)
  find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  add_library(kv3::asio INTERFACE IMPORTED)
  target_include_directories(kv3::asio INTERFACE ${ASIO_INCLUDE_DIR})
  target_compile_definitions(kv3::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(kv3::asio INTERFACE Threads::Threads)
endif()

# nlohmann-json: header only.
if(NOT TARGET kv3::json)
  find_package(nlohmann_json 3 QUIET)
  add_library(kv3::json INTERFACE IMPORTED)
  if(nlohmann_json_FOUND)
    target_link_libraries(kv3::json INTERFACE nlohmann_json::nlohmann_json)
  else()
    find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
    target_include_directories(kv3::json INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})
  endif()
endif()

# pugixml.
if(NOT TARGET kv3::pugixml)
  find_package(pugixml REQUIRED)
  add_library(kv3::pugixml INTERFACE IMPORTED)
  target_link_libraries(kv3::pugixml INTERFACE pugixml::pugixml)
endif()

# cpp-httplib: Debian ships it as a compiled library; its pkg-config flags carry the
# defines it was built with, and the structs only match when we use the same ones.
if(NOT TARGET kv3::httplib)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(kv3::httplib INTERFACE IMPORTED)
  target_link_libraries(kv3::httplib INTERFACE PkgConfig::CPPHTTPLIB Threads::Threads)
endif()
