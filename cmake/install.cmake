# What the built programs say about themselves, where `cmake --install` puts
# them, and the Debian package CPack makes of the same tree.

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
install(TARGETS tamix tamix-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_build_dir}/tamix.1.gz ${doc_build_dir}/tamix-tool.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The sysop's guide is the installed README; the developers' README stays
# with the sources.
install(FILES ${CMAKE_SOURCE_DIR}/doc/sysop-guide.md DESTINATION ${tamix_doc_dir} RENAME README)
install(FILES ${CMAKE_SOURCE_DIR}/doc/tamix.ctl ${CMAKE_SOURCE_DIR}/doc/copyright ${doc_build_dir}/changelog.Debian.gz
        DESTINATION ${tamix_doc_dir})
# This package goes to BBS machines, not into Debian's archive, so its first
# revision closes no bug of Debian's.
install(FILES ${CMAKE_SOURCE_DIR}/doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME tamix)

# The kit's pages, guides and example, in their own file.
include(${CMAKE_SOURCE_DIR}/cmake/kit_docs.cmake)

set(CPACK_PACKAGE_NAME tamix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAMIX_PACKAGE_REVISION})
set(CPACK_PACKAGE_CONTACT "${TAMIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upgrade door for RemoteAccess-style bulletin-board systems")
# Debian shows the long description as it stands: lines under 80 columns.
# CPack puts the summary above it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "TAMIX is a door that a RemoteAccess 2.x-style BBS starts for one caller\n"
       "on one node. When a chosen field of the caller's record equals a\n"
       "keyword, it gives the caller new flags, a new security level and a new\n"
       "user group.\n"
       "\n"
       "It talks to the caller over a serial line, a pty, a socket or telnet,\n"
       "shows the node's screen to the sysop with a status line and the sysop's\n"
       "hot keys, keeps the node's activity file and the BBS log, and writes the\n"
       "caller's record back on every way out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link (libc, libstdc++, the ncurses
# runtime) become the package's dependencies, with the versions they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
