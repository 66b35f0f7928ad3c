# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the POSIX
# thread flavour, which has std::thread and std::mutex):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Everything is linked statically (libgcc, libstdc++, winpthread), so Zybrantoluxe.dll and the test
# programs need only DLLs that every Windows has. Tests run under wine64 when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package installs its loader here, outside PATH.
find_program(FX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(FX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FX_WINE64})
endif()
