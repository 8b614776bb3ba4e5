#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where the program was built from: branch, commit and commit date, taken from git when
// the program's own directory is a working copy, else from "version.json" there, plus
// the ownership notice. Gathered once; its text form is the main window's footer.
class VersionInfo {
 public:
  static constexpr std::array<std::string_view, 4> _keys{"git_symbolic_ref", "git_rev_parse",
                                                         "git_date", "copyright"};
  static constexpr std::string_view FILE_NAME = "version.json";

  // Fixes the program's own directory, then generate(), and load() only when that fails.
  explicit VersionInfo(std::filesystem::path program_dir);

  // The process-wide instance, for the directory of the running executable.
  static VersionInfo& instance();

  bool generate();
  bool load();
  // generate(), then write "version.json" into `directory` (by default the program's
  // own); true when the file was written.
  bool dump();
  bool dump(const std::filesystem::path& directory);

  // Runs the command without a shell in the program's own directory; its standard error
  // reaches ours. Exit status and the trimmed UTF-8 output, or the status and "" when
  // the status is not 0; -1 when the command could not be started.
  std::pair<int, std::string> _shell(const std::vector<std::string>& command) const;

  // "{copyright}(rev: {branch}@{first 8 of commit} {date})"
  std::string text() const;
  // The version file's text: the four keys in order, one line, ASCII.
  std::string json() const;

  // The owner named in the notice, a build setting.
  static std::string_view owner_name();

  std::string git_symbolic_ref = "-";
  std::string git_rev_parse = "-";
  std::string git_date;
  std::string copyright;

 private:
  std::string* field(std::string_view key);

  std::filesystem::path _program_dir;
};
