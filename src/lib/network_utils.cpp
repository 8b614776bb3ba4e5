/*
 * Fetches text and files over HTTPS with libcurl, and turns an app name into a downloaded package
 * through a text catalogue. Requests made through an HttpClient end in perform, which sets up the
 * client's one curl handle from scratch, runs the transfer under a watch callback, and turns
 * failures into HttpError. Bodies go through a write callback into a string or into a temporary
 * file, which replaces the target once it is closed and measured. The download_app overloads read
 * the catalogue first, check the address and file name found there, then fetch the package with
 * the same client. Because that handle and its settings are shared by successive requests, one
 * client must not run two requests at once.
 */
#include "network_utils.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>

#include "c_file.h"
#include "error_text.h"
#include "logger.h"
#include "settings_file.h"
#include "tls_trust.h"
#include "utf8_path.h"

#ifndef CAMPUS_CATALOGUE_URL
// The last choice for the catalogue address, after the environment and release.conf. The guard
// lets a build define its own.
#define CAMPUS_CATALOGUE_URL "https://release.campus.invalid/archive/assets.txt"
#endif

namespace {

// These names become part of HttpError's details, and find_app_url searches for them there to tell
// certificate trouble from address trouble, so changing a spelling also changes which advice the
// user gets.
std::string curl_code_name(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "CURLE_UNSUPPORTED_PROTOCOL";
    case CURLE_URL_MALFORMAT:
      return "CURLE_URL_MALFORMAT";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "CURLE_COULDNT_RESOLVE_HOST";
    case CURLE_COULDNT_CONNECT:
      return "CURLE_COULDNT_CONNECT";
    case CURLE_WRITE_ERROR:
      return "CURLE_WRITE_ERROR";
    case CURLE_OPERATION_TIMEDOUT:
      return "CURLE_OPERATION_TIMEDOUT";
    case CURLE_SSL_CONNECT_ERROR:
      return "CURLE_SSL_CONNECT_ERROR";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "CURLE_PEER_FAILED_VERIFICATION";
    case CURLE_GOT_NOTHING:
      return "CURLE_GOT_NOTHING";
    case CURLE_SEND_ERROR:
      return "CURLE_SEND_ERROR";
    case CURLE_RECV_ERROR:
      return "CURLE_RECV_ERROR";
    case CURLE_PARTIAL_FILE:
      return "CURLE_PARTIAL_FILE";
    case CURLE_SSL_CACERT_BADFILE:
      return "CURLE_SSL_CACERT_BADFILE";
    case CURLE_SSL_CERTPROBLEM:
      return "CURLE_SSL_CERTPROBLEM";
    case CURLE_HTTP2:
      return "CURLE_HTTP2";
    case CURLE_HTTP2_STREAM:
      return "CURLE_HTTP2_STREAM";
    default:
      // Codes not listed keep their number, so 42 becomes "CURLcode 42".
      return "CURLcode " + std::to_string(static_cast<int>(code));
  }
}

// libcurl's process-wide setup must run before handles are used. call_once makes clients created
// at the same moment on several threads wait for a single initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_success_status(long status) {
  return status >= 200 && status < 300;
}

struct TextSink {
  CURL* curl;
  std::string body;
};

// libcurl takes a return value other than the number of bytes offered as a write failure, so the
// full product is returned. The text of an error page is collected too, but perform then throws
// and the string is dropped.
std::size_t write_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  sink->body.append(data, size * count);
  return size * count;
}

// Writes the body into an open file, refusing it at its first byte when the answer is
// not a success, so an error page never lands in the file.
struct FileSink {
  CURL* curl;
  std::FILE* file;
  // Zero means no write failed; otherwise the errno of the failed fwrite, kept for the OSError
  // that download_if_changed raises.
  int write_errno = 0;
  bool refused = false;
};

// Returning 0 for a non-empty chunk makes libcurl stop with CURLE_WRITE_ERROR. perform then looks
// at the HTTP status, so a refused 404 page is reported as HTTPStatusError and not as a write
// failure.
std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success_status(status)) {
    sink->refused = true;
    return 0;
  }
  const std::size_t written = std::fwrite(data, size, count, sink->file);
  if (written != count) {
    // errno is taken at once, because later library calls, such as closing and removing the file,
    // may overwrite it.
    sink->write_errno = errno;
    return 0;
  }
  return size * count;
}

