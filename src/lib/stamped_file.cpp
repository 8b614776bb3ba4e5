#include "stamped_file.h"

#include <stdexcept>
#include <system_error>

#include "error_text.h"
#include "local_time.h"
#include "utf8_path.h"
#include "whole_file.h"

std::string stamped_file_name(const std::string& terminal, std::time_t when,
                              std::string_view extension) {
  std::string name;
  for (const char c : terminal) {
    const auto u = static_cast<unsigned char>(c);
    const bool forbidden =
        u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    name += forbidden ? '_' : c;
  }
  if (name.empty() || name.front() == '.')
    name.insert(name.begin(), '_');
  return name + "_" + local_time_text(when, "%Y%m%d-%H%M%S") + std::string(extension);
}

std::filesystem::path free_stamped_path(const std::filesystem::path& folder,
                                        const std::string& terminal, std::time_t when,
                                        std::string_view extension) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw std::runtime_error("无法创建文件夹" + path_utf8(folder) + "：" + error_text(error));
  const std::string name = stamped_file_name(terminal, when, "");
  std::filesystem::path path = folder / utf8_path(name + std::string(extension));
  for (int n = 2; std::filesystem::exists(path, error); ++n)
    path = folder / utf8_path(name + "-" + std::to_string(n) + std::string(extension));
  return path;
}

std::filesystem::path write_stamped_file(const std::filesystem::path& folder,
                                         const std::string& terminal, std::time_t when,
                                         std::string_view extension, std::string_view content) {
  const auto path = free_stamped_path(folder, terminal, when, extension);
  std::string failure;
  if (!write_whole_file(path, content, failure))
    throw std::runtime_error("无法保存" + path_utf8(path) + "：" + failure);
  return path;
}
