# The door kit as a library other doors link: libtamixkit.so.0 and
# libtamixkit.a, made of the kit's objects and those of every layer below
# it, with the header, a pkg-config file and a CMake package.

# The library's version is the one its header declares.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/tamixkit/tamixkit.h kit_version_lines
     REGEX "^#define TAMIXKIT_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(part IN ITEMS MAJOR MINOR PATCH)
  if(NOT kit_version_lines MATCHES "TAMIXKIT_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "include/tamixkit/tamixkit.h declares no TAMIXKIT_VERSION_${part}")
  endif()
  set(kit_version_${part} ${CMAKE_MATCH_1})
endforeach()
set(TAMIXKIT_VERSION ${kit_version_MAJOR}.${kit_version_MINOR}.${kit_version_PATCH})

# Everything the kit is made of. These libraries are compiled so that they
# can go into a shared library, and with hidden symbols, so that only the
# names the header marks TK_API are seen outside it; the door links the same
# objects.
set(kit_parts tamix_platform_core tamix_line_codec tamix_platform_line tamix_platform_local tamix_platform
              tamix_text tamix_serial tamix_terminal tamix_console tamix_session tamix_kit)
set_target_properties(${kit_parts} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                              VISIBILITY_INLINES_HIDDEN ON)
set(kit_objects)
foreach(part IN LISTS kit_parts)
  list(APPEND kit_objects $<TARGET_OBJECTS:${part}>)
endforeach()

# The libraries a program linking the archive needs beside it: the curses
# ones the platform's local room links (the terminfo library is ncursesw's
# own), the C++ runtime and libm.
set(kit_private_libraries ncursesw tinfo stdc++ m)

# The shared library exports the tk_ names alone, under the version node
# TAMIXKIT_0 (the C++ of the layers, inline functions and template
# instantiations included, stays local), and must leave no symbol
# undefined: every library it needs is named at its link.
set(kit_version_script ${CMAKE_SOURCE_DIR}/cmake/tamixkit.map)
add_library(tamixkit SHARED ${kit_objects})
set_target_properties(tamixkit PROPERTIES VERSION ${TAMIXKIT_VERSION} SOVERSION ${kit_version_MAJOR}
                                          LINKER_LANGUAGE CXX LINK_DEPENDS ${kit_version_script})
target_link_options(tamixkit PRIVATE -Wl,--version-script=${kit_version_script} -Wl,--no-undefined -Wl,-z,defs)
target_link_libraries(tamixkit PRIVATE ${CURSES_LIBRARIES})

# The archive holds the same objects, one member each, so a program links
# it with -ltamixkit and the private libraries.
add_library(tamixkit_static STATIC ${kit_objects})
set_target_properties(tamixkit_static PROPERTIES OUTPUT_NAME tamixkit LINKER_LANGUAGE CXX)
foreach(library IN LISTS kit_private_libraries)
  target_link_libraries(tamixkit_static INTERFACE $<INSTALL_INTERFACE:${library}>)
endforeach()
target_link_libraries(tamixkit_static INTERFACE $<BUILD_INTERFACE:${CURSES_LIBRARIES}>)

# A kit built with the sanitizers (the sanitize preset, never a package)
# needs their runtimes in every program that links it, and says so to
# pkg-config's and CMake's users.
set(kit_sanitize_flags)
if(TAMIX_SANITIZE)
  set(kit_sanitize_flags -fsanitize=address,undefined)
endif()
foreach(library IN ITEMS tamixkit tamixkit_static)
  target_include_directories(${library} INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(${library} INTERFACE ${kit_sanitize_flags})
endforeach()

# Installed in two components, named after their packages: the shared
# library itself (libtamixkit0) and what a door's author builds with
# (libtamixkit-dev: the unversioned link, the archive, the header,
# pkg-config's file and the CMake package).
set(kit_runtime_package libtamixkit${kit_version_MAJOR})
set(kit_development_package libtamixkit-dev)
set(kit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/TamixKit)
install(TARGETS tamixkit tamixkit_static EXPORT TamixKitTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${kit_runtime_package} NAMELINK_COMPONENT ${kit_development_package}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${kit_development_package})
# A stripped install (`cmake --install --strip`, and the packages) strips
# the archive of its debugging information as Debian does, which CMake
# leaves to the packager: the objects keep every symbol a link needs.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(kit_installed_archive "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}/libtamixkit.a")
else()
  set(kit_installed_archive "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libtamixkit.a")
endif()
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives \"${kit_installed_archive}\" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"${CMAKE_STRIP} could not strip ${kit_installed_archive}\")
  endif()
endif()" COMPONENT ${kit_development_package})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/tamixkit/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tamixkit
        COMPONENT ${kit_development_package} FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(EXPORT TamixKitTargets NAMESPACE TamixKit:: DESTINATION ${kit_cmake_dir} COMPONENT ${kit_development_package})

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TamixKitConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/kit-package/TamixKitConfig.cmake INSTALL_DESTINATION ${kit_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit-package/TamixKitConfigVersion.cmake
                                 VERSION ${TAMIXKIT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kit-package/TamixKitConfig.cmake
              ${CMAKE_BINARY_DIR}/kit-package/TamixKitConfigVersion.cmake
        DESTINATION ${kit_cmake_dir} COMPONENT ${kit_development_package})

# pkg-config's file names the prefix it is installed under, which
# `cmake --install --prefix` and the package choose only at install time:
# everything else is filled in now, the prefix when it is installed.
list(TRANSFORM kit_private_libraries PREPEND "-l" OUTPUT_VARIABLE kit_private_flags)
list(JOIN kit_private_flags " " kit_private_libs)
foreach(dir IN ITEMS libdir includedir)
  string(TOUPPER ${dir} variable)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${variable}}")
    set(kit_${dir} "${CMAKE_INSTALL_${variable}}")
  else()
    set(kit_${dir} "\${prefix}/${CMAKE_INSTALL_${variable}}")
  endif()
endforeach()
list(TRANSFORM kit_sanitize_flags PREPEND " " OUTPUT_VARIABLE kit_link_flags)
list(JOIN kit_link_flags "" kit_link_flags)
set(kit_prefix "@kit_prefix@")
configure_file(${CMAKE_SOURCE_DIR}/cmake/tamixkit.pc.in ${CMAKE_BINARY_DIR}/kit-package/tamixkit.pc.in @ONLY)
set(kit_pc_file ${CMAKE_BINARY_DIR}/kit-package/tamixkit.pc)
install(CODE "set(kit_prefix \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${CMAKE_BINARY_DIR}/kit-package/tamixkit.pc.in\" \"${kit_pc_file}\" @ONLY)"
        COMPONENT ${kit_development_package})
install(FILES ${kit_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${kit_development_package})