// Puts the temporary file in the target's own directory, so the final rename does not have to
// cross file systems. For "dir/app.zip" the result looks like
// "dir/.app.zip.0123456789abcdef.part"; the random tag keeps parallel downloads of one target
// apart.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  std::uint64_t tag;
  {
    // The generator is shared by all threads and changes state with each number drawn.
    std::lock_guard guard(lock);
    tag = random();
  }
  // Needs 23 bytes: a dot, 16 hex digits, ".part" and the terminating zero.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(tag));
  return path.parent_path() / utf8_path("." + path_utf8(path.filename()) + suffix);
}

void require_https(const std::string& url) {
  if (!is_https(url)) {
    throw HttpError("UnsupportedProtocol", "不是https地址: " + url);
  }
}

std::string os_error_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace

// Each setting is chosen on its own, so the address may come from the environment while the CA
// file comes from release.conf. A variable set to an empty string counts as unset.
HttpSettings HttpSettings::from_environment() {
  HttpSettings settings;
  std::map<std::string, std::string> kept;
  try {
    // When this throws, the map stays empty and the lookups below yield empty strings, which leads
    // to the compiled-in address unless the environment names one.
    kept = read_settings_file(RELEASE_SETTINGS);
  } catch (const SettingsFileError& e) {
    logger.error(std::string("发布服务器的设置无法读取：") + e.what());
  }
  // a variable that is set and not empty wins, as the window "设置" tells
  const char* url = std::getenv("CAMPUS_CATALOGUE_URL");
  settings.catalogue_url = url && *url                  ? std::string(url)
                           : !kept["catalogue"].empty() ? kept["catalogue"]
                                                        : std::string(CAMPUS_CATALOGUE_URL);
  const char* ca = std::getenv("CAMPUS_CA_BUNDLE");
  // There is no compiled-in CA file: without a variable or an entry this stays empty.
  settings.ca_bundle = ca && *ca ? std::string(ca) : kept["ca"];
  return settings;
}

// The base class is initialised before the members, so both strings are still whole when the
// what() text is built, and are moved from afterwards.
HttpError::HttpError(std::string kind, std::string details)
    : std::runtime_error(kind + "(" + details + ")"),
      _kind(std::move(kind)),
      _details(std::move(details)) {}

bool is_https(const std::string& url) {
  static const std::string scheme = "https://";
  if (url.size() < scheme.size())
    return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
      return false;
  }
  return true;
}

// Keeps its own copy of the settings, which the watch in perform points to during a transfer. If
// no handle can be made the constructor throws, so a constructed client has one.
HttpClient::HttpClient(const HttpSettings& settings) : _settings(settings) {
  global_init();
  _curl = curl_easy_init();
  if (!_curl) {
    throw HttpError("CurlError", "curl_easy_init failed");
  }
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(static_cast<CURL*>(_curl));
}

