// Whitening settings: a levels curve that maps a white point to pure white.
#pragma once

#include "util/error.h"

namespace vuzel {

struct WhitenOptions {
  int WhitePoint = 230;
  int BlackPoint = 0;
  double Gamma = 1.0;
  int Strength = 100;
  bool Grayscale = false;
  bool AutoWhite = false;

  // The first failing range check, in the order white point, black point, their order, gamma,
  // strength.
  Status Validate() const;
};

}  // namespace vuzel
