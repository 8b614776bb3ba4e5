#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A folder of the tool's own for the files an action makes and removes again (downloaded
// packages, a terminal's properties file): under "campus-temp" in the working directory,
// named for its purpose and unique to this run, so that nothing a release catalogue or
// a terminal names can land on the working directory's own files (the journal, the
// roster, log.txt), and two actions never share a file. Removed with everything in it
// when the object goes, unless kept. Any thread.
class ScratchFolder {
 public:
  static constexpr const char* ROOT = "campus-temp";

  // Makes ROOT/<purpose>-<unique> (ROOT/<purpose> when not `unique`); throws
  // std::filesystem::filesystem_error when it cannot. `purpose` is made a plain name.
  explicit ScratchFolder(std::string_view purpose, bool unique = true);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return _path; }
  // Leaves the folder in place (for the technician to look at).
  void keep() { _keep = true; }

  // Removes what runs before this one left in ROOT (they crashed or were killed), and
  // the batch package folders of earlier versions ("batch-packages-*" in the working
  // directory). Folders "usb-*" stay: they hold a terminal's properties file kept for
  // the technician after a failed push. Only for the instance that owns the working
  // directory.
  static void remove_leftovers();
  // Removes ROOT when nothing is left in it: the working directory keeps no empty folder
  // of ours. A folder of ROOT that another owner made (a batch's packages) calls it as it
  // goes.
  static void remove_root_if_empty();

 private:
  std::filesystem::path _path;
  bool _keep = false;
};

// A name that is a plain file name on every system: `text` with every character but
// ASCII letters, digits, '.', '-' and '_' replaced by '_' ("10.77.0.5:5555" gives
// "10.77.0.5_5555").
std::string plain_name(std::string_view text);
