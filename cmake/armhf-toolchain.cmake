# 32-bit ARM (armhf) with Debian's cross compiler (g++-arm-linux-gnueabihf); the programs it builds,
# the tests among them, run under qemu-user with the cross C library as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORLIX_ARMHF_SYSROOT /usr/arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ORLIX_ARMHF_SYSROOT})

set(CMAKE_FIND_ROOT_PATH ${ORLIX_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# g++ notes at every std::map of 64-bit keys that GCC 7.1 changed how such arguments are passed:
# nothing here links code built before then.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# A device program (16-bit wchar_t) links libraries built with the host's 32-bit wchar_t, through
# which no wchar_t passes: the linker's note on the two sizes is no concern there.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,--no-wchar-size-warning)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,--no-wchar-size-warning)
