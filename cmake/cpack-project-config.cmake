# Read by cpack for every package it makes. A Linux package is the same package by its
# name with or without the EditorConfig library: none is made without it.
if(CPACK_GENERATOR MATCHES "^(DEB|TGZ)$" AND NOT CPACK_EOLMORPH_EDITORCONFIG
   AND NOT CPACK_INSTALLED_DIRECTORIES)
  message(FATAL_ERROR "this build has no EditorConfig library (libeditorconfig-dev): its "
    "eolmorph-inplace --policy cannot read .editorconfig files, and no package is made of it")
endif()
# The same file dates in every package made of the same sources (CMakeLists.txt).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_EOLMORPH_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_EOLMORPH_SOURCE_DATE_EPOCH})
endif()
# The source package (the only one that copies
# directories) takes only the files git tracks: each untracked or ignored path of the
# checkout, looked up when the package is made, is added to the ignore list.
if(CPACK_INSTALLED_DIRECTORIES AND CPACK_EOLMORPH_GIT
   AND EXISTS "${CPACK_EOLMORPH_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${CPACK_EOLMORPH_GIT}" -c core.quotePath=false
            ls-files --others --directory
    WORKING_DIRECTORY "${CPACK_EOLMORPH_SOURCE_DIR}"
    OUTPUT_VARIABLE untracked RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ls-files failed in ${CPACK_EOLMORPH_SOURCE_DIR}")
  endif()
  # One path a line. A quoted name (one holding a control character, a quote or a
  # backslash) has each escape turned into a one-character wildcard; so has a ';', which
  # would split the list.
  string(REPLACE ";" "@ANY_CHARACTER@" untracked "${untracked}")
  string(REGEX REPLACE "\n$" "" untracked "${untracked}")
  string(REPLACE "\n" ";" untracked "${untracked}")
  string(REGEX REPLACE "([][+.*()^$?|{}\\\\])" "\\\\\\1" root "${CPACK_EOLMORPH_SOURCE_DIR}")
  foreach(path IN LISTS untracked)
    if(path MATCHES "^\"(.*)\"$")
      string(REGEX REPLACE "\\\\." "@ANY_CHARACTER@" path "${CMAKE_MATCH_1}")
    endif()
    string(REGEX REPLACE "([][+.*()^$?|{}\\\\])" "\\\\\\1" pattern "${path}")
    string(REPLACE "@ANY_CHARACTER@" "." pattern "${pattern}")
    if(pattern MATCHES "/$")
      list(APPEND CPACK_IGNORE_FILES "^${root}/${pattern}")
    else()
      list(APPEND CPACK_IGNORE_FILES "^${root}/${pattern}$")
    endif()
  endforeach()
endif()
# The Debian package also carries the lintian overrides (cmake --install leaves them out).
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALL_SCRIPTS "${CPACK_EOLMORPH_SOURCE_DIR}/cmake/cpack-deb-extras.cmake")
endif()
