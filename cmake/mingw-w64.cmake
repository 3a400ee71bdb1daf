# Shared by the Windows toolchain files, which set EOLMORPH_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR: cross-compiles with mingw-w64; tests run the result under wine.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model: the test framework needs std::mutex.
set(CMAKE_C_COMPILER ${EOLMORPH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EOLMORPH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EOLMORPH_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${EOLMORPH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One .exe that runs alone: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
