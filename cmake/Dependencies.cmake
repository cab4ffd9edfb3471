# Third-party libraries, as Debian packages them. A cross build can point these
# imported targets elsewhere before this file runs (see the *_FOUND guards).

# Boost's header-only parts: Asio (the Expedition link and the watch API's server), Beast
# (HTTP) and System (error codes). No deprecated Asio names, so the current Boost (vcpkg)
# compiles the same code.
if(NOT TARGET kv3::boost)
  find_package(Boost 1.81 CONFIG QUIET)
  add_library(kv3::boost INTERFACE IMPORTED)
  if(TARGET Boost::headers)
    target_link_libraries(kv3::boost INTERFACE Boost::headers)
  else()
    find_path(BOOST_INCLUDE_DIR boost/beast.hpp REQUIRED)
    target_include_directories(kv3::boost INTERFACE ${BOOST_INCLUDE_DIR})
  endif()
  if(WIN32)
    target_compile_definitions(kv3::boost INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(kv3::boost INTERFACE ws2_32 mswsock)
  endif()
  if(MINGW)
    # As in the cross build: one thread kind for Asio in every file, whatever its includes.
    target_compile_definitions(kv3::boost INTERFACE BOOST_ASIO_HAS_PTHREADS=1)
  endif()
  if(MSVC)
    # Beast's templates give more sections than an object file holds by default.
    target_compile_options(kv3::boost INTERFACE /bigobj)
  endif()
  # Asio picks aligned_alloc or new by what was included before it; fixing the choice keeps
  # every file on the same allocator whatever its include order.
  target_compile_definitions(kv3::boost INTERFACE BOOST_ASIO_NO_DEPRECATED
    BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC BOOST_ALL_NO_LIB)
  target_link_libraries(kv3::boost INTERFACE Threads::Threads)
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

# qrcodegen (C++), for the QR code of the address window: Debian's libqrcodegencpp-dev.
if(KV3_BUILD_GUI AND NOT TARGET kv3::qrcodegen)
  add_library(kv3::qrcodegen INTERFACE IMPORTED)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KV3_QRCODEGEN QUIET IMPORTED_TARGET qrcodegencpp)
  endif()
  if(TARGET PkgConfig::KV3_QRCODEGEN)
    target_link_libraries(kv3::qrcodegen INTERFACE PkgConfig::KV3_QRCODEGEN)
  else()
    # vcpkg (nayuki-qr-code-generator) and other layouts.
    find_path(QRCODEGEN_INCLUDE_DIR qrcodegen/qrcodegen.hpp REQUIRED)
    find_library(QRCODEGEN_LIBRARY NAMES qrcodegencpp qrcodegen-cpp nayuki-qr-code-generator
      REQUIRED)
    target_include_directories(kv3::qrcodegen INTERFACE ${QRCODEGEN_INCLUDE_DIR})
    target_link_libraries(kv3::qrcodegen INTERFACE ${QRCODEGEN_LIBRARY})
  endif()
endif()
