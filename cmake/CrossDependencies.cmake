# Third-party libraries for the Windows cross build, from the folder that
# tools/cross/fetch-sources.sh prepared (KV3_CROSS_DEPS_DIR). Only the libraries' own
# folders are put on the include path, never /usr/include.
set(deps ${KV3_CROSS_DEPS_DIR})
if(NOT EXISTS ${deps}/.complete OR NOT EXISTS ${deps}/boost/include/boost/beast.hpp
   OR NOT EXISTS ${deps}/qrcodegen/cpp/qrcodegen.cpp)
  message(FATAL_ERROR "Run tools/cross/fetch-sources.sh ${deps} first")
endif()

# Boost's header-only parts (Asio, Beast, System), copied from Debian's package.
add_library(kv3::boost INTERFACE IMPORTED)
target_include_directories(kv3::boost INTERFACE ${deps}/boost/include)
# Asio takes POSIX threads when <pthread.h> came before it (mingw-w64's standard library
# includes it for <thread> and <mutex>) and Windows threads otherwise: files that chose
# differently shared an io_context whose timer thread one made as the one kind and another
# joined and closed as the other, closing whatever handle lay at that place (the link's
# completion port, say) and waiting for ever. Every file makes the same choice.
target_compile_definitions(kv3::boost INTERFACE BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC BOOST_ALL_NO_LIB _WIN32_WINNT=0x0A00
  BOOST_ASIO_HAS_PTHREADS=1)
target_link_libraries(kv3::boost INTERFACE Threads::Threads ws2_32 mswsock)

add_library(kv3::json INTERFACE IMPORTED)
target_include_directories(kv3::json INTERFACE ${deps}/json/include)

set(PUGIXML_NO_XXE ON CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${deps}/pugixml ${CMAKE_BINARY_DIR}/_deps/pugixml EXCLUDE_FROM_ALL)
add_library(kv3::pugixml INTERFACE IMPORTED)
target_link_libraries(kv3::pugixml INTERFACE pugixml-static)

# qrcodegen (the address window's QR code), compiled from Debian's source package.
if(KV3_BUILD_GUI)
  add_library(kv3_qrcodegen STATIC EXCLUDE_FROM_ALL ${deps}/qrcodegen/cpp/qrcodegen.cpp)
  target_include_directories(kv3_qrcodegen SYSTEM PUBLIC ${deps}/qrcodegen/include)
  add_library(kv3::qrcodegen ALIAS kv3_qrcodegen)
endif()

# Test executables run under wine: list their tests when ctest runs, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest from Debian's source package (/usr/src/googletest).
if(KV3_BUILD_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  # googletest 1.12 defines the GTest:: aliases itself.
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
endif()
