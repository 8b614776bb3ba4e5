#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/child_process.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

// APKs for tests, made by Debian's aapt or aapt2 against the framework's resources: what
// Android's own build tools write, independent of the tool's reader.
struct ApkSpec {
  std::string package{};
  std::string version_code{};        // as the manifest writes it ("42", "0x10"); empty: none
  std::string version_name{};        // empty: none
  std::size_t filler = 0;            // bytes of a stored, incompressible entry beside the manifest
  unsigned seed = 1;                 // what the filler is made of
  bool aapt2 = false;                // linked by aapt2 instead of aapt
  std::vector<std::string> extra{};  // further arguments of the linking tool
};

inline constexpr const char* FRAMEWORK_RESOURCES =
    "/usr/share/android-framework-res/framework-res.apk";

// Runs a program to its end; its output, or a failure naming it and its exit status.
inline std::string run_tool(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  std::string output;
  while (const auto line = child.read_line(std::chrono::seconds(60)))
    output += *line + "\n";
  const auto status = child.wait_exit(std::chrono::seconds(60));
  if (!status || *status != 0)
    throw std::runtime_error(argv[0] + " failed (" + std::to_string(status.value_or(-1)) +
                             "): " + output);
  return output;
}

inline std::string xml_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Writes the APK to `path`.
inline void make_apk(const ApkSpec& spec, const std::filesystem::path& path) {
  TempDir work;
  std::string manifest =
      "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"" +
      xml_escaped(spec.package) + "\"";
  if (!spec.version_code.empty())
    manifest += " android:versionCode=\"" + xml_escaped(spec.version_code) + "\"";
  if (!spec.version_name.empty())
    manifest += " android:versionName=\"" + xml_escaped(spec.version_name) + "\"";
  manifest += "><application android:label=\"app\"/></manifest>\n";
  std::ofstream(work / "AndroidManifest.xml") << manifest;
  const std::string apk = (work / "app.apk").string();
  std::vector<std::string> argv =
      spec.aapt2
          ? std::vector<std::string>{"aapt2",      "link",
                                     "--manifest", (work / "AndroidManifest.xml").string(),
                                     "-I",         FRAMEWORK_RESOURCES,
                                     "-o",         apk}
          : std::vector<std::string>{
                "aapt", "package",           "-f", "-M", (work / "AndroidManifest.xml").string(),
                "-I",   FRAMEWORK_RESOURCES, "-F", apk};
  argv.insert(argv.end(), spec.extra.begin(), spec.extra.end());
  run_tool(argv);
  if (spec.filler > 0) {
    std::ofstream(work / "filler.bin", std::ios::binary) << random_bytes(spec.filler, spec.seed);
    // aapt names the entry as it is given: from inside the folder, a plain name
    run_tool({"/bin/sh", "-c", "cd \"$0\" && exec aapt add -0 bin app.apk filler.bin >/dev/null",
              work.path().string()});
  }
  std::filesystem::copy_file(apk, path, std::filesystem::copy_options::overwrite_existing);
}

// The APK's bytes.
inline std::string make_apk(const ApkSpec& spec) {
  TempDir out;
  make_apk(spec, out / "app.apk");
  return read_file(out / "app.apk");
}

// A package's bytes as a release server holds them: an APK of `package` whose versionCode
// is `version_code`, with `filler` incompressible bytes made from `seed` beside its manifest.
// Made once per process for each set of arguments (a fixture asks for the same ones in
// every test).
inline std::string campus_apk(const std::string& package, std::int64_t version_code,
                              std::size_t filler = 0, unsigned seed = 1) {
  static std::mutex lock;
  static std::map<std::tuple<std::string, std::int64_t, std::size_t, unsigned>, std::string> made;
  const auto key = std::make_tuple(package, version_code, filler, seed);
  {
    std::lock_guard guard(lock);
    if (const auto found = made.find(key); found != made.end())
      return found->second;
  }
  std::string apk = make_apk({.package = package,
                              .version_code = std::to_string(version_code),
                              .version_name = "v" + std::to_string(version_code),
                              .filler = filler,
                              .seed = seed});
  std::lock_guard guard(lock);
  return made.emplace(key, std::move(apk)).first->second;
}

// The fields of the "package:" line of `aapt dump badging` (name, versionCode,
// versionName, ...), as aapt prints them.
inline std::map<std::string, std::string> aapt_badging(const std::filesystem::path& apk) {
  const std::string output = run_tool({"aapt", "dump", "badging", apk.string()});
  const std::string line = output.substr(0, output.find('\n'));
  if (!line.starts_with("package: "))
    throw std::runtime_error("aapt dump badging: " + line);
  // name='value' pairs; aapt puts a backslash before a quote or backslash in a value
  std::map<std::string, std::string> fields;
  for (std::size_t at = 9; at < line.size();) {
    const std::size_t equals = line.find("='", at);
    if (equals == std::string::npos)
      break;
    std::string value;
    std::size_t i = equals + 2;
    for (; i < line.size() && line[i] != '\''; ++i) {
      if (line[i] == '\\' && i + 1 < line.size())
        ++i;
      value += line[i];
    }
    fields[line.substr(at, equals - at)] = value;
    at = i + 2;
  }
  return fields;
}
