# Cross build for 64-bit ARM Linux with Debian's cross compiler:
#   apt-get install g++-aarch64-linux-gnu qemu-user
# CTest runs the tests under qemu-user where it is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUORVANE_QEMU qemu-aarch64)
if(QUORVANE_QEMU)
  # The arm64 libraries installed beside the system's own (multiarch:
  # libc6:arm64 and libstdc++6:arm64), where they are, else the cross
  # compiler's. Not both: with the cross compiler's root, qemu still finds
  # the multiarch C library under /lib/aarch64-linux-gnu, beside a loader
  # of another build, and a program that forks then hangs.
  if(EXISTS /lib/ld-linux-aarch64.so.1)
    set(QUORVANE_EMULATOR_ROOT /)
  else()
    set(QUORVANE_EMULATOR_ROOT /usr/aarch64-linux-gnu)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_QEMU} -L ${QUORVANE_EMULATOR_ROOT})
endif()
