# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers of the posix thread model,
# whose std::thread and std::mutex work (the win32 model's do not).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Libraries, headers, CMake packages and pkg-config files are looked up only in the folders that
# scripts/windows-deps.sh fills (OSTREVO_WINDOWS_CACHE: prefix/ holds the static libraries, qt/
# the Qt build) and in MinGW's own sysroot, where Debian's libz-mingw-w64-dev puts zlib; never
# among the host's libraries. Programs built for the target run through wine64, so ctest and
# GoogleTest's discovery of tests work on this machine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTREVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTREVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTREVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTREVO_MINGW_TRIPLE}-windres)

# The cache folder: the environment's OSTREVO_WINDOWS_CACHE, as scripts/windows-deps.sh uses it,
# or .cache/windows in the source tree.
if(DEFINED ENV{OSTREVO_WINDOWS_CACHE} AND NOT "$ENV{OSTREVO_WINDOWS_CACHE}" STREQUAL "")
  set(_ostrevo_cache_default "$ENV{OSTREVO_WINDOWS_CACHE}")
else()
  set(_ostrevo_cache_default "${CMAKE_CURRENT_LIST_DIR}/../.cache/windows")
endif()
get_filename_component(_ostrevo_cache_default "${_ostrevo_cache_default}" ABSOLUTE)
set(OSTREVO_WINDOWS_CACHE "${_ostrevo_cache_default}" CACHE PATH
    "Folder scripts/windows-deps.sh builds the Windows libraries (prefix/) and Qt (qt/) into")
# try_compile projects read this file again without the cache: hand them the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTREVO_WINDOWS_CACHE)

set(CMAKE_FIND_ROOT_PATH
    "${OSTREVO_WINDOWS_CACHE}/prefix"
    "${OSTREVO_WINDOWS_CACHE}/qt"
    "/usr/${OSTREVO_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR}
    "${OSTREVO_WINDOWS_CACHE}/prefix/lib/pkgconfig:${OSTREVO_WINDOWS_CACHE}/prefix/share/pkgconfig:/usr/${OSTREVO_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# MinGW's sysroot has zlib both as a static library and as an import library of a DLL; the
# programs are to need no DLL of it.
set(ZLIB_USE_STATIC_LIBS ON)

# libgcc, libstdc++ and winpthread linked in statically, into programs and DLLs alike: nothing
# of the compiler's runtime has to ship beside them. Libraries named with -l resolve to static
# archives too (Windows' own import libraries are archives as well).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package has the 64-bit loader under /usr/lib/wine, not on PATH.
find_program(OSTREVO_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine
             DOC "wine64, which runs the programs built for Windows here")
if(OSTREVO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OSTREVO_WINE64}")
endif()
