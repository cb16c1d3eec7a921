# The Windows build. Its programs are one file each: the C and C++ runtimes, Qt, libcurl, libsodium and
# libzstd are linked in, so that they import only DLLs that every Windows has.
add_link_options(-static)
# Windows 10 and later (Qt 6's own floor); wide-character Win32 calls by default; min and max
# stay std's.
add_compile_definitions(_WIN32_WINNT=0x0A00 UNICODE _UNICODE NOMINMAX)

# libcurl as a static library, with what its pkg-config file says it needs (Schannel, Winsock ...).
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_CURL REQUIRED libcurl)
add_library(CURL::libcurl INTERFACE IMPORTED)
target_include_directories(CURL::libcurl INTERFACE ${KV_CURL_STATIC_INCLUDE_DIRS})
target_link_directories(CURL::libcurl INTERFACE ${KV_CURL_STATIC_LIBRARY_DIRS})
target_link_libraries(CURL::libcurl INTERFACE ${KV_CURL_STATIC_LIBRARIES})
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)

# The tests run under Wine, in one prefix that scripts/windows makes and warms once.
set(KV_WINE_PREFIX "" CACHE PATH "Wine prefix in which the Windows tests run")
if(KV_WINE_PREFIX AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${KV_WINE_PREFIX} ${PROJECT_SOURCE_DIR}/windows/wine-run)
endif()
