// The math library's commands: the script's view of the engine in bits.h, runtime/random and
// real.h. Every command is a global function; numbers are doubles, integer commands work on
// 32-bit patterns.
#include "player/math/lib_math.h"

#include <cmath>
#include <ctime>

#include "player/math/bits.h"
#include "runtime/random.h"
#include "player/math/real.h"
#include "runtime/cmdargs.h"
#include "runtime/registry.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vm/vm_number.h"

namespace {

// Returns 1, the number of results pushed, which the one-result commands return as their own
// value. MathFrExp returns 2 after pushing two.
uint32_t PushNumber(VmState *L, double v) {
  vm_pushnumber(L, v);
  return 1;
}

// One number in, one number out.
template <double (*F)(double)>
uint32_t Unary(VmState *L) {
  CheckArgCount(L, 1, 1);
  return PushNumber(L, F(vm_checknumber(L, 1)));
}

template <double (*F)(double, double)>
uint32_t Binary(VmState *L) {
  CheckArgCount(L, 2, 2);
  return PushNumber(L, F(vm_checknumber(L, 1), vm_checknumber(L, 2)));
}

// For the checked operations in real.h. A nonzero code from F is returned as it is, and nothing is
// pushed.
template <uint32_t (*F)(double, double, double *)>
uint32_t BinaryChecked(VmState *L) {
  CheckArgCount(L, 2, 2);
  double r;
  uint32_t code = F(vm_checknumber(L, 1), vm_checknumber(L, 2), &r);
  if (code) return code;
  return PushNumber(L, r);
}

template <double (*F)(double, double, double)>
uint32_t Ternary(VmState *L) {
  CheckArgCount(L, 3, 3);
  return PushNumber(L, F(vm_checknumber(L, 1), vm_checknumber(L, 2), vm_checknumber(L, 3)));
}

double Fabs(double x) { return std::fabs(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }
double ATan(double x) { return std::atan(x); }
double ATan2(double y, double x) { return std::atan2(y, x); }
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Sqrt(double x) { return std::sqrt(x); }
// Base 2 through log10(x) / log10(2), so Ld(8) is 3 up to rounding.
double Ld(double x) { return MathLog(x, 2); }
double Ln(double x) { return std::log(x); }
double Exp(double x) { return std::exp(x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Add(double a, double b) { return a + b; }
double Sub(double a, double b) { return a - b; }
double Mul(double a, double b) { return a * b; }
double Int(double x) { return MathInt(x); }
// MathRound returns a 32-bit integer, so Round(2.5) is 2 and Round(1e10) is 2147483647.
double Round(double x) { return MathRound(x); }
double Hypot(double x, double y) { return std::hypot(x, y); }

// Pushes two results: frexp splits 8 into 0.5 and 4, since 8 = 0.5 * 2^4.
uint32_t MathFrExp(VmState *L) {
  CheckArgCount(L, 1, 1);
  int e = 0;
  double m = std::frexp(vm_checknumber(L, 1), &e);
  vm_pushnumber(L, m);
  vm_pushnumber(L, e);
  return 2;
}

uint32_t MathLdExp(VmState *L) {
  CheckArgCount(L, 2, 2);
  double x = vm_checknumber(L, 1);
  // The exponent is read as a 32-bit integer, so LdExp(0.5, 4) is 8.
  return PushNumber(L, std::ldexp(x, vm_checkword32(L, 2)));
}

// A later argument replaces the result only when strictly smaller (larger), so a NaN first
// argument stays and later NaNs are passed over.
template <bool Smaller>
uint32_t MinMax(VmState *L) {
  // Takes at least two arguments with no upper bound; vm_gettop gives how many were passed.
  CheckArgCount(L, 2, VM_ANYARGS);
  int n = vm_gettop(L);
  double r = vm_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    double v = vm_checknumber(L, i);
    if (Smaller ? v < r : v > r) r = v;
  }
  return PushNumber(L, r);
}

uint32_t MathRnd(VmState *L) {
  CheckArgCount(L, 1, 1);
  double r;
  // A nonzero code from MathRandomBelow is returned, and nothing is pushed.
  uint32_t code = MathRandomBelow(vm_checkword32(L, 1), &r);
  if (code) return code;
  return PushNumber(L, r);
}

uint32_t MathRndF(VmState *L) {
  CheckArgCount(L, 0, 0);
  return PushNumber(L, MathRandomDouble());
}

uint32_t MathShr(VmState *L) {
  CheckArgCount(L, 2, 2);
  uint32_t x = vm_checkuword32(L, 1);
  // The count goes through MathShiftRight's mask, so Shr(x, 33) equals Shr(x, 1).
  return PushNumber(L, MathShiftRight(x, vm_checkword32(L, 2)));
}

uint32_t MathShl(VmState *L) {
  CheckArgCount(L, 2, 2);
  uint32_t x = vm_checkuword32(L, 1);
  return PushNumber(L, MathShiftLeft(x, vm_checkword32(L, 2)));
}

uint32_t MathSar(VmState *L) {
  CheckArgCount(L, 2, 2);
  uint32_t x = vm_checkuword32(L, 1);
  // MathShiftArith's result is signed, so Sar(0x80000000, 4) pushes -134217728 and not an unsigned
  // pattern.
  return PushNumber(L, MathShiftArith(x, vm_checkword32(L, 2)));
}

template <MathBitOp Op>
uint32_t BitCmd(VmState *L) {
  CheckArgCount(L, 2, 2);
  uint32_t x = vm_checkuword32(L, 1);
  uint32_t r;
  uint32_t code = MathBit(x, vm_checkword32(L, 2), Op, &r);
  if (code) return code;
  return PushNumber(L, r);
}

uint32_t MathBitXor(VmState *L) {
  CheckArgCount(L, 2, 2);
  uint32_t a = vm_checkuword32(L, 1);
  return PushNumber(L, a ^ vm_checkuword32(L, 2));
}

uint32_t MathBitComplement(VmState *L) {
  CheckArgCount(L, 1, 1);
  // The complement of the unsigned word stays unsigned, so BitComplement(0) pushes 4294967295.
  return PushNumber(L, ~vm_checkuword32(L, 1));
}

template <int Right>
uint32_t RotateCmd(VmState *L) {
  CheckArgCount(L, 2, 3);
  uint32_t x = vm_checkuword32(L, 1);
  int32_t n = vm_checkword32(L, 2);
  // The width is optional and defaults to the 32-bit code, so Rol(x, n) rotates all 32 bits.
  int32_t width = vm_optword32(L, 3, MATHWIDTH_INTEGER);
  uint32_t r;
  uint32_t code = MathRotate(x, n, width, Right, &r);
  if (code) return code;
  return PushNumber(L, r);
}

uint32_t MathCast(VmState *L) {
  CheckArgCount(L, 3, 3);
  uint32_t x = vm_checkuword32(L, 1);
  // Any nonzero second argument selects signed reading. With the byte width code 7, Cast(0xFF, 1,
  // 7) gives -1 and Cast(0xFF, 0, 7) gives 255.
  int isSigned = vm_checkword32(L, 2) != 0;
  double r;
  uint32_t code = MathNarrow(x, isSigned, vm_checkword32(L, 3), &r);
  if (code) return code;
  return PushNumber(L, r);
}

// Maps each script name to its command function, and the null entry ends the table. Ror
// instantiates RotateCmd with 1 for a right rotation, Rol with 0.
const qmCommandEntry kMathCommands[] = {
    {"Abs", Unary<Fabs>},
    {"Sin", Unary<Sin>},
    {"Cos", Unary<Cos>},
    {"Tan", Unary<Tan>},
    {"ASin", Unary<ASin>},
    {"ACos", Unary<ACos>},
    {"ATan", Unary<ATan>},
    {"ATan2", Binary<ATan2>},
    {"Ceil", Unary<Ceil>},
    {"Floor", Unary<Floor>},
    {"Mod", BinaryChecked<MathMod>},
    {"FrExp", MathFrExp},
    {"LdExp", MathLdExp},
    {"Sqrt", Unary<Sqrt>},
    {"Min", MinMax<true>},
    {"Max", MinMax<false>},
    {"Log", Binary<MathLog>},
    {"Ld", Unary<Ld>},
    {"Ln", Unary<Ln>},
    {"Exp", Unary<Exp>},
    {"Pow", Binary<Pow>},
    {"Deg", Unary<MathDeg>},
    {"Rad", Unary<MathRad>},
    {"Rnd", MathRnd},
    {"RndF", MathRndF},
    {"Add", Binary<Add>},
    {"Sub", Binary<Sub>},
    {"Mul", Binary<Mul>},
    {"Div", BinaryChecked<MathDiv>},
    {"Round", Unary<Round>},
    {"Int", Unary<Int>},
    {"Frac", Unary<MathFrac>},
    {"Shr", MathShr},
    {"Shl", MathShl},
    {"Sar", MathSar},
    {"Rt", BinaryChecked<MathRoot>},
    {"Wrap", Ternary<MathWrap>},
    {"Limit", Ternary<MathLimit>},
    {"BitSet", BitCmd<MATHBIT_SET>},
    {"BitClear", BitCmd<MATHBIT_CLEAR>},
    {"BitTest", BitCmd<MATHBIT_TEST>},
    {"BitXor", MathBitXor},
    {"BitComplement", MathBitComplement},
    {"Sgn", Unary<MathSgn>},
    {"Ror", RotateCmd<1>},
    {"Rol", RotateCmd<0>},
    {"Cast", MathCast},
    {"Hypot", Binary<Hypot>},
    {nullptr, nullptr},
};

// Constants by name, ended by a null entry.
const qmConstantEntry kMathConstants[] = {
    {"PI", nullptr, 3.141592653589793},
    {nullptr, nullptr, 0},
};

uint32_t InitMathLibrary(VmState *) {
  // Seeds the random generator from the current time in seconds, cut to 32 bits.
  SeedMathRandom(static_cast<uint32_t>(std::time(nullptr)));
  return 0;
}

}  // namespace

// Registers the library under the name "math" with its command table, constant table and init
// function.
const qmLibrary kMathLibrary = {"math", kMathCommands, kMathConstants, InitMathLibrary, nullptr, FREERANK_LAST};
