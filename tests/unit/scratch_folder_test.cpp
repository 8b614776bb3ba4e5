// The tool's own folders in the working directory: unique, removed with what they hold,
// kept on request, and what a killed run left removed at the next start.
#include "lib/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

// ScratchFolder::ROOT is a relative path, so a test has to stand in a directory of its own before
// it makes folders. The destructor's body runs before the members are destroyed: the process steps
// back to the previous directory first, and only then does dir go.
struct InTempDir {
  InTempDir() : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
  }
  ~InTempDir() { std::filesystem::current_path(previous); }
  TempDir dir;
  std::filesystem::path previous;
};

TEST(ScratchFolder, EachActionHasAFolderOfItsOwnThatGoesWithIt) {
  InTempDir work;
  std::filesystem::path first_path;
  {
    ScratchFolder first("deploy");
    ScratchFolder second("deploy");
    // The path is copied out because first no longer exists when its removal is checked below.
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), ScratchFolder::ROOT);
    EXPECT_TRUE(std::filesystem::is_directory(first.path()));
    // The folder is not empty when it goes, so its removal has to be recursive.
    std::ofstream(first.path() / "journal.sqlite3") << "a download named like the journal";
  }
  EXPECT_FALSE(std::filesystem::exists(first_path));
  EXPECT_FALSE(std::filesystem::exists(ScratchFolder::ROOT)) << "no empty folder stays";
  {
    ScratchFolder kept("usb-10.77.0.5:5555", false);
    // With false the name is used without anything added to make it unique, and the colon becomes
    // an underscore.
    EXPECT_EQ(kept.path(), std::filesystem::path(ScratchFolder::ROOT) / "usb-10.77.0.5_5555");
    kept.keep();
  }
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(ScratchFolder::ROOT) /
                                            "usb-10.77.0.5_5555"));
}

TEST(ScratchFolder, WhatAKilledRunLeftGoesAtTheNextStart) {
  InTempDir work;
  const std::filesystem::path root = ScratchFolder::ROOT;
  for (const auto& folder :
       {root / "batch-1/launcher-rk", root / "deploy-2", root / "usb-SER1",
        std::filesystem::path("batch-packages-20251212-1"), std::filesystem::path("packages")}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "file") << "x";
  }
  ScratchFolder::remove_leftovers();
  // The leftover held a nested launcher-rk with a file in it, so the whole tree has to go.
  EXPECT_FALSE(std::filesystem::exists(root / "batch-1"));
  EXPECT_FALSE(std::filesystem::exists(root / "deploy-2"));
  EXPECT_FALSE(std::filesystem::exists("batch-packages-20251212-1"));
  EXPECT_TRUE(std::filesystem::exists(root / "usb-SER1/file")) << "kept for the technician";
  EXPECT_TRUE(std::filesystem::exists("packages/file")) << "not the tool's";
  // once nothing of it is kept, the folder itself goes too: empty, or with leftovers only
  std::filesystem::remove_all(root / "usb-SER1");
  ScratchFolder::remove_leftovers();
  EXPECT_FALSE(std::filesystem::exists(root));
  std::filesystem::create_directories(root / "batch-2");
  ScratchFolder::remove_leftovers();
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(ScratchFolder, PlainNames) {
  EXPECT_EQ(plain_name("launcher-rk"), "launcher-rk");
  EXPECT_EQ(plain_name("10.77.0.5:5555"), "10.77.0.5_5555");
  EXPECT_EQ(plain_name("../etc"), ".._etc");
  // Two dots alone would mean the parent directory, hence the underscore in front; in "../etc"
  // replacing the slash is enough.
  EXPECT_EQ(plain_name(".."), "_..");
  // Replacement goes byte by byte: two characters of three UTF-8 bytes give six underscores.
  EXPECT_EQ(plain_name("串口"), "______");
  EXPECT_EQ(plain_name(""), "_");
}

}  // namespace
