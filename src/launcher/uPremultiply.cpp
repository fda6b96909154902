#include "uPremultiply.h"

#include <cmath>

uint8_t PremultipliedChannel(uint8_t AColour, uint8_t AAlpha) {
  const double Quotient = double(AAlpha) / 255.0;
  const double C = double(AColour);
  const double Rounded = C * Quotient;
  double Result = std::floor(Rounded);
  // The rounded product can land on a whole number that the exact product falls just
  // short of (255 * (128 / 255.0) is 127.99... exactly): the fused residual tells.
  if (Result == Rounded && std::fma(C, Quotient, -Rounded) < 0) Result -= 1;
  return static_cast<uint8_t>(Result);
}

void PremultiplyRgbaToBgra(const uint8_t* ARgba, size_t APixels, uint8_t* ABgra) {
  for (size_t I = 0; I < APixels; ++I) {
    const uint8_t* In = ARgba + 4 * I;
    uint8_t* Out = ABgra + 4 * I;
    const uint8_t Alpha = In[3];
    Out[0] = PremultipliedChannel(In[2], Alpha);
    Out[1] = PremultipliedChannel(In[1], Alpha);
    Out[2] = PremultipliedChannel(In[0], Alpha);
    Out[3] = Alpha;
  }
}
