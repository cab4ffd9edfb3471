# Third-party libraries, as Debian packages them. A cross build can point these
# imported targets elsewhere before this file runs (see the *_FOUND guards).

# standalone Asio: header only.
if(NOT TARGET kv3::asio)
  find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  add_library(kv3::asio INTERFACE IMPORTED)
  target_include_directories(kv3::asio INTERFACE ${ASIO_INCLUDE_DIR})
  if(WIN32)
    target_compile_definitions(kv3::asio INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(kv3::asio INTERFACE ws2_32 mswsock)
  endif()
  # Asio picks aligned_alloc or new by what was included before it; fixing the choice keeps
  # every file on the same allocator whatever its include order.
  target_compile_definitions(kv3::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
    ASIO_DISABLE_STD_ALIGNED_ALLOC)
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
# vcpkg (Windows) ships it header-only with a CMake package instead.
if(NOT TARGET kv3::httplib)
  add_library(kv3::httplib INTERFACE IMPORTED)
  find_package(httplib CONFIG QUIET)
  if(httplib_FOUND)
    target_link_libraries(kv3::httplib INTERFACE httplib::httplib)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    target_link_libraries(kv3::httplib INTERFACE PkgConfig::CPPHTTPLIB Threads::Threads)
  endif()
  if(WIN32)
    target_link_libraries(kv3::httplib INTERFACE ws2_32 crypt32)
  endif()
endif()