namespace {

// What watches a transfer while it runs: the caller's progress, its stop, and the bound
// on the whole transfer. libcurl asks it at least once a second, also while no byte
// comes, and ends the transfer when it says so.
struct TransferWatch {
  // libcurl reports any abort by the callback with the same code, so the reason is kept here for
  // perform to choose between "Stopped" and "TooSlow".
  enum class Ended { no, stopped, too_slow };
  const TransferProgress* progress = nullptr;
  std::stop_token stop;
  const HttpSettings* settings = nullptr;
  // Time counts from the construction of the watch in perform, so connecting is included in the
  // bound.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Ended ended = Ended::no;
  // The bound last worked out, kept so that the error message can name the seconds that were
  // allowed.
  std::chrono::seconds bound{0};
};

// A non-zero return aborts the transfer. The stop is looked at before the time, so a transfer that
// is both stopped and late counts as stopped. The progress handler runs on the thread that made
// the request.
int watch_transfer(void* data, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<TransferWatch*>(data);
  if (watch.stop.stop_requested()) {
    watch.ended = TransferWatch::Ended::stopped;
    return 1;
  }
  // Worked out anew at each call because libcurl passes a total of 0 until the size is known: the
  // bound starts at max_transfer and may shrink once the length has arrived.
  watch.bound =
      watch.settings->transfer_bound(static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
  if (std::chrono::steady_clock::now() - watch.start > watch.bound) {
    watch.ended = TransferWatch::Ended::too_slow;
    return 1;
  }
  if (watch.progress != nullptr && *watch.progress) {
    (*watch.progress)(static_cast<std::uint64_t>(std::max<curl_off_t>(done, 0)),
                      static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
  }
  return 0;
}

}  // namespace

// With the default settings, 100 MiB at 64 KiB per second gives 1600 s, plus 60 s grace makes 1660
// s. A body under 64 KiB divides to 0 and gets the grace alone; large ones are cut to 3600 s. A
// floor_rate of 0 selects the maximum and avoids a division by zero.
std::chrono::seconds HttpSettings::transfer_bound(std::uint64_t total) const {
  if (total == 0 || floor_rate == 0)
    return max_transfer;
  const auto at_floor = std::chrono::seconds(total / floor_rate);
  return std::min(max_transfer, transfer_grace + at_floor);
}

// What a conditional request adds: the headers it sends, whether 304 is an answer, and
// the validators and status that came back (of the last response, after any interim one).
struct HttpClient::Exchange {
  curl_slist* headers = nullptr;
  bool accept_not_modified = false;
  Validators seen;
  long status = 0;
  // libcurl does not take ownership of the header list, so it has to outlive the transfer and be
  // freed here, also when perform throws. An empty list is a null pointer, which the call accepts.
  ~Exchange() { curl_slist_free_all(headers); }
};

namespace {

// libcurl hands over one header line per call, without a terminating zero, so the length must come
// from size and count. A line such as ETag: "abc" leaves "abc" with its quotes in seen.etag, ready
// to be sent back unchanged. Lines of no interest are still reported as consumed, or the transfer
// would fail.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& seen = *static_cast<Validators*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    seen = {};  // a new response begins
    return size * count;
  }
  const std::size_t colon = line.find(':');
  // The blank line that closes the headers has no colon and ends up here.
  if (colon == std::string_view::npos)
    return size * count;
  std::string name(line.substr(0, colon));
  // Header names are case-insensitive, and HTTP/2 sends them in lower case.
  for (auto& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (name == "etag")
    seen.etag = value;
  else if (name == "last-modified")
    seen.last_modified = value;
  return size * count;
}

}  // namespace

// The sink must be of the type that `write` casts it to. Without an exchange no headers are added
// or read and a 304 is an error. Returns normally just for a 2xx answer, or a 304 the exchange
// accepts, whose transfer libcurl completed.
void HttpClient::perform(const std::string& url, void* sink,
                         std::size_t (*write)(char*, std::size_t, std::size_t, void*),
                         const TransferProgress* progress, std::stop_token stop,
                         Exchange* exchange) {
  require_https(url);
  CURL* curl = static_cast<CURL*>(_curl);
  // Clears the options of the previous request, including pointers to its sink, headers and watch,
  // which no longer exist. Open connections survive a reset and can be used again.
  curl_easy_reset(curl);
  // Starts empty, so that an unused buffer can be told from a message when the error text is put
  // together.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A redirect is therefore an answer like any other: its 3xx status ends in HTTPStatusError.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // curl_easy_setopt takes variable arguments and reads a long here, so the chrono counts must be
  // cast to exactly that type.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(_settings.connect_timeout).count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, _settings.low_speed_limit);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(_settings.low_speed_time.count()));
  std::string trust_error;
  // Has to follow the reset, which would discard trust options set earlier. A failure ends the
  // request before anything is sent.
  const CURLcode trusted = set_tls_trust(curl, _settings.ca_bundle, trust_error);
  if (trusted != CURLE_OK) {
    throw HttpError("CurlError", curl_code_name(trusted) + ": " + curl_easy_strerror(trusted) +
                                     (trust_error.empty() ? "" : ": " + trust_error));
  }
  // larger reads than the 16 KiB default: fewer calls per package
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
  if (exchange != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, exchange->headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &read_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange->seen);
  }
  // the bound on the whole transfer, in case the watch is not asked (it always is)
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(_settings.max_transfer).count()));
  // Lives on this stack frame, which is enough because the callback runs within curl_easy_perform.
  TransferWatch watch;
  watch.progress = progress;
  watch.stop = std::move(stop);
  watch.settings = &_settings;
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &watch_transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  // Progress reports are off by default; without this line the watch would not be called, and
  // neither a stop nor the size-based bound would take effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // A stop requested beforehand ends the call without opening a connection.
  if (watch.stop.stop_requested())
    throw HttpError("Stopped", "已停止: " + url);

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    if (watch.ended == TransferWatch::Ended::stopped)
      throw HttpError("Stopped", "已停止: " + url);
    if (watch.ended == TransferWatch::Ended::too_slow) {
      throw HttpError("TooSlow",
                      "传输在" + std::to_string(watch.bound.count()) + "秒内没有完成: " + url);
    }
  }
  long status = 0;
  // Stays 0 when no response arrived, for instance when the host was not found.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (exchange != nullptr)
    exchange->status = status;
  // A 304 makes sense only as the answer to validators that were sent; in other cases it falls
  // under the status error below.
  const bool not_modified = status == 304 && exchange != nullptr && exchange->accept_not_modified;
  // CURLE_WRITE_ERROR is included because write_file refuses error pages that way. Other curl
  // failures, such as a connection cut during an error page, are reported as CurlError below even
  // though a status is known.
  if (status != 0 && !is_success_status(status) && !not_modified &&
      (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
    throw HttpError("HTTPStatusError", "HTTP " + std::to_string(status) + " " + url);
  }
  if (code != CURLE_OK) {
    std::string details = curl_code_name(code) + ": " + curl_easy_strerror(code);
    if (error[0] != '\0') {
      details += ": ";
      details += error;
    }
    throw HttpError("CurlError", details);
  }
}

