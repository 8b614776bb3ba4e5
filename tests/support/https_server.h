#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/apk_maker.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// tests/peers/https_server.py on 10.77.0.1 with a CA and certificate made by openssl
// for this run, serving the files of its root folder. The client is pointed at it
// through CAMPUS_CATALOGUE_URL and CAMPUS_CA_BUNDLE (see use_for_catalogue).
class HttpsServer {
 public:
  explicit HttpsServer(int port = 8443, const std::string& name = "server") : _port(port) {
    std::filesystem::create_directories(root());
    const auto peers = env_path("CAMPUS_SOURCE_DIR") / "tests" / "peers";
    const std::string make =
        "sh '" + (peers / "make_certs.sh").string() + "' '" + _dir.path().string() + "' " + name;
    if (std::system(make.c_str()) != 0) {
      throw std::runtime_error("make_certs.sh failed");
    }
    _ca = _dir.path() / (name + "-ca.crt");
    _process = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (peers / "https_server.py").string(), "--port", std::to_string(port),
        "--cert", (_dir.path() / (name + ".crt")).string(), "--key",
        (_dir.path() / (name + ".key")).string(), root().string()});
    if (_process->read_until("ready", std::chrono::seconds(10)) != "ready") {
      throw std::runtime_error("https_server.py did not start");
    }
  }

  std::filesystem::path root() const { return _dir.path() / "root"; }
  const std::filesystem::path& ca() const { return _ca; }
  std::string url(const std::string& path) const {
    return "https://10.77.0.1:" + std::to_string(_port) + "/" + path;
  }

  // Serves `content` at `path`.
  void put(const std::string& path, const std::string& content) const {
    std::filesystem::create_directories((root() / path).parent_path());
    write_file(root() / path, content);
  }

  // The paths requested since the last call, in order.
  std::vector<std::string> requests() {
    drain();
    return std::exchange(_requests, {});
  }

  // The answers sent since the last call, in order: "200 <path>" (a body) or "304 <path>"
  // (not modified).
  std::vector<std::string> answers() {
    drain();
    return std::exchange(_answers, {});
  }

  // The launchers and Plavet/Aurelan campus apps of the rk and hik platforms: a catalogue
  // at archive/assets.txt, each package at pkg/<app>.apk (an APK of the launcher's or the
  // campus app's Android package, versionCode 12 or 310, with `launcher_size` or
  // `app_size` bytes beside its manifest); download_app is pointed at it, and the
  // requests so far are forgotten.
  void serve_campus_apps(std::size_t launcher_size, std::size_t app_size) {
    std::string catalogue;
    for (const char* platform : {"rk", "hik"}) {
      const std::string launcher = std::string("launcher-") + platform;
      const std::string app = std::string("plavet-kestrum-") + platform;
      put("pkg/" + launcher + ".apk",
          campus_apk("ved.adado.diravidi", 12, launcher_size, platform[0]));
      put("pkg/" + app + ".apk", campus_apk("zor.azevi.classboard", 310, app_size, platform[1]));
      for (const auto& name : {launcher, app})
        catalogue += name + " " + url("pkg/" + name + ".apk") + "\n";
    }
    put("archive/assets.txt", catalogue);
    use_for_catalogue("archive/assets.txt");
    requests();
  }

  // Makes download_app read its catalogue from `path` here and trust this server's CA.
  void use_for_catalogue(const std::string& path) const {
    setenv("CAMPUS_CATALOGUE_URL", url(path).c_str(), 1);
    setenv("CAMPUS_CA_BUNDLE", _ca.string().c_str(), 1);
  }

 private:
  void drain() {
    while (auto line = _process->read_line(std::chrono::milliseconds(200))) {
      if (line->rfind("GET ", 0) == 0)
        _requests.push_back(line->substr(4));
      else if (line->rfind("SENT ", 0) == 0)
        _answers.push_back(line->substr(5));
    }
  }

  std::vector<std::string> _requests;
  std::vector<std::string> _answers;
  int _port;
  TempDir _dir;
  std::filesystem::path _ca;
  std::unique_ptr<ChildProcess> _process;
};
