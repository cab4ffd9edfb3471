# Install rules for Linux (and other Unix systems): the programs into bin, their resources
# into share/kestrova3-bridge, where an installed program looks for them (see
# kv3_bridge/core/files/paths.cpp), a desktop menu entry with its icon in the hicolor sizes,
# AppStream data, manual pages and the licence.
#   cmake --install build --prefix /tmp/x   ->   /tmp/x/bin/KV3_Bridge runs from there.
# The Debian package (cmake/PackagingDebian.cmake) is made from the same rules.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)

set(KV3_PACKAGE_NAME kestrova3-bridge)
# The desktop entry's and the AppStream component's name.
set(KV3_APP_ID com.norrowmarine.Kestrova3Bridge)
set(KV3_PACKAGE_MAINTAINER "Norrow Marine <support@norrowmarine.invalid>" CACHE STRING
  "Maintainer of the Linux package (name <address>), written into the package and its changelog")
set(KV3_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/${KV3_PACKAGE_NAME})
set(KV3_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KV3_PACKAGE_NAME})
set(KV3_LINUX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(KV3_LINUX_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging/linux)

# Folders made by the install are 0755 whatever the umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# An installed program finds its resources by this path relative to its own folder; it
# only differs from the built-in "../share/kestrova3-bridge" when bin or share are moved.
file(RELATIVE_PATH kv3_data_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/${KV3_PACKAGE_NAME})
if(TARGET kv3_files AND NOT kv3_data_from_bin STREQUAL "../share/${KV3_PACKAGE_NAME}")
  target_compile_definitions(kv3_files PRIVATE KV3_INSTALLED_DATA_DIR="${kv3_data_from_bin}")
endif()

# The resources by what they are, not by the source folder they sit in: the default channel
# table, the help and the licence at the top of share/kestrova3-bridge, the window icons in
# its assets/ (paths.cpp looks for them there). Each entry: the resource name (as beside
# the built program), then the installed name. Every resource must be listed: a new one
# fails the configure until it has its place.
set(kv3_installed_resources
  "kv3_bridge/channels.xml=channels.xml"
  "Help.txt=Help.txt"
  "EULA.txt=EULA.txt"
  "assets/icon-192.ico=assets/icon-192.ico"
  "assets/icon-512.png=assets/icon-512.png")
get_directory_property(kv3_resource_files DIRECTORY ${PROJECT_SOURCE_DIR}/kv3_bridge
  DEFINITION KV3_RESOURCE_FILES)
if(NOT kv3_resource_files)
  message(FATAL_ERROR "Install.cmake: the resource list KV3_RESOURCE_FILES was not found")
endif()
set(kv3_placed_resources)
foreach(entry IN LISTS kv3_installed_resources)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 res)
  list(GET parts 1 installed_name)
  list(APPEND kv3_placed_resources ${res})
  get_filename_component(installed_dir ${installed_name} DIRECTORY)
  get_filename_component(installed_file ${installed_name} NAME)
  install(FILES ${PROJECT_SOURCE_DIR}/${res} DESTINATION ${KV3_INSTALL_DATADIR}/${installed_dir}
    RENAME ${installed_file})
endforeach()
foreach(res IN LISTS kv3_resource_files)
  if(NOT res IN_LIST kv3_placed_resources)
    message(FATAL_ERROR "Install.cmake: the resource ${res} has no installed name")
  endif()
endforeach()

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n: no name or
# time stamp inside, so the same sources give the same bytes).
set(kv3_gzipped_docs)
function(kv3_configure_gzipped template output)
  configure_file(${KV3_LINUX_PACKAGING_DIR}/${template} ${KV3_LINUX_GENERATED_DIR}/${output} @ONLY)
  add_custom_command(OUTPUT ${KV3_LINUX_GENERATED_DIR}/${output}.gz
    COMMAND gzip -9 -n -f -k ${output}
    WORKING_DIRECTORY ${KV3_LINUX_GENERATED_DIR}
    DEPENDS ${KV3_LINUX_GENERATED_DIR}/${output}
    VERBATIM)
  set(kv3_gzipped_docs ${kv3_gzipped_docs} ${KV3_LINUX_GENERATED_DIR}/${output}.gz PARENT_SCOPE)
endfunction()

# The programs, each with its manual page; the headless service with its systemd unit, which is
# installed disabled: the package enables nothing.
foreach(program IN ITEMS KV3_Bridge kv3_bridged kv3_expedition_sim)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Read-only relocations, resolved at start, as Debian's own packages are linked.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${program} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()
  if(NOT EXISTS ${KV3_LINUX_PACKAGING_DIR}/${program}.1.in)
    message(FATAL_ERROR "${program}: its manual page packaging/linux/${program}.1.in does not exist")
  endif()
  kv3_configure_gzipped(${program}.1.in ${program}.1)
  install(FILES ${KV3_LINUX_GENERATED_DIR}/${program}.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
if(TARGET kv3_bridged)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${KV3_PACKAGE_NAME}.service
    DESTINATION lib/systemd/system)
endif()

# The desktop menu: entry, icon by name in the hicolor theme, AppStream data. The entry
# names the window's desktop file name (main.cpp) and its X11 class.
if(TARGET KV3_Bridge)
  install(FILES ${KV3_LINUX_PACKAGING_DIR}/${KV3_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The AppStream data's newest release is the project's version.
  configure_file(${KV3_LINUX_PACKAGING_DIR}/${KV3_APP_ID}.metainfo.xml.in
    ${KV3_LINUX_GENERATED_DIR}/${KV3_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${KV3_LINUX_GENERATED_DIR}/${KV3_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size IN ITEMS 48 128 256 512)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/icon-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${KV3_PACKAGE_NAME}.png)
  endforeach()
endif()

# The licence: the EULA with the notices of the libraries compiled in from their headers,
# in Debian's copyright format (text lines indented one space, empty lines as " .").
file(READ ${PROJECT_SOURCE_DIR}/EULA.txt kv3_eula)
string(REPLACE "\r" "" kv3_eula "${kv3_eula}")
string(STRIP "${kv3_eula}" kv3_eula)
string(REGEX REPLACE "[ \t]+\n" "\n" kv3_eula "${kv3_eula}")
string(REPLACE "\n" "\n " KV3_EULA_TEXT " ${kv3_eula}")
string(REGEX REPLACE "\n \n" "\n .\n" KV3_EULA_TEXT "${KV3_EULA_TEXT}")
string(REGEX REPLACE "\n \n" "\n .\n" KV3_EULA_TEXT "${KV3_EULA_TEXT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/EULA.txt)
configure_file(${KV3_LINUX_PACKAGING_DIR}/copyright.in ${KV3_LINUX_GENERATED_DIR}/copyright @ONLY)
kv3_configure_gzipped(changelog.in changelog)
install(FILES ${KV3_LINUX_GENERATED_DIR}/copyright ${KV3_LINUX_GENERATED_DIR}/changelog.gz
  DESTINATION ${KV3_INSTALL_DOCDIR})

add_custom_target(kv3_linux_docs ALL DEPENDS ${kv3_gzipped_docs})
