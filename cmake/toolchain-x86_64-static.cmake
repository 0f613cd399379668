# Native x86-64 build, fully static, against the lean libcurl that scripts/build-static
# installs under build/static-deps/x86_64/root (Debian's own libcurl.a cannot be linked
# fully static). Everything else comes from Debian's -dev packages on the build machine.
if(NOT VELBO_STATIC_PREFIX)
  set(VELBO_STATIC_PREFIX "$ENV{VELBO_STATIC_PREFIX}")
endif()
if(NOT VELBO_STATIC_PREFIX)
  get_filename_component(VELBO_STATIC_PREFIX
    "${CMAKE_CURRENT_LIST_DIR}/../build/static-deps/x86_64/root" ABSOLUTE)
endif()
# Searched before the system directories, so the lean libcurl wins over Debian's.
list(PREPEND CMAKE_PREFIX_PATH "${VELBO_STATIC_PREFIX}")
set(ENV{PKG_CONFIG_PATH} "${VELBO_STATIC_PREFIX}/lib/pkgconfig")
