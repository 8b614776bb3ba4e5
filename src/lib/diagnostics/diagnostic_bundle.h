#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/adb/adb_connection.h"
#include "lib/diagnostics/diagnostic_summary.h"
#include "lib/fleet/service_journal.h"
#include "lib/health/health_facts.h"

// The battery's level and whether it is charging, from `dumpsys battery`; empty when the
// output has no level.
std::string battery_text(std::string_view dumpsys_battery);

// A terminal's context: its last `entries` journal entries (from `journal`, when there is
// one) and the lines about it of the tool's log (`log_file`, by default the process
// logger's file, when it can be read; see ToolLogLines). Reads files: not on the
// interface thread.
DiagnosticContext diagnostic_context(const std::string& uuid, const std::string& cmdb_id,
                                     const std::string& ip, const ServiceJournal* journal,
                                     const std::filesystem::path& log_file = {},
                                     std::size_t entries = 100);

// Collects the terminal's side over the open connection into `files`, one command at a
// time: its facts (health.txt), getprop, dumpsys battery and meminfo, df, the last lines
// of logcat, the campus apps' versions and the screen (screen.png). Each text is redacted
// (redact_secrets). A command that fails or passes the limits leaves its file out, with
// the reason in summary.missing; a lost connection, a time-out or a stop ends it all
// (thrown), and `files` keeps what came before.
asio::awaitable<void> collect_terminal_files(adb::AdbConnection& connection,
                                             const DiagnosticLimits& limits,
                                             std::vector<BundleFile>& files,
                                             DiagnosticSummary& summary);

// The tool's own files for the bundle: journal.csv, tool-log.txt (its newest lines, as
// many as the room `limits.max_total` leaves beside `files`), then README.txt (what each
// file of `files` is) and errors.txt (what is missing, when anything is).
void add_tool_files(const DiagnosticContext& context, std::time_t when,
                    std::vector<BundleFile>& files, DiagnosticSummary& summary,
                    const DiagnosticLimits& limits);

// Writes the files as a zip (libzip, deflated) in context.folder under the terminal's
// stamped name, whole or not at all; sets summary.file and summary.bytes. Throws
// std::runtime_error with the reason when it cannot.
void write_bundle(const DiagnosticContext& context, std::time_t when,
                  const std::vector<BundleFile>& files, DiagnosticSummary& summary);
