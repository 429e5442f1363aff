# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: the win32 thread model
# of GCC 12 lacks std::mutex and std::thread). Everything links statically, so the .exe files
# need no DLLs beside them. ORU_WIN_SYSROOT holds libsodium and GoogleTest built for mingw
# (scripts/windows-deps, scripts/windows-build).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORU_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORU_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORU_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ORU_MINGW}-windres)
set(CMAKE_AR ${ORU_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORU_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ORU_WIN_SYSROOT)
  set(ORU_WIN_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-win/sysroot")
endif()
get_filename_component(ORU_WIN_SYSROOT "${ORU_WIN_SYSROOT}" ABSOLUTE)
set(ORU_WIN_SYSROOT "${ORU_WIN_SYSROOT}" CACHE PATH "mingw libraries (libsodium, GoogleTest)")

set(CMAKE_FIND_ROOT_PATH /usr/${ORU_MINGW} ${ORU_WIN_SYSROOT})
set(CMAKE_PREFIX_PATH ${ORU_WIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the mingw libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ORU_WIN_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs under Wine.
find_program(ORU_WINE NAMES wine wine64)
if(ORU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORU_WINE})
endif()
