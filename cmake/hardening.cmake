# Hardening of the programs, as Debian's dpkg-buildflags gives it with hardening=+all:
# position-independent executables, a stack protector, fortified C library calls (in an
# optimised build only, where they work), and on ELF systems a read-only relocation table
# bound at start (-z relro, -z now). Each flag is taken only where the compiler and linker
# accept it. Included before any target is made, so that every program gets them.
#
# A packaging build that passes its own flags (debian/rules does) turns this off, and so
# do the sanitizer and fuzzing builds, whose checks cover what fortification would.
option(EOLMORPH_HARDENING "Build with the hardening flags the compiler and linker accept" ON)
if(NOT EOLMORPH_HARDENING OR EOLMORPH_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

# Position-independent code of the executable kind everywhere (-fPIE, which is what
# Debian's compiler makes by default; POSITION_INDEPENDENT_CODE would make the static
# libraries' code -fPIC, open to interposition and slower), linked as PIE.
if(NOT WIN32)
  check_pie_supported(LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    add_compile_options(${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    add_link_options(${CMAKE_CXX_LINK_OPTIONS_PIE})
  endif()
endif()

check_cxx_compiler_flag(-fstack-protector-strong EOLMORPH_HAS_STACK_PROTECTOR)
if(EOLMORPH_HAS_STACK_PROTECTOR)
  # At link time too: mingw-w64's compiler then links the library that holds the
  # protector's guard and handler (libssp), which glibc holds itself.
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
endif()

# _FORTIFY_SOURCE needs optimisation; a compiler that defines it already (as Ubuntu's
# does) keeps its own level rather than seeing it redefined.
set(CMAKE_REQUIRED_FLAGS -O2)
check_cxx_source_compiles("#include <cstring>
#ifdef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is already defined
#endif
int main() { return 0; }" EOLMORPH_FORTIFY_UNDEFINED)
set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
check_cxx_source_compiles("#include <cstring>
int main(int argc, char** argv) {
  char copy[8];
  std::strncpy(copy, argv[argc - 1], sizeof copy);
  return copy[0];
}" EOLMORPH_HAS_FORTIFY)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(EOLMORPH_FORTIFY_UNDEFINED AND EOLMORPH_HAS_FORTIFY)
  add_compile_definitions(
    $<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:_FORTIFY_SOURCE=2>)
endif()

# (Windows programs are PE files, which the linker makes relocatable, with a
# non-executable stack and heap, by default.)
if(NOT WIN32)
  foreach(flag IN ITEMS relro now)
    set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,-z,${flag})
    check_cxx_source_compiles("int main() { return 0; }" EOLMORPH_HAS_Z_${flag})
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(EOLMORPH_HAS_Z_${flag})
      add_link_options(-Wl,-z,${flag})
    endif()
  endforeach()
endif()
