# Cross build of the engine for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; its tests run
# under qemu-user (qemu-aarch64) with the cross C library:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64 --target fxnn_tests && ctest --test-dir build-arm64
# There is no target GL library, so only the engine, the networks and their tests are built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FX_ARM64_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${FX_ARM64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${FX_ARM64_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${FX_ARM64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FX_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(FX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FX_QEMU_AARCH64} -L /usr/${FX_ARM64_PREFIX})
endif()
