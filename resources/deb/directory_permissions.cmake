# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on its staging folder before it packs it. The folders that `install()` makes as it
# goes take the installer's umask, whatever CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS says, so a
# umask of 077 would give the package folders no one else may enter; Debian policy 10.9 wants 0755.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path ${staged})
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
