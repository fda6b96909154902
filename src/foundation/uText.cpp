#include "uText.h"

void AppendUtf8(std::string& AOut, uint32_t C) {
  if (C < 0x80) {
    AOut += static_cast<char>(C);
  } else if (C < 0x800) {
    AOut += static_cast<char>(0xC0 | (C >> 6));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    AOut += static_cast<char>(0xE0 | (C >> 12));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (C >> 18));
    AOut += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  }
}
