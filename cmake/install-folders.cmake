# Uninstalling what "cmake --install" put in place:
#
#   sudo cmake -P BUILD/cmake_uninstall.cmake
#
# removes every file the installs from BUILD wrote (install_manifest.txt lists them), then
# every folder they created that is left empty (install_folders.txt lists them); folders
# that were there before stay. Included before any other install rule, so that the
# folders are recorded before the first is made. Not for the Windows build, whose install
# is one flat folder.

# The folders the install rules write into; each one's parents are looked at too.
set(eolmorph_install_folders
  ${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_DOCDIR}
  ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  ${CMAKE_INSTALL_DATADIR}/eolmorph
  ${CMAKE_INSTALL_INCLUDEDIR}
  ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  ${EOLMORPH_PYTHON_INSTALL_DIR}/eolmorph)

install(CODE "set(eolmorph_folders \"${eolmorph_install_folders}\")
set(eolmorph_record \"${PROJECT_BINARY_DIR}/install_folders.txt\")
set(eolmorph_destdir_record \"${PROJECT_BINARY_DIR}/install_destdir.txt\")")
# A second install into the same place finds its folders made: what an earlier one
# recorded is kept.
install(CODE [[
set(eolmorph_created)
if(EXISTS "${eolmorph_record}")
  file(STRINGS "${eolmorph_record}" eolmorph_created)
endif()
foreach(folder IN LISTS eolmorph_folders)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(folder "$ENV{DESTDIR}${folder}")
  while(NOT EXISTS "${folder}")
    list(FIND eolmorph_created "${folder}" known)  # (no policies here: no IN_LIST)
    if(known EQUAL -1)
      list(APPEND eolmorph_created "${folder}")
    endif()
    get_filename_component(parent "${folder}" DIRECTORY)
    if(parent STREQUAL folder)
      break()
    endif()
    set(folder "${parent}")
  endwhile()
endforeach()
string(REPLACE ";" "\n" eolmorph_created "${eolmorph_created}")
file(WRITE "${eolmorph_record}" "${eolmorph_created}\n")
# install_manifest.txt names the files without DESTDIR: the uninstall needs the one used.
file(WRITE "${eolmorph_destdir_record}" "$ENV{DESTDIR}")
]])

configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in
  ${PROJECT_BINARY_DIR}/cmake_uninstall.cmake @ONLY)
