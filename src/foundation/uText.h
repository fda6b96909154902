#pragma once
#include <cstdint>
#include <string>

// Appends one code point as UTF-8; the caller has made sure it is a scalar value.
void AppendUtf8(std::string& AOut, uint32_t ACode);
