#pragma once
// The splash's picture as the window system blends it: colour already multiplied by
// alpha, so a see-through pixel adds nothing to what lies behind it.
#include <cstddef>
#include <cstdint>

// Converts APixels straight RGBA pixels (ARgba, 4 bytes each) into premultiplied
// blue, green, red, alpha (ABgra, 4 bytes each). Each colour byte becomes
// colour * (alpha / 255), truncated toward zero, where the quotient is first rounded
// to a double and the product is taken exactly; alpha is copied.
void PremultiplyRgbaToBgra(const uint8_t* ARgba, size_t APixels, uint8_t* ABgra);

// One colour byte of that conversion.
uint8_t PremultipliedChannel(uint8_t AColour, uint8_t AAlpha);
