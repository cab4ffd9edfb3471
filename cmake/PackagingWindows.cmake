# Windows packages of the install tree (cmake/WindowsDeploy.cmake): an NSIS installer and a
# plain zip of the same files. `cpack` makes both; on Linux the installer is built with
# makensis from Debian's nsis package (tools/package-windows.sh).
#
# The installer puts the program in Program Files\Kestrova3 Bridge, adds a Start-menu entry
# (the .exe's own icon) and an uninstaller. The uninstaller removes only the files it
# installed: the configuration folder (ProgramData\Norrow Marine\Kestrova3 Bridge, with
# config.json and the operator's channels.xml) is the program's, made on its first run, and
# stays.

set(CPACK_PACKAGE_NAME "Kestrova3 Bridge")
set(CPACK_PACKAGE_VENDOR "Norrow Marine")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Bridges Expedition TCP/UDP data to the Kestrova2 and 3 app on Apple Watches.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "Kestrova3-Bridge-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kestrova3 Bridge")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Kestrova3 Bridge")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/EULA.txt)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_STRIP_FILES ON)
# One whole program: no choice of parts in the installer (the libraries built from source for
# the cross build bring install components of their own, which install nothing here).
set(CPACK_MONOLITHIC_INSTALL ON)

# Start-menu entry "Kestrova3 Bridge" for KV3_Bridge.exe, which sits at the top of the tree.
set(CPACK_PACKAGE_EXECUTABLES "KV3_Bridge" "Kestrova3 Bridge")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_INSTALLED_ICON_NAME "KV3_Bridge.exe")
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "KV3_Bridge.exe")

# Also the Start-menu folder's name, so it stays the same from version to version.
set(CPACK_NSIS_PACKAGE_NAME "Kestrova3 Bridge")
set(CPACK_NSIS_DISPLAY_NAME "Kestrova3 Bridge")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/assets/icon-192.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/assets/icon-192.ico)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# A 64-bit installer for the 64-bit program: it writes the 64-bit registry and Program Files
# without redirection (and runs where only 64-bit programs run, as wine64 here).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")

include(CPack)
