#include "home_activity.h"

bool HomeActivity::is_chooser() const {
  return component.find("internal.app.ResolverActivity") != std::string::npos;
}

std::optional<HomeActivity> parse_home_activity(std::string_view output) {
  std::string_view last;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos)
      end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
      line.remove_prefix(1);
    if (!line.empty())
      last = line;
  }
  // a component: one "/" between a package and a class, nothing else
  const std::size_t slash = last.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == last.size() ||
      last.find_first_of(" =:", 0) != std::string_view::npos ||
      last.find('/', slash + 1) != std::string_view::npos)
    return std::nullopt;
  return HomeActivity{std::string(last)};
}