// Holds the whole body in memory. As a failed perform throws, no partial text is returned.
std::string HttpClient::fetch(const std::string& url, std::stop_token stop) {
  TextSink sink{static_cast<CURL*>(_curl), {}};
  perform(url, &sink, &write_text, nullptr, std::move(stop));
  return std::move(sink.body);
}

// Empty validators add no conditional headers, so the file is fetched whatever copy is already
// held.
void HttpClient::download(const std::string& url, const std::filesystem::path& path,
                          const TransferProgress& progress, std::stop_token stop) {
  download_if_changed(url, path, {}, progress, std::move(stop));
}

// Works in the order temporary file, transfer, flush and close, measuring, rename. `path` itself
// is touched by the last step alone, so each earlier exit leaves an older file as it was.
Fetched HttpClient::download_if_changed(const std::string& url, const std::filesystem::path& path,
                                        const Validators& known, const TransferProgress& progress,
                                        std::stop_token stop) {
  // perform checks this as well; doing it here first avoids creating a temporary file for an
  // address that will be refused.
  require_https(url);
  Exchange exchange;
  exchange.accept_not_modified = !known.empty();
  // curl_slist_append copies the text, so the temporary string may go at the end of the statement.
  if (!known.etag.empty())
    exchange.headers =
        curl_slist_append(exchange.headers, ("If-None-Match: " + known.etag).c_str());
  if (!known.last_modified.empty())
    exchange.headers =
        curl_slist_append(exchange.headers, ("If-Modified-Since: " + known.last_modified).c_str());
  const std::filesystem::path part = temporary_beside(path);
  std::FILE* file = open_c_file(part, "wb");
  if (!file) {
    throw HttpError("OSError", path_utf8(part) + ": " + os_error_text(errno));
  }
  FileSink sink{static_cast<CURL*>(_curl), file};
  // Captures `file` by reference and so sees the null set after closing, which prevents a second
  // fclose. It closes before removing because Windows does not delete a file held open this way. A
  // failed removal is ignored so that the original error is the one reported.
  auto discard = [&] {
    if (file)
      std::fclose(file);
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  };
  try {
    perform(url, &sink, &write_file, &progress, std::move(stop), &exchange);
  } catch (...) {
    discard();
    // For a failed disk write libcurl knows only that the callback gave up; the saved errno tells
    // the real cause, such as a full disk.
    if (sink.write_errno != 0) {
      throw HttpError("OSError", path_utf8(part) + ": " + os_error_text(sink.write_errno));
    }
    throw;
  }
  // Only reached when validators were sent. The empty temporary file goes, and the caller gets its
  // own validators back, since they still describe the copy it holds.
  if (exchange.status == 304) {
    discard();
    return {true, known, 0};
  }
  // Buffered data may fail to reach the disk only now. Each errno is read directly after its call,
  // and the file is closed even if the flush failed; the flush error takes precedence in the
  // message.
  const bool flushed = std::fflush(file) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  const int close_errno = errno;
  // The stream is gone after fclose even when that reported an error, so discard must not close it
  // again.
  file = nullptr;
  if (!flushed || !closed) {
    discard();
    throw HttpError("OSError",
                    path_utf8(part) + ": " + os_error_text(flushed ? close_errno : flush_errno));
  }
  // curl ends a body at its announced length and fails a shorter one; what was written
  // is measured all the same before it counts
  curl_off_t announced = -1;
  // libcurl gives -1 when no length was announced, and the comparison is then left out. The sign
  // is tested before the cast, which would turn -1 into a huge number.
  curl_easy_getinfo(static_cast<CURL*>(_curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::error_code measured;
  const std::uint64_t bytes = std::filesystem::file_size(part, measured);
  if (measured || (announced >= 0 && bytes != static_cast<std::uint64_t>(announced))) {
    discard();
    throw HttpError("LengthMismatch", "收到" + std::to_string(bytes) + "字节，服务器声明" +
                                          std::to_string(announced) + "字节: " + url);
  }
  std::error_code renamed;
  // Comes after the close, with both names in one directory, so an existing target is replaced in
  // one step and not rewritten piece by piece.
  std::filesystem::rename(part, path, renamed);
  if (renamed) {
    discard();
    throw HttpError("OSError", path_utf8(path) + ": " + error_text(renamed));
  }
  return {false, exchange.seen, bytes};
}

std::map<std::string, std::string> parse_catalogue(const std::string& text) {
  std::map<std::string, std::string> apps;
  std::size_t start = 0;
  int number = 0;
  // Allows start to equal the size, so text ending in a newline yields one last empty line, which
  // is skipped. The next start is then size + 1 and ends the loop; empty text gives an empty map.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    ++number;
    start = end + 1;
    if (line.empty())
      continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) {
      throw CatalogueError("发布目录第" + std::to_string(number) + "行没有下载地址: " + line);
    }
    const std::size_t next = line.find(' ', blank + 1);
    // In "app url x" the blanks are at 3 and 7, so the length is 7 - 3 - 1 = 3. Without a second
    // blank, npos takes the rest of the line.
    const std::size_t length = next == std::string::npos ? std::string::npos : next - blank - 1;
    apps[line.substr(0, blank)] = line.substr(blank + 1, length);
  }
  return apps;
}

