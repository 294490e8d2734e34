# Installation and packaging: `cmake --install` puts both programs in bin/, their manual pages
# in share/man/man6 and an example systemd unit for the server in share/doc/brikal/examples;
# `cpack` (in the build directory) turns the same tree into the Debian package "brikal".
include(GNUInstallDirs)

foreach(program brikal brikal-server)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages go in compressed, as Debian keeps them; man reads either form.
set(brikal_man_dir ${CMAKE_BINARY_DIR}/share/man)
find_program(BRIKAL_GZIP gzip)
foreach(page brikal.6 brikal-server.6)
  set(src ${CMAKE_SOURCE_DIR}/share/man/${page})
  if(BRIKAL_GZIP)
    add_custom_command(
      OUTPUT ${brikal_man_dir}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${brikal_man_dir}
      COMMAND ${BRIKAL_GZIP} -9 -n -c ${src} > ${brikal_man_dir}/${page}.gz
      DEPENDS ${src}
      VERBATIM)
    list(APPEND brikal_man_pages ${brikal_man_dir}/${page}.gz)
  else()
    list(APPEND brikal_man_pages ${src})
  endif()
endforeach()
add_custom_target(brikal_man ALL DEPENDS ${brikal_man_pages})
install(FILES ${brikal_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The unit names /usr/bin/brikal-server, where the package puts it; an install under another
# prefix gets its own path written in. CMAKE_INSTALL_PREFIX is read at install time, so
# `--prefix` and CPack's staging are both honoured.
set(brikal_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/brikal)
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/share/systemd/brikal-server.service\" unit)
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(docdir \"${brikal_doc_dir}\")
  foreach(dir bindir docdir)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${dir}}\")
    endif()
  endforeach()
  string(REPLACE \"/usr/bin/brikal-server\" \"\${bindir}/brikal-server\" unit \"\${unit}\")
  set(dest \"\$ENV{DESTDIR}\${docdir}/examples/brikal-server.service\")
  message(STATUS \"Installing: \${dest}\")
  file(WRITE \"\${dest}\" \"\${unit}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dest}\")
")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${brikal_doc_dir})

# The Debian package. Runtime dependencies come from dpkg-shlibdeps (dpkg-dev), so the package
# asks for exactly the shared libraries the two programs link against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brikal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "brikal developers")
set(CPACK_PACKAGE_CONTACT "brikal developers <dev@brikal.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiplayer falling-block puzzle game for the terminal")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "brikal developers <dev@brikal.invalid>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pieces of four cells fall into a ten-column playfield; clear rows, chain combos
and send garbage lines to your opponents. brikal is the full-screen terminal client,
with practice games against a server inside the client; brikal-server hosts a lobby of
games over TCP or a local socket.")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "\\\\.log$")
include(CPack)
