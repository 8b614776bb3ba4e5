#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "operation_progress.h"

// Where the release catalogue lives and how patient the HTTPS client is.
struct HttpSettings {
  std::string catalogue_url;
  std::string ca_bundle;  // an extra CA file trusted beside the system's store; empty: none
  std::chrono::seconds connect_timeout{15};
  // A transfer slower than low_speed_limit bytes per second for low_speed_time ends.
  long low_speed_limit = 1024;
  std::chrono::seconds low_speed_time{30};

  // The compiled-in catalogue address unless CAMPUS_CATALOGUE_URL names another;
  // CAMPUS_CA_BUNDLE names the extra CA file.
  static HttpSettings from_environment();
};

// A request that failed: `kind` names the failure (CurlError, HTTPStatusError, OSError,
// UnsupportedProtocol), `details` says what happened; what() is "kind(details)".
class HttpError : public std::runtime_error {
 public:
  HttpError(std::string kind, std::string details);
  const std::string& kind() const { return _kind; }
  const std::string& details() const { return _details; }

 private:
  std::string _kind;
  std::string _details;
};

// The catalogue is unusable: a line without a blank.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One HTTPS client: GET only, https only, redirects not followed, the server's
// certificate and name verified. Only 2xx answers count; anything else is an HttpError.
class HttpClient {
 public:
  explicit HttpClient(const HttpSettings& settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body as text.
  std::string fetch(const std::string& url);
  // Streams the body into a temporary file beside `path` and renames it over `path`
  // once whole: a failure leaves neither a partial file nor a damaged older one.
  // `progress` (if any) hears the bytes received as they come.
  void download(const std::string& url, const std::filesystem::path& path,
                const TransferProgress& progress = {});

 private:
  void perform(const std::string& url, void* sink,
               std::size_t (*write)(char*, std::size_t, std::size_t, void*),
               const TransferProgress* progress = nullptr);

  HttpSettings _settings;
  void* _curl;
};

// Whether `url` has the https scheme (any case).
bool is_https(const std::string& url);

// A package's file name that names a plain file in the working directory on every
// system: not empty, "." or "..", no path separator, drive or stream colon, none of
// Windows' forbidden characters or control characters, no trailing dot or blank (Windows
// drops them), and not a device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// in any case, with or without an extension).
bool is_plain_file_name(const std::string& name);

// App name -> package address, as the catalogue text gives it: later lines win, empty
// lines are skipped, fields after the second are ignored. Throws CatalogueError for a
// non-empty line without a blank.
std::map<std::string, std::string> parse_catalogue(const std::string& text);

// (file, nothing) once the app's package is in `directory` (the working directory when
// empty; the file is then its name, else the directory joined with it), or (nothing,
// message) when the app is not in the catalogue or its package cannot be downloaded.
// A catalogue that cannot be fetched or read throws. `progress` (if any) hears the
// package's bytes as they come.
using AppDownload = std::pair<std::optional<std::string>, std::optional<std::string>>;
AppDownload download_app(const std::string& app_name, const TransferProgress& progress = {});
AppDownload download_app(const std::string& app_name, const HttpSettings& settings,
                         const TransferProgress& progress = {},
                         const std::filesystem::path& directory = {});

// The convenience forms, one client per call.
std::string fetch(const std::string& url);
void download(const std::string& url, const std::filesystem::path& path);
