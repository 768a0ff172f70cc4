#pragma once
// The program's user defaults: a small store of named values that survives restarts.
//
// The stand-in keeps them in one JSON file per program: TALLOWFEN_MACSIM_DEFAULTS_FILE
// when set, else $HOME/.config/macsim/defaults/<domain>.json, where the domain is the
// bundle identifier or, for a bare executable, its file name. The file is read on every
// query and rewritten whole (through a temporary file) on every change, so several
// processes see each other's changes. Safe for concurrent use.

#include <cstdint>
#include <filesystem>
#include <string_view>

class NSUserDefaults {
public:
  static NSUserDefaults& standardUserDefaults();

  // 0 when the key is absent or holds something else than a number.
  std::int64_t integerForKey(std::string_view key) const;
  // false when the key is absent or holds something else than a boolean.
  bool boolForKey(std::string_view key) const;

  void setInteger(std::int64_t value, std::string_view key);
  void setBool(bool value, std::string_view key);
  void removeObjectForKey(std::string_view key);

  // Where the values live (resolved on every call: the environment may change).
  std::filesystem::path storePath() const;

private:
  NSUserDefaults() = default;
};
