# What the built programs say about themselves, where `cmake --install` puts
# them, and the Debian package CPack makes of the same tree.

# Both programs answer --version with the project version.
foreach(program IN ITEMS tamix tamix-tool)
  target_compile_definitions(${program} PRIVATE TAMIX_VERSION="${PROJECT_VERSION}")
endforeach()

include(GNUInstallDirs)
install(TARGETS tamix tamix-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/tamix.1 ${CMAKE_SOURCE_DIR}/man/tamix-tool.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tamix RENAME README)
install(FILES ${CMAKE_SOURCE_DIR}/doc/tamix.ctl DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tamix)

set(CPACK_PACKAGE_NAME tamix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TAMIX developers <tamix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upgrade door for RemoteAccess-style bulletin-board systems")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "TAMIX is a door that a RemoteAccess 2.x-style BBS starts for one caller "
       "on one node. When a chosen field of the caller's record equals a "
       "keyword, it gives the caller new flags, a new security level and a new "
       "user group. It talks to the caller over a serial line, a pty, a socket "
       "or telnet, and shows the node's screen to the sysop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link (libc, libstdc++, the ncurses
# runtime) become the package's dependencies, with the versions they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
