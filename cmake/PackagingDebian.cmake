# The Debian package, made by CPack from the install rules of cmake/Install.cmake:
#   tools/package.sh   ->   build-package/kestrova3-bridge_<version>_amd64.deb
# Its dependencies are what dpkg-shlibdeps finds the installed programs linked against.
if(WIN32)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KV3_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Norrow Marine")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KV3_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from Expedition sailing data to the Kestrova watch app")
set(CPACK_PACKAGE_DESCRIPTION
"Kestrova3 Bridge runs on the navigation PC beside Expedition. It reads
Expedition's instrument and race data (comma-separated sentences over TCP or
UDP), keeps the latest value of every channel, formats each for a small screen
and serves the result as JSON over HTTP to the Kestrova2 and 3 app on Apple
Watches, which polls it over the boat's network.

The package holds the operator window KV3_Bridge, with its menu entry, and
kv3_expedition_sim, which plays Expedition for checks at the dock.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV3_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The network announcement goes through the Avahi daemon; without it the bridge still runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Source packages are not made here: the source is the git tree.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
