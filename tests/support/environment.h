#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// The process's environment, alike on Linux and Windows (whose C library has neither
// setenv nor unsetenv).

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
  unsetenv(name.c_str());
#endif
}

inline std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Has the C library read TZ again.
inline void reread_time_zone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

// `name` set to `value` (or removed: nullopt) until the end of the scope; then it is as
// it was. TZ is read again both times.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : _name(std::move(name)), _saved(get_env(_name)) {
    apply(value);
  }
  ~ScopedEnv() { apply(_saved); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      set_env(_name, *value);
    else
      unset_env(_name);
    if (_name == "TZ")
      reread_time_zone();
  }

  std::string _name;
  std::optional<std::string> _saved;
};
