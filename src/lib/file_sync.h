#pragma once

#include <filesystem>
#include <string>

// Flushes the file at `path` to the disk, its data and its size, so that a power cut
// after this leaves it whole. False with the reason when it cannot.
bool sync_file(const std::filesystem::path& path, std::string& failure);

// Flushes the folder's entries to the disk, so that a rename in it outlives a power cut.
// Where the system keeps that for itself (Windows), there is nothing to do.
bool sync_directory(const std::filesystem::path& folder, std::string& failure);
