#include "player/math/real.h"

#include <cmath>
#include <cstdint>

#include "runtime/errcodes.h"

namespace {
constexpr double kRadPerDeg = 0.017453292519943295;
}

uint32_t MathMod(double a, double b, double *out) {
  if (b == 0) return ERR_ZERODIVISION;
  *out = std::fmod(a, b);
  return 0;
}

uint32_t MathDiv(double a, double b, double *out) {
  if (b == 0) return ERR_ZERODIVISION;
  *out = a / b;
  return 0;
}

uint32_t MathRoot(double x, double n, double *out) {
  if (n == 0) return ERR_ZERODIVISION;
  if (n < 0) return ERR_WRONGUSAGE;
  *out = std::pow(x, 1.0 / n);
  return 0;
}

// rint rounds in the current mode, which the player leaves at nearest-even. Past the 32-bit
// range the nearest 32-bit integer is the range's end (infinities included); NaN is near no
// integer and gives 0.
int32_t MathRound(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::rint(x);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// The whole part at any size (+ 0.0 makes a negative zero 0); NaN and infinities stay.
double MathInt(double x) { return std::trunc(x) + 0.0; }

double MathFrac(double x) {
  double whole;
  return std::modf(x, &whole);
}

double MathWrap(double x, double low, double high) {
  if (x < low) return x - low + high;
  if (x >= high) return x - high + low;
  return x;
}

double MathLimit(double x, double low, double high) {
  if (x < low) return low;
  if (high < x) return high;
  return x;
}

double MathSgn(double x) {
  if (x < 0) return -1;
  if (x > 0) return 1;
  return 0;
}

double MathLog(double x, double base) { return std::log10(x) / std::log10(base); }

double MathDeg(double x) { return x / kRadPerDeg; }

double MathRad(double x) { return x * kRadPerDeg; }
