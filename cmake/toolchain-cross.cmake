# Cross build for a router's Linux, fully static, with one of Debian's cross compilers:
# VELBO_TRIPLE names it (mips-linux-gnu, mipsel-linux-gnu, aarch64-linux-gnu,
# arm-linux-gnueabihf) and VELBO_QEMU the user-mode emulator that runs its executables.
# scripts/build-static prepares the sysroot (for mipsel Debian's -dev packages unpacked with
# dpkg -x; for the others zlib built from source; for all of them the lean static libcurl),
# passes it as VELBO_SYSROOT, and uses this file through the static-<arch> presets.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT VELBO_TRIPLE OR NOT VELBO_QEMU)
  message(FATAL_ERROR "toolchain-cross.cmake needs VELBO_TRIPLE and VELBO_QEMU (see CMakePresets.json)")
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${VELBO_TRIPLE}")
set(CMAKE_C_COMPILER ${VELBO_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELBO_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELBO_TRIPLE})

if(NOT VELBO_SYSROOT)
  set(VELBO_SYSROOT "$ENV{VELBO_SYSROOT}")
endif()
if(NOT VELBO_SYSROOT)
  message(FATAL_ERROR "VELBO_SYSROOT is not set: build with scripts/build-static")
endif()
# CMake's compiler checks run in projects of their own, which see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELBO_TRIPLE VELBO_QEMU VELBO_SYSROOT)
set(CMAKE_FIND_ROOT_PATH "${VELBO_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross compiler also searches the build machine's /usr/include: the sysroot's headers
# must come first, so an amd64 header never stands in for a missing target one.
set(CMAKE_C_FLAGS_INIT "-isystem ${VELBO_SYSROOT}/usr/include/${VELBO_TRIPLE} -isystem ${VELBO_SYSROOT}/usr/include")
# The 24Kc cores of MIPS routers run MIPS16e, a compact 16-bit encoding of most of the
# instruction set: the program's code (and libcurl's, scripts/build-static) is about 30 %
# smaller in it. Calls into the C library's MIPS32 code switch modes through the linker.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  string(APPEND CMAKE_C_FLAGS_INIT " -mips16")
endif()
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
# Debian's mipsel libcrypto.a (test peers) uses 64-bit atomics, which MIPS32 takes from
# libatomic; on the other targets the library is there and costs nothing unused.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")

# Test executables run under qemu user emulation; the wrapper lets them re-execute themselves
# (death tests) without a binfmt_misc registration.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-run;/usr/bin/${VELBO_QEMU}"
  CACHE STRING "Runs target executables")

set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${VELBO_SYSROOT}/usr/lib/${VELBO_TRIPLE}/pkgconfig:${VELBO_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VELBO_SYSROOT}")
