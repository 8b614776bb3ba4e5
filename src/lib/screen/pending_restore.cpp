#include "screen/pending_restore.h"

#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logger.h"
#include "utf8_path.h"
#include "whole_file.h"

namespace {

std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

// The file's object by serial number; empty when it is missing or unreadable (said in the
// log: what it held is lost, and nothing else depends on it). A file of an earlier
// version, kept by address with the serial number inside, is read by serial number.
nlohmann::json load(const std::filesystem::path& file) {
  const auto text = read_whole_file(file);
  if (!text)
    return nlohmann::json::object();
  auto object = nlohmann::json::parse(*text, nullptr, false);
  if (!object.is_object()) {
    logger.error("无法读取" + path_utf8(file) + "：不是有效的JSON对象，已忽略");
    return nlohmann::json::object();
  }
  nlohmann::json by_serial = nlohmann::json::object();
  for (auto& [key, value] : object.items()) {
    if (!value.is_object())
      continue;
    if (const auto serial = value.find("serial"); serial != value.end()) {
      if (serial->is_string() && PendingRestores::identifies(serial->get<std::string>())) {
        value["ip"] = key;
        const std::string owner = serial->get<std::string>();
        value.erase("serial");
        by_serial[owner] = value;
      }
    } else {
      by_serial[key] = value;
    }
  }
  return by_serial;
}

void store(const std::filesystem::path& file, const nlohmann::json& object) {
  std::error_code ignored;
  if (object.empty()) {
    std::filesystem::remove(file, ignored);
    return;
  }
  std::string failure;
  if (!write_whole_file(file, object.dump(2), failure))
    logger.error("无法写入" + path_utf8(file) + "：" + failure);
}

}  // namespace

bool PendingRestores::identifies(const std::string& serial) {
  std::string upper;
  for (const char c : serial)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.empty() || upper == "UNKNOWN" || upper == "0123456789ABCDEF" || upper == "0123456789")
    return false;
  return upper.find_first_not_of(upper.front()) != std::string::npos;
}

PendingRestores::PendingRestores(std::filesystem::path file) : _file(std::move(file)) {}

void PendingRestores::put(const ScreenBrightness& brightness, const std::string& ip) {
  if (!identifies(brightness.serial))
    return;  // nobody could be told it is theirs
  const std::lock_guard guard(file_lock());
  auto object = load(_file);
  object[brightness.serial] = {
      {"ip", ip}, {"level", brightness.level}, {"automatic", brightness.automatic}};
  store(_file, object);
}

std::optional<ScreenBrightness> PendingRestores::get(const std::string& serial) const {
  if (!identifies(serial))
    return std::nullopt;
  const std::lock_guard guard(file_lock());
  const auto object = load(_file);
  const auto found = object.find(serial);
  if (found == object.end() || !found->is_object())
    return std::nullopt;
  try {
    return ScreenBrightness{found->at("level").get<int>(), found->at("automatic").get<bool>(),
                            serial};
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void PendingRestores::erase(const std::string& serial) {
  const std::lock_guard guard(file_lock());
  auto object = load(_file);
  if (object.erase(serial) > 0)
    store(_file, object);
}

bool PendingRestores::empty() const {
  const std::lock_guard guard(file_lock());
  return load(_file).empty();
}
