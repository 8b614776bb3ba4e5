#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/health/health_facts.h"

// The folder of the working directory that diagnostic bundles are written to.
inline constexpr const char* DIAGNOSTICS_FOLDER = "diagnostics";

// What the tool itself knows of a terminal, for its bundle.
struct DiagnosticContext {
  std::string name;  // in the bundle's file name: the CMDB ID, else the address
  std::string uuid;
  std::string cmdb_id;
  std::string ip;
  std::string journal_csv;          // its last journal entries as CSV, newest first
  std::size_t journal_entries = 0;  // how many
  std::string last_failure;  // the newest failure among them: "<time> <operation>：<message>"
  std::vector<std::string> tool_log;  // the tool's log lines about it
  bool tool_log_cut = false;          // older ones were let go for the bounds
  std::filesystem::path folder = DIAGNOSTICS_FOLDER;
};

// How much a bundle may take from a terminal.
struct DiagnosticLimits {
  std::size_t logcat_lines = 5000;
  std::size_t max_file = 8 * 1024 * 1024;    // any one command's output (its head is kept)
  std::size_t max_total = 40 * 1024 * 1024;  // every file together, before compression
  std::chrono::seconds time{120};            // the whole collection
};

// One file of a bundle: its name in the zip, its content, and what it is (README.txt).
struct BundleFile {
  std::string name;
  std::string content;
  std::string about;
};

// What a bundle found, for the fleet's summary and the journal.
struct DiagnosticSummary {
  std::filesystem::path file;  // the zip written
  std::uint64_t bytes = 0;     // its size
  std::optional<HealthFacts> facts;
  std::string battery;               // "85%，充电中"
  std::vector<std::string> missing;  // each file left out, and why
};
