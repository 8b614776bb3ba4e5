#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/shared/pg_connection.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

// A real PostgreSQL server for a test (tests/peers/postgres_server.sh) on 10.77.0.1:5432
// with TLS by a CA of this run, the database "campus", the administrator "campus_admin".
// Passwords live in a pgpass file of the run (PGPASSFILE), as a technician's would.
class PostgresServer {
 public:
  explicit PostgresServer(int port = 5432) : _port(port) {
    const auto peers = env_path("CAMPUS_SOURCE_DIR") / "tests" / "peers";
    _process = std::make_unique<ChildProcess>(
        std::vector<std::string>{(peers / "postgres_server.sh").string(),
                                 (_dir.path() / "pg").string(), std::to_string(port)});
    if (_process->read_until("ready", std::chrono::seconds(60)) != "ready")
      throw std::runtime_error("postgres_server.sh did not start");
    std::ifstream in(_dir.path() / "pg" / "admin-password");
    std::getline(in, _admin_password);
    add_password("campus_admin", _admin_password);
    setenv("PGPASSFILE", pgpass().c_str(), 1);
  }

  std::filesystem::path ca() const { return _dir.path() / "pg" / "pg-ca.crt"; }
  std::filesystem::path pgpass() const { return _dir.path() / "pgpass"; }
  // A connection string for `user` over TLS, verified against the run's CA.
  std::string conninfo(const std::string& user = "campus_admin") const {
    return "host=10.77.0.1 port=" + std::to_string(_port) + " dbname=campus user=" + user +
           " sslmode=verify-full sslrootcert=" + ca().string() + " connect_timeout=5";
  }
  // The password of `user` into the run's pgpass file.
  void add_password(const std::string& user, const std::string& password) {
    std::ofstream out(pgpass(), std::ios::app);
    out << "10.77.0.1:" << _port << ":campus:" << user << ":" << password << "\n";
    out.close();
    std::filesystem::permissions(
        pgpass(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // A technician's login in the writer role (made by a migration with roles).
  void add_technician(const std::string& user, const std::string& password) {
    PgConnection admin(conninfo());
    admin.exec("SELECT 1");
    // role names and passwords cannot be parameters of CREATE ROLE: these are the test's own
    admin.run_script(
        ("CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "' IN ROLE campus_writer")
            .c_str());
    add_password(user, password);
  }
  // Stops and starts the server (pg_ctl), its data kept.
  void stop() { pg_ctl("stop -m fast"); }
  void start() { pg_ctl("start -l " + (_dir.path() / "pg" / "server.log").string()); }

 private:
  void pg_ctl(const std::string& action) {
    const std::string command =
        "runuser -u postgres -- \"$(ls -d /usr/lib/postgresql/*/bin | "
        "sort -V | tail -1)/pg_ctl\" -D '" +
        (_dir.path() / "pg" / "data").string() + "' -w " + action + " > /dev/null";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("pg_ctl " + action + " failed");
  }

  TempDir _dir;
  int _port;
  std::string _admin_password;
  std::unique_ptr<ChildProcess> _process;
};
