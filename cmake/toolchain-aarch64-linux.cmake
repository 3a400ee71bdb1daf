# The 64-bit ARM Linux build: cross-compiled with Debian's aarch64-linux-gnu toolchain,
# linked against the glibc of its sysroot; tests run the result under qemu-aarch64, which
# finds the sysroot's dynamic loader and libraries through -L.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(EOLMORPH_AARCH64_TRIPLE aarch64-linux-gnu)
set(EOLMORPH_AARCH64_SYSROOT /usr/${EOLMORPH_AARCH64_TRIPLE})
set(CMAKE_C_COMPILER ${EOLMORPH_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EOLMORPH_AARCH64_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH ${EOLMORPH_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs start through the sysroot's own loader, with the sysroot's libraries: not
# through qemu's -L, which would also turn every absolute path the program opens into one
# under the sysroot where such a path exists there ("/" among them), and would let the
# loader take the C library of multiarch arm64 packages installed on the machine, a
# mismatched pair whose first thread never starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 ${EOLMORPH_AARCH64_SYSROOT}/lib/ld-linux-aarch64.so.1
  --library-path ${EOLMORPH_AARCH64_SYSROOT}/lib)
# The C++ runtime linked in, so that the programs need only the C library: the arm64
# package works out its one dependency itself (cpack-arm64-depends.cmake), since
# dpkg-shlibdeps knows no arm64 libraries on an amd64 machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
