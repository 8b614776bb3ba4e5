# Cross-compiling for 64-bit Windows 10 with Debian's mingw-w64 (the POSIX thread
# model, which std::thread and std::mutex need) on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CAMPUS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CAMPUS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CAMPUS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CAMPUS_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross sysroot and from the prefix the Windows
# dependencies were built into (CAMPUS_WIN_PREFIX), never from the build machine's
# /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${CAMPUS_MINGW_TRIPLE} ${CAMPUS_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# static libraries only: an import library would make the program need its DLL
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)

# Windows 10 is the oldest system the program supports.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)

# One executable that needs no DLLs of the compiler beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
