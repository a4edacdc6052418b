# Cross-compiles the Windows x64 build on Debian with MinGW-w64 (the posix
# thread model, so std::thread and std::mutex work), for checking the Windows
# build under Wine:
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The runtime libraries (libgcc, libstdc++, winpthread) are linked statically,
# so the programs and the stand-in dxcompiler.dll run without copying MinGW's
# DLLs next to them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QW_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only: the host's
# /usr/include is Linux's and must not leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${QW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# {fmt} and xxHash are header-only libraries; the Windows build takes just
# those headers from the host (the root CMakeLists exposes them through a
# folder of its own that holds nothing else). GoogleTest is built from the
# sources Debian's googletest package ships.
set(QW_HOST_HEADER_DIR /usr/include CACHE PATH "Folder holding fmt/ and xxhash.h, used header-only")
set(QW_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built with the tests")

# ctest runs the Windows programs under Wine. Debian's wine64 package keeps
# its loader outside PATH.
find_program(QW_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QW_WINE})
endif()
