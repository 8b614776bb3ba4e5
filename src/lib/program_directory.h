#pragma once

#include <filesystem>

// The directory of the running executable, absolute, with links resolved.
std::filesystem::path program_directory();
