#include "version.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/ascii_text.h"
#include "lib/json_text.h"
#include "lib/program_directory.h"
#include "lib/utf8.h"
#include "lib/whole_file.h"

#ifndef CAMPUS_OWNER_NAME
#define CAMPUS_OWNER_NAME ""
#endif

namespace {}  // namespace

VersionInfo::VersionInfo(std::filesystem::path program_dir) : _program_dir(std::move(program_dir)) {
  if (!generate()) {
    load();
  }
}

std::string_view VersionInfo::owner_name() {
  return CAMPUS_OWNER_NAME;
}

VersionInfo& VersionInfo::instance() {
  static VersionInfo process_version(program_directory());
  return process_version;
}

std::pair<int, std::string> VersionInfo::_shell(const std::vector<std::string>& command) const {
  if (command.empty()) {
    return {-1, {}};
  }
  QStringList arguments;
  for (auto it = std::next(command.begin()); it != command.end(); ++it) {
    arguments << QString::fromStdString(*it);
  }
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setWorkingDirectory(QString::fromStdString(_program_dir.string()));
  process.start(QString::fromStdString(command.front()), arguments);
  if (!process.waitForStarted(-1)) {
    return {-1, {}};
  }
  process.closeWriteChannel();
  process.waitForFinished(-1);
  const QByteArray output = process.readAllStandardOutput();
  if (process.exitStatus() != QProcess::NormalExit) {
    return {-1, {}};
  }
  if (process.exitCode() != 0) {
    return {process.exitCode(), {}};
  }
  return {0,
          trimmed(std::string_view(output.constData(), static_cast<std::size_t>(output.size())))};
}

bool VersionInfo::generate() {
  std::error_code ignored;
  if (!std::filesystem::exists(_program_dir / ".git", ignored)) {
    return false;
  }
  // Each step sets its field before the next may fail, and a failure undoes nothing.
  const auto run = [this](std::vector<std::string> command, std::string& out) {
    auto [status, text] = _shell(command);
    if (status != 0 || !utf8::is_valid(text)) {
      return false;
    }
    out = std::move(text);
    return true;
  };
  if (!run({"git", "symbolic-ref", "--short", "-q", "HEAD"}, git_symbolic_ref)) {
    return false;
  }
  if (!run({"git", "rev-parse", "HEAD"}, git_rev_parse)) {
    return false;
  }
  std::string date_line;
  if (!run({"git", "show", "-s", "--format=%ci"}, date_line)) {
    return false;
  }
  git_date = date_line.substr(0, date_line.find(' '));
  const std::string year = git_date.substr(0, git_date.find('-'));
  copyright = "Copyright © " + year + " " + std::string(owner_name());
  return true;
}

std::string* VersionInfo::field(std::string_view key) {
  if (key == _keys[0])
    return &git_symbolic_ref;
  if (key == _keys[1])
    return &git_rev_parse;
  if (key == _keys[2])
    return &git_date;
  if (key == _keys[3])
    return &copyright;
  return nullptr;
}

bool VersionInfo::load() {
  std::ifstream file(_program_dir / FILE_NAME, std::ios::binary);
  if (!file) {
    return false;
  }
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(content);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!object.is_object()) {
    return false;
  }
  for (const std::string_view key : _keys) {
    const auto it = object.find(std::string(key));
    // A value that is not a text stops the loop like a missing key: the footer never
    // shows a number or an object where a branch name or date belongs.
    if (it == object.end() || !it->is_string()) {
      return false;
    }
    *field(key) = it->get<std::string>();
  }
  return true;
}

std::string VersionInfo::json() const {
  nlohmann::ordered_json object;
  object[std::string(_keys[0])] = git_symbolic_ref;
  object[std::string(_keys[1])] = git_rev_parse;
  object[std::string(_keys[2])] = git_date;
  object[std::string(_keys[3])] = copyright;
  return json_text::dump(object);
}

bool VersionInfo::dump() {
  return dump(_program_dir);
}

bool VersionInfo::dump(const std::filesystem::path& directory) {
  if (!generate()) {
    return false;
  }
  const std::string text = json();
  std::string failure;
  if (!write_whole_file(directory / FILE_NAME, text, failure)) {
    std::cerr << "version: " << failure << std::endl;
    return false;
  }
  return true;
}

std::string VersionInfo::text() const {
  std::size_t end = 0;
  int characters = 0;
  while (end < git_rev_parse.size() && characters < 8) {
    utf8::decode(git_rev_parse, end);
    ++characters;
  }
  const std::string commit = characters < 8 ? "-" : git_rev_parse.substr(0, end);
  return copyright + "(rev: " + git_symbolic_ref + "@" + commit + " " + git_date + ")";
}
