#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

// The shared store is not usable as set (a password written into the setting, an
// unreadable file, a connection text libpq cannot read).
class SharedSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the district's shared record is kept, and who writes to it. Read from
// shared.conf in the working directory ("name = value" lines, "#" comments):
//   store = <a libpq connection string, or "service=NAME" of pg_service.conf>
//   ca = <a CA file the server's certificate must chain to>
//   technician = <the name entries are recorded under>
//   writer_role = yes (an administrator's login: also make the technicians' role)
// and from the environment, which wins: CAMPUS_SHARED_STORE, CAMPUS_SHARED_CA,
// CAMPUS_TECHNICIAN, CAMPUS_SHARED_WRITER_ROLE. The password is libpq's business (~/.pgpass or
// PGPASSFILE): a setting that holds one is refused, as it would sit in the clear. Unless the store
// says otherwise, the server's certificate and name are verified (sslmode=verify-full).
struct SharedSettings {
  static constexpr const char* FILE_NAME = "shared.conf";

  std::string conninfo;      // what libpq connects with
  std::string technician;    // the setting's, else the login user's name
  std::string workstation;   // this computer's name
  bool writer_role = false;  // the migration makes the role campus_writer too

  // The settings, or nothing when no store is named (everything stays local).
  static std::optional<SharedSettings> load(const std::filesystem::path& directory);
  // The same from the setting's values by name (store, ca, technician, writer_role), as
  // the window "设置" checks what was typed. Throws SharedSettingsError.
  static std::optional<SharedSettings> from_values(std::map<std::string, std::string> values);
};
