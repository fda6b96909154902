#pragma once
// show: the preview of one message (its header rows and body) or contact (its sheets),
// as text or as one JSON document.
#include <cstdint>
#include <string>

int RunShow(const std::string& ASource, uint64_t ARecord, bool AJson);
