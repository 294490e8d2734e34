# Installation and packaging, in two components as Debian ships a game and its server:
#   client  the package "brikal": the client in games/, brikal(6)
#   server  the package "brikal-server": brikal-server and brikal-wire in games/, their manual
#           pages, the systemd unit (/lib/systemd/system when the prefix is /usr)
# Each package has its copyright file and changelog in share/doc/<package>. `cmake --install`
# installs both; `cpack` (in the build directory) makes the two Debian packages.
include(GNUInstallDirs)

set(BRIKAL_INSTALL_GAMESDIR games CACHE STRING "Where the programs go, under the prefix")
set(brikal_packages brikal brikal-server)
set(brikal_component_brikal client)
set(brikal_component_brikal-server server)
set(brikal_programs_client brikal)
set(brikal_programs_server brikal-server brikal-wire)

foreach(component client server)
  foreach(program ${brikal_programs_${component}})
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${BRIKAL_INSTALL_GAMESDIR} COMPONENT ${component})
    endif()
  endforeach()
endforeach()

# Manual pages and the changelog go in compressed, as Debian keeps them (gzip -9n: no name,
# no time stamp, so the same source gives the same bytes); man reads either form.
find_program(BRIKAL_GZIP gzip)
set(brikal_gz_dir ${CMAKE_BINARY_DIR}/share)
function(brikal_compressed src out_var)
  get_filename_component(name ${src} NAME)
  if(NOT BRIKAL_GZIP)
    set(${out_var} ${src} PARENT_SCOPE)
    return()
  endif()
  add_custom_command(
    OUTPUT ${brikal_gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${brikal_gz_dir}
    COMMAND ${BRIKAL_GZIP} -9 -n -c ${src} > ${brikal_gz_dir}/${name}.gz
    DEPENDS ${src}
    VERBATIM)
  set(${out_var} ${brikal_gz_dir}/${name}.gz PARENT_SCOPE)
endfunction()

set(brikal_gz_files)
foreach(component client server)
  foreach(program ${brikal_programs_${component}})
    brikal_compressed(${CMAKE_SOURCE_DIR}/share/man/${program}.6 page)
    list(APPEND brikal_gz_files ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT ${component})
  endforeach()
endforeach()
brikal_compressed(${CMAKE_SOURCE_DIR}/share/doc/changelog changelog)
list(APPEND brikal_gz_files ${changelog})
add_custom_target(brikal_gz ALL DEPENDS ${brikal_gz_files})

foreach(package ${brikal_packages})
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${CMAKE_SOURCE_DIR}/share/doc/copyright ${changelog} ${CMAKE_SOURCE_DIR}/README.md
          DESTINATION ${doc} COMPONENT ${brikal_component_${package}})
endforeach()

# The systemd unit names /usr/games/brikal-server, where the package puts it; an install under
# another prefix gets its own path written in, and its unit under <prefix>/lib/systemd/system.
# The prefix is read at install time, so `--prefix` and CPack's staging (DESTDIR) both count.
install(CODE "
  set(games \"${BRIKAL_INSTALL_GAMESDIR}\")
  if(NOT IS_ABSOLUTE \"\${games}\")
    set(games \"\${CMAKE_INSTALL_PREFIX}/\${games}\")
  endif()
  set(unitdir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(unitdir /lib/systemd/system)
  endif()
  file(READ \"${CMAKE_SOURCE_DIR}/share/systemd/brikal-server.service\" unit)
  string(REPLACE \"/usr/games/brikal-server\" \"\${games}/brikal-server\" unit \"\${unit}\")
  set(dest \"\$ENV{DESTDIR}\${unitdir}/brikal-server.service\")
  message(STATUS \"Installing: \${dest}\")
  file(WRITE \"\${dest}\" \"\${unit}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dest}\")
" COMPONENT server)

# The Debian packages. Runtime dependencies come from dpkg-shlibdeps (dpkg-dev), so each
# package asks for exactly the shared libraries its programs link against.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_PACKAGE_NAME brikal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "brikal developers")
set(CPACK_PACKAGE_CONTACT "brikal developers <dev@brikal.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install runs with DESTDIR set to the staging directory and the prefix /usr, so the
# unit's absolute /lib/systemd/system lands in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "brikal developers <dev@brikal.invalid>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME brikal)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME brikal-server)
# The unit's SSH service runs the client for each SSH player.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "brikal (= ${PROJECT_VERSION})")
# The first line is the synopsis; lintian wants every line within 80 columns.
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
"multiplayer falling-block puzzle game for the terminal
Pieces of four cells fall into a ten-column playfield: clear rows, chain
combos and send garbage lines to your opponents. Every player of a match is
dealt the same pieces. brikal is the full-screen terminal client, with a game
browser and practice games against a server inside the client itself.")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
"dedicated server for the brikal falling-block puzzle game
brikal-server hosts a lobby of brikal games for clients that connect over TCP
or a local socket and, through its SSH service, for players with nothing but
an SSH client. A systemd unit runs it as a dynamic user in a sandbox.
brikal-wire shows what a connection makes of lines of the game's protocol.")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "\\\\.log$")
include(CPack)
