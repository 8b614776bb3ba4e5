// A file written whole survives a power cut: its data is on the disk before it takes the
// old file's name, and the rename is on the disk after. What reaches the system is seen
// by standing in for fsync and rename (the program's own definitions come first).
#include "lib/whole_file.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

std::mutex calls_lock;
std::vector<std::string> calls;

std::string path_of(int fd) {
  char target[4096];
  const auto n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

void record(std::string call) {
  std::lock_guard guard(calls_lock);
  calls.push_back(std::move(call));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  record("fsync " + path_of(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real =
      reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  record(std::string("rename ") + from + " " + to);
  return real(from, to);
}

namespace {

TEST(WholeFile, TheDataThenTheNameReachTheDisk) {
  TempDir dir;
  const auto path = std::filesystem::canonical(dir.path()) / "ranges.txt";
  write_file(path, "old\n");
  {
    std::lock_guard guard(calls_lock);
    calls.clear();
  }
  std::string failure;
  ASSERT_TRUE(write_whole_file(path, "10.20.0.0/22 一中\n", failure)) << failure;
  EXPECT_EQ(read_file(path), "10.20.0.0/22 一中\n");
  std::lock_guard guard(calls_lock);
  const std::string partial = path.string() + ".partial";
  EXPECT_THAT(calls,
              ::testing::ElementsAre("fsync " + partial, "rename " + partial + " " + path.string(),
                                     "fsync " + path.parent_path().string()));
  EXPECT_FALSE(std::filesystem::exists(partial));
}

}  // namespace
