/*
 * Checks how VersionInfo describes a directory from git, or from a version.json there when git
 * does not give a branch and commit, and how text() joins the fields. Tests build throw-away
 * repositories or plain folders, construct VersionInfo on them and compare the text, where "-"
 * stands for a branch or commit that is not known. Later tests go the other way: dump() and the
 * version-dump program write the file, and the build's copy has to agree with the source tree. Git
 * and a POSIX shell are needed, and the tests of built files find their directories through
 * environment variables.
 */
#include "version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace {

using ::testing::StartsWith;

// In UTC this is still 22:07:08 on 2023-04-04, so the expected 2023-04-05 also shows that the day
// is taken in the commit's own time zone.
const std::string DATE = "2023-04-05 06:07:08 +0800";

// std::system returns a wait status, not the exit code, so it is unpacked here; -1 means that the
// shell did not exit normally or could not be started.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A throw-away working copy; the program's own directory in these tests.
class Repo {
 public:
  // The branch is named outright so that the user's init.defaultBranch cannot change the results.
  // No commit exists until commit() is called.
  explicit Repo(const std::string& branch = "main") { git("init -q -b '" + branch + "'"); }
  // The message is also the file's content, so a second call needs a different one: with the same
  // text git finds nothing to commit and fails. It goes between single quotes and must not contain
  // any.
  void commit(const std::string& message = "one") {
    const std::string file = (dir / "file").string();
    write_file(file, message);
    git("add file");
    git("-c user.name=t -c user.email=t@example.invalid commit -q -m '" + message + "'");
  }
  // ASSERT_EQ needs a function returning void and leaves only this one, so the caller carries on
  // after a failed command, with the test marked as failed.
  void git(const std::string& args) {
    const std::string env = "GIT_COMMITTER_DATE='" + DATE + "' GIT_AUTHOR_DATE='" + DATE + "' ";
    ASSERT_EQ(run(env + "git -C '" + dir.path().string() + "' " + args + " >/dev/null"), 0) << args;
  }
  // run() gives back only a status, so the output goes through a file, removed again afterwards.
  // The cut at 40 keeps the SHA-1 digits and drops the line end.
  std::string head() {
    const std::string out = (dir / "head.txt").string();
    run("git -C '" + dir.path().string() + "' rev-parse HEAD > '" + out + "'");
    std::string text = read_file(out);
    std::filesystem::remove(out);
    return text.substr(0, 40);
  }
  TempDir dir;
};

std::string notice(const std::string& year) {
  return "Copyright © " + year + " " + std::string(VersionInfo::owner_name());
}

TEST(Version, WorkingCopyOnABranch) {
  Repo repo("feature/x");
  repo.commit();
  const VersionInfo info(repo.dir.path());
  EXPECT_EQ(info.git_symbolic_ref, "feature/x");
  EXPECT_EQ(info.git_rev_parse, repo.head());
  EXPECT_EQ(info.git_date, "2023-04-05");
  EXPECT_EQ(info.copyright, notice("2023"));
  EXPECT_EQ(info.text(),
            notice("2023") + "(rev: feature/x@" + repo.head().substr(0, 8) + " 2023-04-05)");
}

TEST(Version, NothingToGoOnKeepsTheDefaults) {
  TempDir dir;
  const VersionInfo info(dir.path());
  EXPECT_EQ(info.text(), "(rev: -@- )");
}

TEST(Version, DetachedHeadFallsBackToTheVersionFile) {
  Repo repo;
  repo.commit();
  // Detached, HEAD names no branch; the commit alone is not used, and both fields stay "-".
  repo.git("checkout -q --detach");
  EXPECT_EQ(VersionInfo(repo.dir.path()).text(), "(rev: -@- )");

  write_file(repo.dir / "version.json",
             R"({"copyright": "C", "git_date": "2020-01-02", "extra": 1, )"
             R"("git_rev_parse": "0123456789abcdef", "git_symbolic_ref": "release"})");
  EXPECT_EQ(VersionInfo(repo.dir.path()).text(), "C(rev: release@01234567 2020-01-02)");
}

TEST(Version, RepositoryWithoutCommitKeepsTheBranchName) {
  Repo repo("main");
  const VersionInfo info(repo.dir.path());
  EXPECT_EQ(info.text(), "(rev: main@- )");
}

