# Native x86-64 build, fully static, against the lean libcurl that scripts/build-static
# installs under its cache and passes as VELBO_STATIC_PREFIX (Debian's own libcurl.a cannot be linked
# fully static). Everything else comes from Debian's -dev packages on the build machine.
if(NOT VELBO_STATIC_PREFIX)
  set(VELBO_STATIC_PREFIX "$ENV{VELBO_STATIC_PREFIX}")
endif()
if(NOT VELBO_STATIC_PREFIX)
  message(FATAL_ERROR "VELBO_STATIC_PREFIX is not set: build with scripts/build-static")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELBO_STATIC_PREFIX)
# Searched before the system directories, so the lean libcurl wins over Debian's.
list(PREPEND CMAKE_PREFIX_PATH "${VELBO_STATIC_PREFIX}")
set(ENV{PKG_CONFIG_PATH} "${VELBO_STATIC_PREFIX}/lib/pkgconfig")
