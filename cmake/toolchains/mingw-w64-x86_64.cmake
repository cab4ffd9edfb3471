# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads flavour), against the
# Qt for Windows that tools/cross/build-qt-mingw.sh builds into a cache outside the tree
# (KV3_QT_MINGW, by default ~/.cache/kv3/qt-6.4.2-mingw). Qt's own toolchain file sets the
# compilers (it loads the mingw-w64 toolchain Qt was built with) and finds Qt's packages; the
# host's moc, rcc and uic do the code generation. Programs and tests run under wine.
if(NOT "$ENV{KV3_QT_MINGW}" STREQUAL "")
  set(kv3_qt_mingw "$ENV{KV3_QT_MINGW}")
else()
  set(kv3_qt_mingw "$ENV{HOME}/.cache/kv3/qt-6.4.2-mingw")
endif()
if(NOT EXISTS "${kv3_qt_mingw}/kv3-qt-stamp.txt")
  message(FATAL_ERROR "No complete Qt for Windows in ${kv3_qt_mingw}: "
    "run tools/cross/build-qt-mingw.sh first (or point KV3_QT_MINGW at one)")
endif()

set(QT_HOST_PATH /usr CACHE PATH "Host Qt (code generators)")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake packages")
include("${kv3_qt_mingw}/lib/cmake/Qt6/qt.toolchain.cmake")

# wine, with a second start for the rare start that wine ends before the program ran.
get_filename_component(kv3_wine_run "${CMAKE_CURRENT_LIST_DIR}/../../tools/cross/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${kv3_wine_run}")
