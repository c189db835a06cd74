#pragma once
// Sets (or, with nullopt, unsets) environment variables of the test process
// for one scope and restores them at its end.
//
//   const ScopedEnv path("PATH", binDir.c_str());
//   const ScopedEnv folders({{"LOCALAPPDATA", "/a"}, {"XDG_DATA_HOME", std::nullopt}});

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orvane::testing {

class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  // nullptr unsets the variable.
  ScopedEnv(const std::string& name, const char* value)
      : ScopedEnv({{name, value ? std::optional<std::string>(value) : std::nullopt}}) {}
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvane::testing