AppDownload download_app(const std::string& app_name, const TransferProgress& progress,
                         const std::filesystem::path& directory, std::stop_token stop) {
  return download_app(app_name, HttpSettings::from_environment(), progress, directory,
                      std::move(stop));
}

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  for (const char c : name) {
    // The cast matters where char is signed: bytes of UTF-8 names from 0x80 up would be negative
    // and be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      return false;
  }
  if (name.back() == '.' || name.back() == ' ')
    return false;
  // Cuts at the first dot, since Windows finds a device name before any extension: "con.tar.gz"
  // and "con .txt" both come down to "CON" and are refused. ".conf" leaves an empty base and
  // passes.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  for (auto& c : base)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : devices) {
    if (base == device)
      return false;
  }
  const bool numbered = base.size() == 4 &&
                        (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
                        base[3] >= '1' && base[3] <= '9';
  // Four characters with a final digit of 1 to 9 are refused, so "COM1" fails while "COM0" and
  // "COM10" pass.
  return !numbered;
}

// Failing to get the catalogue throws, whereas an unknown app or an unusable address comes back as
// a message in the second half of the pair.
AppDownload find_app_url(HttpClient& client, const HttpSettings& settings,
                         const std::string& app_name, std::stop_token stop) {
  std::string catalogue;
  try {
    catalogue = client.fetch(settings.catalogue_url, std::move(stop));
  } catch (const HttpError& e) {
    // which setting to check: a certificate the server's does not chain to is the CA
    // file's business, anything else (no such host, refused, 404) the address's
    const bool certificate =
        e.details().find("CURLE_PEER_FAILED_VERIFICATION") != std::string::npos ||
        e.details().find("CURLE_SSL") != std::string::npos;
    // Thrown as a plain runtime_error with advice on which setting to check. download_app calls
    // this function outside its try block, so the exception reaches its caller.
    throw std::runtime_error("获取发布目录[" + settings.catalogue_url + "]失败：" + e.what() +
                             (certificate ? "。请在“设置”中检查发布服务器的CA证书文件"
                                          : "。请在“设置”中检查发布服务器的发布目录地址"));
  }
  const auto apps = parse_catalogue(catalogue);
  const auto found = apps.find(app_name);
  if (found == apps.end()) {
    return {std::nullopt, "获取安装包[" + app_name + "]下载地址失败，不支持当前渠道或设备"};
  }
  const std::string& url = found->second;
  // An address ending in "/" gives an empty name, and one with a query keeps its "?";
  // is_plain_file_name refuses both.
  const std::string file_name = url.substr(url.rfind('/') + 1);
  std::optional<std::string> refusal;
  if (!is_https(url)) {
    refusal = "不是https地址";
  } else if (!is_plain_file_name(file_name)) {
    refusal = "文件名无效";
  }
  if (refusal) {
    return {std::nullopt, "无法下载安装包[" + url + "]：" + *refusal};
  }
  return {url, std::nullopt};
}

