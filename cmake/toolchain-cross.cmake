# Cross build for 32-bit little-endian MIPS Linux (MIPS32r2, hard float), fully static.
# scripts/build-static prepares the sysroot (Debian's mipsel -dev packages unpacked with
# dpkg -x, plus the lean static libcurl) and uses this file through the static-mipsel preset.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(velbo_triple mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${velbo_triple}-gcc)
set(CMAKE_CXX_COMPILER ${velbo_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${velbo_triple})

if(NOT VELBO_SYSROOT)
  set(VELBO_SYSROOT "$ENV{VELBO_SYSROOT}")
endif()
if(NOT VELBO_SYSROOT)
  get_filename_component(VELBO_SYSROOT
    "${CMAKE_CURRENT_LIST_DIR}/../build/static-deps/mipsel/sysroot" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH "${VELBO_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross compiler also searches the build machine's /usr/include: the sysroot's headers
# must come first, so an amd64 header never stands in for a missing mipsel one.
set(CMAKE_C_FLAGS_INIT "-isystem ${VELBO_SYSROOT}/usr/include/${velbo_triple} -isystem ${VELBO_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
# Debian's mipsel libcrypto.a (test peers) uses 64-bit atomics, which MIPS32 takes from libatomic.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")

# Test executables run under qemu user emulation; the wrapper lets them re-execute themselves
# (death tests) without a binfmt_misc registration.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-mipsel-run"
  CACHE FILEPATH "Runs target executables")

set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${VELBO_SYSROOT}/usr/lib/${velbo_triple}/pkgconfig:${VELBO_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VELBO_SYSROOT}")
