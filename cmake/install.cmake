# What the built programs say about themselves, where `cmake --install` puts
# them, and the Debian packages CPack makes of the same tree: tamix (the
# door), libtamixkit0 (the kit's shared library) and libtamixkit-dev (what a
# door's author builds with), one install component each.

# Both programs answer --version with the project version.
foreach(program IN ITEMS tamix tamix-tool)
  target_compile_definitions(${program} PRIVATE TAMIX_VERSION="${PROJECT_VERSION}")
endforeach()

# Who answers for the package. The default is no address anyone can write
# to: a package meant for other machines names its real maintainer here.
set(TAMIX_PACKAGE_MAINTAINER "TAMIX developers <tamix@localhost>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
# The Debian revision: a new package of the same program version counts up.
set(TAMIX_PACKAGE_REVISION 1 CACHE STRING "The Debian revision of the package version")
if(NOT TAMIX_PACKAGE_REVISION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
  message(FATAL_ERROR "TAMIX_PACKAGE_REVISION '${TAMIX_PACKAGE_REVISION}' is no Debian revision")
endif()
set(TAMIX_PACKAGE_VERSION ${PROJECT_VERSION}-${TAMIX_PACKAGE_REVISION})

# The manual pages and the package's changelog are installed compressed with
# gzip -9n (no name or time stamp inside, so a rebuild gives the same bytes),
# as Debian wants them.
find_program(TAMIX_GZIP gzip REQUIRED)
set(doc_build_dir ${CMAKE_BINARY_DIR}/installed-docs)
configure_file(${CMAKE_SOURCE_DIR}/doc/changelog.Debian.in ${doc_build_dir}/changelog.Debian @ONLY)
set(compressed_docs)
foreach(source IN ITEMS ${CMAKE_SOURCE_DIR}/man/tamix.1 ${CMAKE_SOURCE_DIR}/man/tamix-tool.1
                        ${doc_build_dir}/changelog.Debian)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${doc_build_dir}/${name}.gz
                     COMMAND ${TAMIX_GZIP} -9n -c ${source} > ${doc_build_dir}/${name}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND compressed_docs ${doc_build_dir}/${name}.gz)
endforeach()
add_custom_target(tamix_docs ALL DEPENDS ${compressed_docs})

include(GNUInstallDirs)
set(tamix_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tamix)
install(TARGETS tamix tamix-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tamix)
install(FILES ${doc_build_dir}/tamix.1.gz ${doc_build_dir}/tamix-tool.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tamix)
# The sysop's guide is the installed README; the developers' README stays
# with the sources.
install(FILES ${CMAKE_SOURCE_DIR}/doc/sysop-guide.md DESTINATION ${tamix_doc_dir} RENAME README COMPONENT tamix)
install(FILES ${CMAKE_SOURCE_DIR}/doc/tamix.ctl ${CMAKE_SOURCE_DIR}/doc/copyright ${doc_build_dir}/changelog.Debian.gz
        DESTINATION ${tamix_doc_dir} COMPONENT tamix)
# These packages go to BBS machines, not into Debian's archive, so their
# first revision closes no bug of Debian's.
install(FILES ${CMAKE_SOURCE_DIR}/doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME tamix COMPONENT tamix)

# The kit's packages carry the same copyright and changelog, each in its own
# documentation directory as Debian wants, and their own lintian overrides.
foreach(package IN ITEMS ${kit_runtime_package} ${kit_development_package})
  install(FILES ${CMAKE_SOURCE_DIR}/doc/copyright ${doc_build_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
  install(FILES ${CMAKE_SOURCE_DIR}/doc/${package}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${package})
endforeach()

# The kit's pages, guides and example, in their own file.
include(${CMAKE_SOURCE_DIR}/cmake/kit_docs.cmake)

set(CPACK_PACKAGE_NAME tamix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAMIX_PACKAGE_REVISION})
set(CPACK_PACKAGE_CONTACT "${TAMIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMIX_PACKAGE_MAINTAINER}")
# The three packages come from one source, the tree.
set(CPACK_DEBIAN_PACKAGE_SOURCE tamix)
# One package per install component, each named as its component; CPack's
# settings for a component carry its name in capitals.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tamix ${kit_runtime_package} ${kit_development_package})
string(TOUPPER ${kit_runtime_package} runtime_key)
string(TOUPPER ${kit_development_package} development_key)
foreach(package IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${package} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
endforeach()
# Debian shows the long description as it stands: lines under 80 columns.
# Each package's first line is its summary (no summary common to all three
# is set, so CPack puts none above them).
string(CONCAT CPACK_DEBIAN_TAMIX_DESCRIPTION
       "upgrade door for RemoteAccess-style bulletin-board systems\n"
       "TAMIX is a door that a RemoteAccess 2.x-style BBS starts for one caller\n"
       "on one node. When a chosen field of the caller's record equals a\n"
       "keyword, it gives the caller new flags, a new security level and a new\n"
       "user group.\n"
       "\n"
       "It talks to the caller over a serial line, a pty, a socket or telnet,\n"
       "shows the node's screen to the sysop with a status line and the sysop's\n"
       "hot keys, keeps the node's activity file and the BBS log, and writes the\n"
       "caller's record back on every way out.")
string(CONCAT kit_description
       "It reads the BBS's drop file (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or\n"
       "EXITINFO.BBS), talks to the caller over an inherited socket with telnet,\n"
       "a descriptor, a pty or a serial line, in UTF-8 where the caller takes it,\n"
       "shows the node's screen to the sysop with a status line and the sysop's\n"
       "hot keys, counts the caller's time and idleness and writes the record\n"
       "back at the end, behind a small C interface.")
string(CONCAT CPACK_DEBIAN_${runtime_key}_DESCRIPTION
       "door kit for Linux bulletin-board systems (shared library)\n"
       "tamixkit is the session layer of the TAMIX door as a library other doors\n"
       "link.\n\n" "${kit_description}\n\n"
       "This package holds the shared library.")
string(CONCAT CPACK_DEBIAN_${development_key}_DESCRIPTION
       "door kit for Linux bulletin-board systems (development files)\n"
       "tamixkit is the session layer of the TAMIX door as a library other doors\n"
       "link.\n\n" "${kit_description}\n\n"
       "This package holds the header, the static library, the pkg-config file\n"
       "and the CMake package (find_package(TamixKit)).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_TAMIX_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_${runtime_key}_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_${development_key}_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs and the kit link (libc, libstdc++, the
# ncurses runtime) become the packages' dependencies, with the versions they
# need; the development package depends on exactly its runtime package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_${development_key}_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_${development_key}_DEPENDS ${kit_runtime_package})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The runtime package tells dpkg-shlibdeps what a program linking the kit
# depends on: its shlibs file (made here) and its symbols file (doc/, each
# name with the version that brought it), and has ldconfig run through the
# trigger rather than from maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(kit_control_dir ${CMAKE_BINARY_DIR}/kit-control)
file(MAKE_DIRECTORY ${kit_control_dir})
configure_file(${CMAKE_SOURCE_DIR}/doc/${kit_runtime_package}.symbols ${kit_control_dir}/symbols COPYONLY)
file(WRITE ${kit_control_dir}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_${runtime_key}_PACKAGE_CONTROL_EXTRA ${kit_control_dir}/symbols ${kit_control_dir}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_TAMIX_KIT_RUNTIME_PACKAGE ${kit_runtime_package})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/kit_package_scripts.cmake)
include(CPack)
