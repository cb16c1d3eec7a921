# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread needs). Third-party libraries for Windows are looked for in the prefixes that
# KV_WINDOWS_PREFIX lists (';'-separated), never in the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $ENV{KV_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the Windows libraries' .pc files alone.
set(kv_pkgconfig_dirs "")
foreach(prefix IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND kv_pkgconfig_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" kv_pkgconfig_dirs "${kv_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${kv_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
