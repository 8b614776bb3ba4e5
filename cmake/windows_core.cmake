# windows.h without the old winsock.h (Asio takes winsock2.h) and without the min and max
# macros, in our own units (the libraries built from Debian's sources keep their own).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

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
