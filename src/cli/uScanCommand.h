#pragma once
// scan: the deleted messages and contacts of a volume, as lines or as one JSON document.
#include <string>

int RunScan(const std::string& ASource, bool AJson);
