# The static build for routers, included when VELBO_STATIC is on; driven by
# scripts/build-static and the static-* presets.
# One self-contained executable that is small enough for a router's flash: every library is
# linked from its static archive, unused functions and data are dropped at link time, and
# libcurl is the lean mbedTLS (or wolfSSL) build that scripts/build-static makes (Debian's libcurl.a needs
# libraries that have no static archive). Its own link dependencies come from its pkg-config
# file and go at the very end of every link line, after libcurl.a.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
# A static executable is never loaded at a random address, so position-independent code
# only costs size (most on MIPS, where every call then goes through the GOT); link-time
# optimization trims our own code a little further.
add_compile_options(-ffunction-sections -fdata-sections -fno-pie)
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
# g++ 12 at -Os reports maybe-uninitialized inside libstdc++'s <stop_token> (std::jthread),
# a false positive; the other builds still treat it as an error.
add_compile_options(-Wno-error=maybe-uninitialized)
# 64-bit file offsets and inode numbers on 32-bit targets (no change on 64-bit ones):
# without them readdir and stat fail with EOVERFLOW on large file systems and, under
# qemu, on every hashed ext4 directory.
add_compile_definitions(_FILE_OFFSET_BITS=64)
add_link_options(-static -no-pie -Wl,--gc-sections)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELBO_STATIC_CURL REQUIRED libcurl)
if(NOT "wolfssl" IN_LIST VELBO_STATIC_CURL_STATIC_LIBRARIES AND
   NOT "mbedtls" IN_LIST VELBO_STATIC_CURL_STATIC_LIBRARIES)
  message(FATAL_ERROR "VELBO_STATIC needs the lean libcurl: run scripts/build-static")
endif()
set(velbo_curl_deps ${VELBO_STATIC_CURL_STATIC_LDFLAGS})
list(REMOVE_ITEM velbo_curl_deps -lcurl)
list(JOIN velbo_curl_deps " " velbo_curl_deps)
string(APPEND CMAKE_C_STANDARD_LIBRARIES " ${velbo_curl_deps}")
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " ${velbo_curl_deps}")
