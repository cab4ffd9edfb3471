# Windows: what KV3_Bridge.exe needs beside it. The same set goes to two places:
#   - the build's bin/ folder (target kv3_windows_runtime), so that the program and every test
#     run from there as they are (under wine on Linux);
#   - the install tree (install rules), which the installer and the zip hold: the .exe, the Qt
#     DLLs and plugins it uses, the compiler's runtime DLLs, the resources and the licences.
# Included from the top-level CMakeLists.txt after the targets exist.

# The compiler's runtime DLLs: mingw-w64's posix flavour here; Visual Studio's are added by
# InstallRequiredSystemLibraries (and vcpkg copies its DLLs beside the build's programs).
set(kv3_compiler_runtime_dlls)
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
      message(FATAL_ERROR "The mingw-w64 runtime ${dll} was not found")
    endif()
    file(REAL_PATH "${dll_path}" dll_path)
    list(APPEND kv3_compiler_runtime_dlls "${dll_path}")
  endforeach()
endif()

# The Qt libraries a target links, directly or through other targets (Widgets brings Gui and
# Core): the imported shared-library targets named Qt6::*.
function(kv3_qt_libraries_of out)
  set(queue ${ARGN})
  set(seen)
  set(found)
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^Qt6::" AND NOT TARGET "${item}")
      message(FATAL_ERROR "${item} is linked but not found here: add it to find_package below")
    endif()
    if(item IN_LIST seen OR NOT TARGET "${item}")
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(type "${item}" TYPE)
    get_target_property(imported "${item}" IMPORTED)
    if(imported AND type STREQUAL "SHARED_LIBRARY" AND item MATCHES "^Qt6::")
      list(APPEND found "${item}")
    endif()
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(libraries "${item}" ${property})
      if(libraries)
        list(APPEND queue ${libraries})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

if(TARGET KV3_Bridge)
  # Qt's imported targets are local to the folder that found them.
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets OPTIONAL_COMPONENTS Network)
  kv3_qt_libraries_of(kv3_program_qt_libraries KV3_Bridge)
  set(kv3_build_qt_libraries ${kv3_program_qt_libraries})
  if(KV3_BUILD_TESTS)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    kv3_qt_libraries_of(kv3_test_qt_libraries Qt6::Test)
    list(APPEND kv3_build_qt_libraries ${kv3_test_qt_libraries})
    list(REMOVE_DUPLICATES kv3_build_qt_libraries)
  endif()

  # Plugins, by the folder Qt looks for them in beside the .exe: the windows platform, the
  # native widget style and .ico images. The build also gets the offscreen platform, which
  # the tests use.
  set(kv3_program_qt_plugins
    platforms Qt6::QWindowsIntegrationPlugin
    styles Qt6::QWindowsVistaStylePlugin
    imageformats Qt6::QICOPlugin)
  set(kv3_build_qt_plugins ${kv3_program_qt_plugins}
    platforms Qt6::QOffscreenIntegrationPlugin)
  foreach(plugin IN LISTS kv3_build_qt_plugins)
    if(plugin MATCHES "^Qt6::" AND NOT TARGET ${plugin})
      message(FATAL_ERROR "This Qt has no ${plugin}")
    endif()
  endforeach()

  # The build's bin/ folder.
  set(copy_commands)
  foreach(library IN LISTS kv3_build_qt_libraries)
    list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
      $<TARGET_FILE:${library}> ${KV3_RUNTIME_DIR}/)
  endforeach()
  foreach(dll IN LISTS kv3_compiler_runtime_dlls)
    list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${KV3_RUNTIME_DIR}/)
  endforeach()
  while(kv3_build_qt_plugins)
    list(POP_FRONT kv3_build_qt_plugins folder plugin)
    list(APPEND copy_commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KV3_RUNTIME_DIR}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}> ${KV3_RUNTIME_DIR}/${folder}/)
  endwhile()
  add_custom_target(kv3_windows_runtime ALL ${copy_commands}
    COMMENT "Copying the Qt and runtime DLLs beside the programs")
  add_dependencies(KV3_Bridge kv3_windows_runtime)

  # The program's icon and version details in the .exe itself.
  set(KV3_WINDOWS_ICON ${PROJECT_SOURCE_DIR}/assets/icon-192.ico)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/KV3_Bridge.rc.in
    ${CMAKE_BINARY_DIR}/KV3_Bridge.rc @ONLY)
  target_sources(KV3_Bridge PRIVATE ${CMAKE_BINARY_DIR}/KV3_Bridge.rc)

  # The install tree: everything in one folder (Program Files\Kestrova3 Bridge).
  install(TARGETS KV3_Bridge RUNTIME DESTINATION .)
  foreach(library IN LISTS kv3_program_qt_libraries)
    install(FILES $<TARGET_FILE:${library}> DESTINATION .)
  endforeach()
  install(FILES ${kv3_compiler_runtime_dlls} DESTINATION .)
  while(kv3_program_qt_plugins)
    list(POP_FRONT kv3_program_qt_plugins folder plugin)
    install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${folder})
  endwhile()
  if(MSVC)
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
    include(InstallRequiredSystemLibraries)
  endif()
  # The resources, at the same places relative to the .exe as in the build.
  get_directory_property(kv3_resource_files DIRECTORY ${PROJECT_SOURCE_DIR}/kv3_bridge
    DEFINITION KV3_RESOURCE_FILES)
  if(NOT kv3_resource_files)
    message(FATAL_ERROR "WindowsDeploy.cmake: the resource list KV3_RESOURCE_FILES was not found")
  endif()
  foreach(resource IN LISTS kv3_resource_files)
    get_filename_component(folder "${resource}" DIRECTORY)
    if(NOT folder)
      set(folder .)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/${resource} DESTINATION ${folder})
  endforeach()
  # Qt's licence texts, shipped with its DLLs (the cross-built Qt keeps them in its cache).
  if(DEFINED Qt6_DIR AND EXISTS "${Qt6_DIR}/../../../licenses")
    install(DIRECTORY "${Qt6_DIR}/../../../licenses/" DESTINATION licences/Qt)
  endif()
  # The cross-built Qt DLLs carry their symbol tables: strip what the installer ships.
  if(MINGW AND CMAKE_STRIP)
    install(CODE "
      file(GLOB_RECURSE kv3_dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
      foreach(dll IN LISTS kv3_dlls)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\")
      endforeach()")
  endif()
endif()
