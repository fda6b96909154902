#pragma once
// recover: copies deleted messages and contacts to a folder on another disk, with the
// recovery log on standard output and a summary line at its end.
#include <string>

struct TRecoverOptions {
  std::string Target;
  std::string Mode = "tree";
  std::string Conflict = "rename";
  std::string Select = "all";
  bool Yes = false;
  bool NoTimes = false;
};

int RunRecover(const std::string& ASource, const TRecoverOptions& AOptions);