// The overload the others lead to. One client serves the catalogue and the package, so a
// connection to the same server can be reused. `stop` covers the catalogue request here; for the
// package, `get` must bring its own.
AppDownload download_app(const std::string& app_name, const HttpSettings& settings,
                         const std::filesystem::path& directory, std::stop_token stop,
                         const PackageGetter& get) {
  HttpClient client(settings);
  const auto [found, refusal] = find_app_url(client, settings, app_name, stop);
  if (!found)
    return {std::nullopt, refusal};
  const std::string& url = *found;
  // Derived just as in find_app_url, which has already checked this name, so joining it to the
  // directory cannot lead outside that directory.
  const std::string file_name = url.substr(url.rfind('/') + 1);
  logger.info("正在下载：[" + file_name + "]...");
  const std::string file =
      directory.empty() ? file_name : path_utf8(directory / utf8_path(file_name));
  // Creating the directory is inside the block too, so its failure becomes a message. HttpError
  // must be caught before std::exception, its base, to keep its own "kind(details)" form without
  // the "Error(...)" wrapping.
  try {
    if (!directory.empty())
      std::filesystem::create_directories(directory);
    get(client, url, file);
  } catch (const HttpError& e) {
    return {std::nullopt, "无法下载安装包[" + url + "]：" + e.what()};
  } catch (const std::exception& e) {
    return {std::nullopt, "无法下载安装包[" + url + "]：Error(" + e.what() + ")"};
  }
  return {file, std::nullopt};
}

AppDownload download_app(const std::string& app_name, const HttpSettings& settings,
                         const TransferProgress& progress, const std::filesystem::path& directory,
                         std::stop_token stop) {
  // `stop` is passed as a copy and used again in the lambda, so one request ends either transfer.
  // Capturing by reference works because `get` is called before this function returns.
  return download_app(app_name, settings, directory, stop,
                      [&](HttpClient& client, const std::string& url, const std::string& file) {
                        client.download(url, utf8_path(file), progress, stop);
                      });
}

// Reads the environment and release.conf anew at each call, so changed settings apply from the
// next call on, at the price of a new connection each time.
std::string fetch(const std::string& url) {
  HttpClient client(HttpSettings::from_environment());
  return client.fetch(url);
}

void download(const std::string& url, const std::filesystem::path& path) {
  HttpClient client(HttpSettings::from_environment());
  client.download(url, path);
}
