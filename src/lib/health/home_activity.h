#pragma once

#include <optional>
#include <string>
#include <string_view>

// The shell command that asks which activity answers HOME (the MAIN intent of the HOME
// category), Android 7 and later.
inline constexpr const char* HOME_QUERY =
    "cmd package resolve-activity --brief -a android.intent.action.MAIN -c "
    "android.intent.category.HOME";

// What answers HOME.
struct HomeActivity {
  std::string component;  // "package/activity" as Android writes it
  std::string package() const { return component.substr(0, component.find('/')); }
  // No launcher is preferred: Android asks the user with its chooser.
  bool is_chooser() const;
};

// Reads HOME_QUERY's answer: the component on its last line ("priority=…" comes first in
// the brief form). Nothing when there is none ("No activity found") or the answer is not
// one (an older Android's "Unknown command", an error).
std::optional<HomeActivity> parse_home_activity(std::string_view output);
