#include "lib/shared/shared_settings.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "lib/ascii_text.h"
#include "lib/settings_file.h"
#include "lib/utf8_path.h"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A value of a connection text, quoted as libpq reads it.
std::string conninfo_value(const std::string& value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "'";
}

// The account's login name: USER where the session sets it, else the user database's
// (a service, a cron job or a namespace's shell may start the tool without USER).
std::string login_name() {
  if (const std::string user = environment("USER"); !user.empty())
    return user;
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return "";
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return "";
  return name;
}

}  // namespace

std::optional<SharedSettings> SharedSettings::load(const std::filesystem::path& directory) {
  std::map<std::string, std::string> values;
  try {
    values = read_settings_file(directory / FILE_NAME);
  } catch (const SettingsFileError& e) {
    throw SharedSettingsError(e.what());
  }
  for (const auto& [name, variable] :
       {std::pair<const char*, const char*>{"store", "CAMPUS_SHARED_STORE"},
        {"ca", "CAMPUS_SHARED_CA"},
        {"technician", "CAMPUS_TECHNICIAN"},
        {"writer_role", "CAMPUS_SHARED_WRITER_ROLE"}}) {
    if (const std::string value = environment(variable); !value.empty())
      values[name] = value;
  }
  return from_values(std::move(values));
}

std::optional<SharedSettings> SharedSettings::from_values(
    std::map<std::string, std::string> values) {
  const std::string store = values["store"];
  if (store.empty())
    return std::nullopt;
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
      PQconninfoParse(store.c_str(), &error), PQconninfoFree);
  if (!options) {
    const std::string reason = error != nullptr ? trimmed(error) : "无法解析";
    PQfreemem(error);
    throw SharedSettingsError("共享记录的连接设置有误：" + reason);
  }
  // the connection text made again from what libpq read (a key = value text or a
  // postgresql:// address alike), with what the tool adds where the store says nothing
  std::map<std::string, std::string> given;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr)
      continue;
    const std::string keyword = option->keyword;
    if (keyword == "password") {
      throw SharedSettingsError(
          "共享记录的连接设置中不能写密码：请把密码写在~/.pgpass（或PGPASSFILE指定的文件）中");
    }
    given[keyword] = option->val;
  }
  if (!values["ca"].empty())
    given["sslrootcert"] = values["ca"];
  // verified TLS unless the store says otherwise; a server that stops answering is
  // noticed (keepalives while waiting, tcp_user_timeout while data goes unacknowledged,
  // the server's own statement_timeout below the tool's bound on every statement), and
  // no round of the sync waits for ever
  for (const auto& [keyword, value] :
       {std::pair<const char*, const char*>{"sslmode", "verify-full"},
        {"connect_timeout", "10"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "20000"},
        {"options", "-c statement_timeout=25000"},
        {"application_name", "campus-device-manager"}})
    given.try_emplace(keyword, value);
  SharedSettings settings;
  for (const auto& [keyword, value] : given)
    settings.conninfo +=
        (settings.conninfo.empty() ? "" : " ") + keyword + "=" + conninfo_value(value);
  settings.technician = values["technician"];
  if (settings.technician.empty())
    settings.technician = login_name();
  settings.workstation = host_name();
  const std::string writer_role = ascii_lower(values["writer_role"]);
  if (!writer_role.empty() && writer_role != "yes" && writer_role != "no")
    throw SharedSettingsError("共享记录的设置writer_role只能是yes或no：" + values["writer_role"]);
  settings.writer_role = writer_role == "yes";
  return settings;
}
