#include "screen/pending_restore.h"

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

// The file's object; empty when it is missing or unreadable (said in the log: what it
// held is lost, and nothing else depends on it).
nlohmann::json load(const std::filesystem::path& file) {
  const auto text = read_whole_file(file);
  if (!text)
    return nlohmann::json::object();
  auto object = nlohmann::json::parse(*text, nullptr, false);
  if (!object.is_object()) {
    logger.error("无法读取" + path_utf8(file) + "：不是有效的JSON对象，已忽略");
    return nlohmann::json::object();
  }
  return object;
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

PendingRestores::PendingRestores(std::filesystem::path file) : _file(std::move(file)) {}

void PendingRestores::put(const std::string& ip, const ScreenBrightness& brightness) {
  const std::lock_guard guard(file_lock());
  auto object = load(_file);
  object[ip] = {{"serial", brightness.serial},
                {"level", brightness.level},
                {"automatic", brightness.automatic}};
  store(_file, object);
}

std::optional<ScreenBrightness> PendingRestores::get(const std::string& ip) const {
  const std::lock_guard guard(file_lock());
  const auto object = load(_file);
  const auto found = object.find(ip);
  if (found == object.end() || !found->is_object())
    return std::nullopt;
  try {
    return ScreenBrightness{found->at("level").get<int>(), found->at("automatic").get<bool>(),
                            found->at("serial").get<std::string>()};
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void PendingRestores::erase(const std::string& ip) {
  const std::lock_guard guard(file_lock());
  auto object = load(_file);
  if (object.erase(ip) > 0)
    store(_file, object);
}
