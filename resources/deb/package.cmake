# SPDX-License-Identifier: GPL-3.0-or-later
# The manual page and the Debian package: `cpack -G DEB` in a build folder makes tarvok_*.deb.

# Debian policy 12.1 and 12.7: manual pages and changelogs are compressed with gzip -9, and -n
# keeps the file's name and time out of them, so that the same sources give the same package.
set(tarvok_gzipped)
foreach(source resources/tarvok.1 resources/deb/changelog)
  get_filename_component(name ${source} NAME)
  if(name STREQUAL "changelog")
    set(name changelog.Debian)
  endif()
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND tarvok_gzipped ${copy}.gz)
endforeach()
add_custom_target(tarvok_gzipped_docs ALL DEPENDS ${tarvok_gzipped})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gzipped/tarvok.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/deb/copyright ${CMAKE_CURRENT_BINARY_DIR}/gzipped/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvok)

# Debian policy 10.9: directories 0755, whatever the umask of the one who installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/directory_permissions.cmake)

set(CPACK_PACKAGE_NAME tarvok)
set(CPACK_PACKAGE_VENDOR "The Tarvok developers")
set(CPACK_PACKAGE_CONTACT "The Tarvok developers <tarvok@users.noreply.github.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/tarvok/tarvok")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "watch whether one network host answers ping
Tarvok watches one network host in a small window: once per interval it
resolves the host, sends one ICMP echo request and shows the verdict,
ONLINE, OFFLINE or NO DNS, with the echo status, the round-trip time and
when the host was last in the other state. IPv4 and IPv6 alike; ping
sockets or raw sockets.")
# The libraries come from dpkg-shlibdeps. What it cannot see, and so is named here: the fonts that
# ui/fonts.cpp puts in place of the design's (Liberation Sans for MS Sans Serif and Arial, Comic
# Neue for Comic Sans MS, DejaVu Sans after both), and every plugin Qt loads at run time, such as
# its Wayland platform.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-comic-neue, fonts-dejavu-core, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
