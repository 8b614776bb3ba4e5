# windows.h without the old winsock.h (Asio takes winsock2.h) and without the min and max
# macros, in our own units (the libraries built from Debian's sources keep their own).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

# Asio's select reactor rather than its I/O completion port. Each operation on a terminal
# runs a short loop of its own, and on the completion port every such loop starts a thread
# for its timers and joins it at the end: a thread per operation. Under Wine 8 that start
# now and then never returns (the operation hangs), and only the completion-port build
# showed a test's fresh strings overwritten after such a loop had ended (never seen on
# Linux, under AddressSanitizer neither); the select reactor keeps a loop's timers on the
# loop's own thread, as on Linux.
add_compile_definitions(ASIO_DISABLE_IOCP)

# What the Windows core links, from the prefix scripts/windows-deps fills: the libraries
# built from Debian's sources there, and the header-only ones compiled into each unit
# (spdlog and fmt have no compiled library for Windows).
add_library(campus_header_only INTERFACE)
target_include_directories(campus_header_only SYSTEM INTERFACE ${CAMPUS_WIN_PREFIX}/include)

add_library(fmt::fmt INTERFACE IMPORTED)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
target_link_libraries(fmt::fmt INTERFACE campus_header_only)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_link_libraries(nlohmann_json::nlohmann_json INTERFACE campus_header_only)

find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
add_library(campus_zip INTERFACE)
target_link_libraries(campus_zip INTERFACE libzip::zip)

find_package(GTest CONFIG REQUIRED)

# CTest runs each test program through Wine, inside scripts/wine-tests.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-test)

# Two false alarms of GCC 12 that only its mingw-w64 build raises here: Asio's awaitable
# frames, which come from Asio's recycling allocator and go back to it, taken for a
# mismatched new and delete; and std::string's inlined copies in a concatenation taken
# for an access out of bounds (GCC bug 105651).
add_compile_options(-Wno-mismatched-new-delete -Wno-array-bounds -Wno-stringop-overflow)

# The windows preset builds without precompiled headers: with Windows' headers in it the
# precompiled header grows to 240 MB, and loading it makes each unit twice as slow.