TEST(Version, GitMissingOrFailingReadsTheFile) {
  const std::string file = R"({"git_symbolic_ref": "b", "git_rev_parse": "89abcdef0123", )"
                           R"("git_date": "2021-06-15", "copyright": "\u00a9 X"})";
  {
    // .git present but not a repository: every git command fails
    TempDir dir;
    write_file(dir / ".git", "not a repository");
    write_file(dir / "version.json", file);
    EXPECT_EQ(VersionInfo(dir.path()).text(), "© X(rev: b@89abcdef 2021-06-15)");
  }
  {
    Repo repo;
    repo.commit();
    write_file(repo.dir / "version.json", file);
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string saved_path = std::getenv("PATH");
    setenv("PATH", repo.dir.path().c_str(), 1);  // no git anywhere on it
    const VersionInfo info(repo.dir.path());
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(info.text(), "© X(rev: b@89abcdef 2021-06-15)");
  }
}

TEST(Version, FileCasesThatStopEarlyOrChangeNothing) {
  struct Case {
    std::string content;
    std::string text;
  };
  const Case cases[] = {
      // a missing key stops there; fields before it keep their new values
      {R"({"git_symbolic_ref": "b", "git_rev_parse": "0123456789", "copyright": "C"})",
       "(rev: b@01234567 )"},
      // a commit identifier shorter than 8 characters shows as "-"
      {R"({"git_symbolic_ref": "b", "git_rev_parse": "abc", "git_date": "d", "copyright": ""})",
       "(rev: b@- d)"},
      // a value that is no text stops like a missing key
      {R"({"git_symbolic_ref": "b", "git_rev_parse": 12345678, "git_date": "d", "copyright": ""})",
       "(rev: b@- )"},
      {"not json", "(rev: -@- )"},
      {"[1]", "(rev: -@- )"},
      {"{\"git_symbolic_ref\": \"\xff\"}", "(rev: -@- )"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "version.json", c.content);
    EXPECT_EQ(VersionInfo(dir.path()).text(), c.text) << c.content;
  }
}

TEST(Version, DumpWritesTheFileByteForByte) {
  Repo repo;
  repo.commit();
  VersionInfo info(repo.dir.path());
  ASSERT_TRUE(info.dump());
  const std::string text = read_file(repo.dir / "version.json");
  EXPECT_THAT(text,
              StartsWith(R"({"git_symbolic_ref": "main", "git_rev_parse": ")" + repo.head() +
                         R"(", "git_date": "2023-04-05", "copyright": "Copyright \u00a9 2023 )"));
  EXPECT_EQ(text.substr(text.size() - 2), "\"}") << "no line end at the end";
  for (const char c : text) {
    // Without the cast, a byte such as 0xC2 would be -62 where char is signed and would pass as
    // below 0x80.
    EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "pure ASCII";
  }
  EXPECT_EQ(nlohmann::json::parse(text)["copyright"], notice("2023"));

  // read back as the program would read it beside an executable without .git
  TempDir elsewhere;
  std::filesystem::copy_file(repo.dir / "version.json", elsewhere / "version.json");
  EXPECT_EQ(VersionInfo(elsewhere.path()).text(), info.text());
}

TEST(VersionDump, ExitStatusTellsWhetherTheFileWasWritten) {
  const std::filesystem::path tool = env_path("CAMPUS_BUILD_DIR") / "version-dump";
  {
    TempDir dir;
    // The program works on the directory it lies in, so each case runs a copy placed in its own
    // folder.
    std::filesystem::copy_file(tool, dir / "version-dump");
    EXPECT_EQ(run((dir / "version-dump").string() + " 2>/dev/null"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "version.json"));
  }
  {
    Repo repo;
    repo.commit();
    std::filesystem::copy_file(tool, repo.dir / "version-dump");
    // run from another working directory: the program's own directory counts
    EXPECT_EQ(run("cd / && " + (repo.dir / "version-dump").string()), 0);
    EXPECT_EQ(nlohmann::json::parse(read_file(repo.dir / "version.json"))["git_rev_parse"],
              repo.head());
  }
}

}  // namespace

namespace {

TEST(VersionFile, TheBuildWritesTheSourceTreesVersionBesideTheTool) {
  const std::filesystem::path source = env_path("CAMPUS_SOURCE_DIR");
  const std::filesystem::path build = env_path("CAMPUS_BUILD_DIR");
  const VersionInfo from_git(source);
  if (from_git.git_rev_parse == "-") {
    GTEST_SKIP() << "the source tree is not a working copy with a commit on a branch";
  }
  // what the tool shows when it runs from the build directory, which has no .git
  const VersionInfo beside_tool(build);
  EXPECT_EQ(beside_tool.text(), from_git.text());
  // The file dates from the build while from_git is read now, so a commit made since then fails
  // this test until the next build writes the file again.
  EXPECT_EQ(read_file(build / "version.json"), from_git.json());
}

}  // namespace
