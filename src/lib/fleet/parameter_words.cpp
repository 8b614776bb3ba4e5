#include "fleet/parameter_words.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace {

// The names the tool records, in words.
constexpr std::pair<const char*, const char*> NAMES[] = {
    {"project", "项目"},
    {"channel", "渠道"},
    {"platform", "设备类型"},
    {"cmdb_id", "CMDB ID"},
    {"school_id", "学校ID"},
    {"pass_code", "密码"},
    {"read_at", "读取于"},
    {"home", "桌面"},
    {"apps", "应用"},
    {"summary", "摘要"},
    {"width", "宽度"},
    {"height", "高度"},
    {"bytes", "字节数"},
    {"sha256", "SHA-256"},
    {"file", "文件"},
    {"missing", "未收集"},
    {"wait_seconds", "最长等待（秒）"},
    {"repairs", "重新设置次数"},
    {"found", "结果"},
    {"serial", "序列号"},
    {"skipped", "已跳过"},
    {"installed", "已安装"},
};

std::string name_in_words(const std::string& name) {
  for (const auto& [key, words] : NAMES) {
    if (name == key)
      return words;
  }
  return name;
}

std::string value_text(const nlohmann::ordered_json& value) {
  if (value.is_string())
    return value.get<std::string>();
  if (value.is_array()) {
    // a deploy's packages: "ved.adado.diravidi 120、zor.azevi.plavet 310"
    std::string text;
    for (const auto& item : value) {
      std::string one;
      if (item.is_object() && item.contains("package")) {
        one = value_text(item["package"]);
        if (item.contains("versionCode"))
          one += " " + value_text(item["versionCode"]);
      } else {
        one = value_text(item);
      }
      text += (text.empty() ? "" : "、") + one;
    }
    return text;
  }
  if (value.is_null())
    return "";
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string parameters_in_words(std::string_view parameters) {
  const auto object = nlohmann::ordered_json::parse(parameters, nullptr, false);
  if (!object.is_object())
    return std::string(parameters);
  std::string words;
  for (const auto& [name, value] : object.items()) {
    const std::string text = value_text(value);
    if (text.empty())
      continue;
    words += (words.empty() ? "" : "，") + name_in_words(name) + "：" + text;
  }
  return words;
}
