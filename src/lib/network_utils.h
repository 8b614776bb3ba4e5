#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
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
  // The whole transfer is bounded too (a server that trickles just above the low-speed
  // limit would otherwise keep it for hours): it may take `transfer_grace` plus its
  // announced size at `floor_rate` bytes per second, and never more than `max_transfer`
  // (nor, when the size is not announced, more than that).
  std::chrono::seconds transfer_grace{60};
  std::uint64_t floor_rate = 64 * 1024;
  std::chrono::seconds max_transfer{3600};

  // How long a transfer of `total` bytes (0: not announced) may take.
  std::chrono::seconds transfer_bound(std::uint64_t total) const;

  // Where the release server is: `catalogue` and `ca` of release.conf in the working
  // directory (RELEASE_SETTINGS, written by the window "设置"), CAMPUS_CATALOGUE_URL and
  // CAMPUS_CA_BUNDLE in the environment winning; else the compiled-in catalogue address.
  // A release.conf that cannot be read is said in the log and left aside.
  static HttpSettings from_environment();
};

// The working directory's file of the release server's settings ("name = value":
// catalogue = <https address of the catalogue>, ca = <an extra CA certificate file>).
inline constexpr const char* RELEASE_SETTINGS = "release.conf";

// A request that failed: `kind` names the failure (CurlError, HTTPStatusError, OSError,
// UnsupportedProtocol, TooSlow, Stopped, LengthMismatch), `details` says what happened; what() is
// "kind(details)".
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

// What tells one version of a file on the server from another (RFC 9110 8.8): its entity
// tag and its modification date, as the server sent them; empty when it sent none.
struct Validators {
  std::string etag;
  std::string last_modified;
  bool empty() const { return etag.empty() && last_modified.empty(); }
};

// How a conditional download ended.
struct Fetched {
  bool not_modified = false;  // 304: the copy held is current; nothing was written
  Validators validators;      // those of the file now held
  std::uint64_t bytes = 0;    // bytes of body received
};

// One HTTPS client: GET only, https only, redirects not followed, the server's
// certificate and name verified. Only 2xx answers count; anything else is an HttpError.
class HttpClient {
 public:
  explicit HttpClient(const HttpSettings& settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body as text. Once `stop` is requested the request ends (HttpError "Stopped").
  std::string fetch(const std::string& url, std::stop_token stop = {});
  // Streams the body into a temporary file beside `path` and renames it over `path`
  // once whole: a failure (a stop included) leaves neither a partial file nor a damaged
  // older one. `progress` (if any) hears the bytes received as they come.
  void download(const std::string& url, const std::filesystem::path& path,
                const TransferProgress& progress = {}, std::stop_token stop = {});
  // The same, asking only for a body that differs from the copy `known` describes
  // (If-None-Match, If-Modified-Since): a 304 answer writes nothing and says
  // not_modified. A body shorter or longer than the server announced is a failure.
  Fetched download_if_changed(const std::string& url, const std::filesystem::path& path,
                              const Validators& known, const TransferProgress& progress = {},
                              std::stop_token stop = {});

 private:
  struct Exchange;
  void perform(const std::string& url, void* sink,
               std::size_t (*write)(char*, std::size_t, std::size_t, void*),
               const TransferProgress* progress, std::stop_token stop,
               Exchange* exchange = nullptr);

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
// empty; the file is then its name, else the directory joined with it, which is made
// when missing), or (nothing, message) when the app is not in the catalogue or its
// package cannot be downloaded (a stop included). A catalogue that cannot be fetched
// or read throws. `progress` (if any) hears the package's bytes as they come.
using AppDownload = std::pair<std::optional<std::string>, std::optional<std::string>>;

// The package address of `app_name` in the catalogue as (address, nothing), or (nothing,
// message) when the catalogue does not name it or names an address that is not https or
// whose file name is not plain. A catalogue that cannot be fetched or read throws.
AppDownload find_app_url(HttpClient& client, const HttpSettings& settings,
                         const std::string& app_name, std::stop_token stop = {});
AppDownload download_app(const std::string& app_name, const TransferProgress& progress = {},
                         const std::filesystem::path& directory = {}, std::stop_token stop = {});
AppDownload download_app(const std::string& app_name, const HttpSettings& settings,
                         const TransferProgress& progress = {},
                         const std::filesystem::path& directory = {}, std::stop_token stop = {});

// The steps of download_app with `get` putting the package (its address) into the file
// (its path): a failure it throws is the download's message.
using PackageGetter =
    std::function<void(HttpClient& client, const std::string& url, const std::string& file)>;
AppDownload download_app(const std::string& app_name, const HttpSettings& settings,
                         const std::filesystem::path& directory, std::stop_token stop,
                         const PackageGetter& get);

// The convenience forms, one client per call.
std::string fetch(const std::string& url);
void download(const std::string& url, const std::filesystem::path& path);
