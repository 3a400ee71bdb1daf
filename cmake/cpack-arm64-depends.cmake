# Run by CPack for the arm64 build once the package's files are staged: the package
# depends on glibc at the latest symbol version its programs ask for, as dpkg-shlibdeps
# would say, which knows no arm64 libraries on an amd64 machine. The programs need
# nothing else (the toolchain file links the C++ runtime in); anything else is an error.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE eolmorph_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(eolmorph_glibc 2.17)  # the first glibc for AArch64
foreach(prog IN LISTS eolmorph_staged)
  execute_process(COMMAND ${CPACK_EOLMORPH_READELF} --dynamic --dyn-syms -W ${prog}
    OUTPUT_VARIABLE info ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    continue()  # not an ELF file
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${info}")
  foreach(lib IN LISTS needed)
    # (libm is glibc's, and so is the dynamic loader, which a program with a stack
    # protector needs: it holds the guard value on AArch64.)
    if(NOT lib MATCHES "\\[(libc\\.so\\.6|libm\\.so\\.6|ld-linux-aarch64\\.so\\.1)\\]$")
      message(FATAL_ERROR "${prog} needs a library other than glibc: ${lib}")
    endif()
  endforeach()
  string(REGEX MATCHALL "@GLIBC_[0-9.]+" versions "${info}")
  foreach(version IN LISTS versions)
    string(REPLACE "@GLIBC_" "" version ${version})
    if(version VERSION_GREATER eolmorph_glibc)
      set(eolmorph_glibc ${version})
    endif()
  endforeach()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${eolmorph_glibc})")
message(STATUS "arm64 package depends on ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
