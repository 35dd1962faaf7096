# The kit's documentation for door authors, in the development package: the
# manual pages (compressed as the door's are, a link for every other name a
# page describes), the tutorial, the page on starting a door from a BBS, and
# the example door's sources with its two builds.

set(kit_page_dir ${CMAKE_BINARY_DIR}/kit-docs)
set(kit_pages tamixkit tk_open tk_write tk_key tk_display tk_log tk_set_time_hook)
# Each name that has no page of its own, and the page that describes it.
set(kit_page_links tk_close=tk_open tk_user=tk_open tk_user_info=tk_open tk_version=tk_open tk_puts=tk_write
                   tk_printf=tk_write tk_write_plain=tk_write tk_input=tk_key tk_run=tk_log tk_set_idle_hook=tk_set_time_hook
                   tk_set_hangup_hook=tk_set_time_hook)

set(kit_compressed_pages)
foreach(page IN LISTS kit_pages)
  set(source ${CMAKE_SOURCE_DIR}/man/${page}.3)
  add_custom_command(OUTPUT ${kit_page_dir}/${page}.3.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${kit_page_dir}
                     COMMAND ${TAMIX_GZIP} -9n -c ${source} > ${kit_page_dir}/${page}.3.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND kit_compressed_pages ${kit_page_dir}/${page}.3.gz)
endforeach()
add_custom_target(tamixkit_docs ALL DEPENDS ${kit_compressed_pages})
# A packager's build of the documents makes these as well.
add_dependencies(tamix_docs tamixkit_docs)

# The links are relative symbolic links beside the pages, made at configure
# time; install() keeps them as links.
file(MAKE_DIRECTORY ${kit_page_dir})
set(kit_link_files)
foreach(link IN LISTS kit_page_links)
  string(REPLACE "=" ";" pair ${link})
  list(GET pair 0 name)
  list(GET pair 1 page)
  file(CREATE_LINK ${page}.3.gz ${kit_page_dir}/${name}.3.gz SYMBOLIC)
  list(APPEND kit_link_files ${kit_page_dir}/${name}.3.gz)
endforeach()

set(kit_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/libtamixkit-dev)
install(FILES ${kit_compressed_pages} ${kit_link_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        COMPONENT ${kit_development_package})
install(FILES ${CMAKE_SOURCE_DIR}/doc/tamixkit-tutorial.md ${CMAKE_SOURCE_DIR}/doc/tamixkit-bbs.md
        DESTINATION ${kit_doc_dir} COMPONENT ${kit_development_package})
install(FILES ${CMAKE_SOURCE_DIR}/examples/hello_door.c ${CMAKE_SOURCE_DIR}/examples/hello.asc
              ${CMAKE_SOURCE_DIR}/examples/hello.ans ${CMAKE_SOURCE_DIR}/examples/Makefile
              ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${kit_doc_dir}/examples COMPONENT ${kit_development_package})
