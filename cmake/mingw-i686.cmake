# Cross-compiling the 32-bit Windows build with Debian's i686 MinGW-w64 toolchain.
# The posix thread model keeps the whole C++ library (std::mutex and friends) available; every
# program and DLL links libgcc, libstdc++ and winpthread statically, so nothing beyond the
# system DLLs and our own hostdraw.dll is needed at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the Windows programs under wine.
find_program(HUESIFT_WINE wine)
if(HUESIFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HUESIFT_WINE})
endif()
