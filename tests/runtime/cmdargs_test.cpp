// The argument layer: count checks, typed readers, percentages, option-table fields, object
// ids, constant references and calling the script from native code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/memory.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/registry.h"
#include "runtime/vm/vm_string.h"
#include "tests/runtime/rt_test_util.h"

namespace {

// What the native under test saw.
std::string gResult;
int gMin, gMax;

// Formats with 14 significant digits, so whole numbers up to 2^32 print without an exponent or a
// fraction (4294967295 stays "4294967295"), and 12.5 prints as "12.5".
std::string Num(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.14g", d);
  return b;
}

TEST(CheckArgCount, Bounds) {
  RtVm vm;
  struct Case {
    int min, max, n;
    uint32_t expected;
  } cases[] = {
      {0, 0, 0, 0},  {0, 0, 1, ERR_TOOMANYARGS}, {1, 2, 3, ERR_TOOMANYARGS}, {1, 2, 0, ERR_MISSINGPARAMTR},
      {1, 2, 2, 0},  {2, -1, 9, 0},              {2, -1, 1, ERR_MISSINGPARAMTR}, {2, 0, 7, 0},
  };
  for (const Case &c : cases) {
    gMin = c.min;
    gMax = c.max;
    // The native is a lambda with no captures so it converts to a plain function pointer, which is
    // why the bounds travel through gMin and gMax. CheckArgCount raises instead of returning, so
    // its code is what vm.Call reports. The cases show that a max of -1 means no upper bound
    // ({2,-1,9} passes), and so does a max of 0 when min is 2 ({2,0,7} passes), while {0,0,1} is
    // refused as too many.
    uint32_t r = vm.Call([](VmState *L) -> uint32_t { CheckArgCount(L, gMin, gMax); return 0; },
                         [&](VmState *L) { for (int i = 0; i < c.n; i++) vm_pushnumber(L, i); });
    // The message prints min, max and the argument count, so a failing row can be told apart in
    // the loop.
    EXPECT_EQ(r, c.expected) << c.min << "," << c.max << " with " << c.n;
  }
}

using Pusher = std::function<void(VmState *)>;
// Each Pusher puts one argument shape on the stack before the native runs; vm.Call takes one as
// its second argument.
Pusher Nil = [](VmState *L) { vm_pushnil(L); };
Pusher Str(const char *s) { return [s](VmState *L) { vm_pushstring(L, s); }; }
Pusher Number(double d) { return [d](VmState *L) { vm_pushnumber(L, d); }; }
Pusher Table = [](VmState *L) { vm_newtable(L); };
// Pushes 0, 1 and 2, so ReadNumber5 asks for an argument position that was never pushed.
Pusher Three = [](VmState *L) { for (int i = 0; i < 3; i++) vm_pushnumber(L, i); };

struct ReaderCase {
  const char *name;
  VmCFunction reader;  // reads argument 1 (or 5) into gResult
  Pusher push;
  uint32_t code;       // 0: gResult must equal expected
  const char *expected;
  uint32_t argnum = 0;  // checked with an error code when not 0
};

// Each reader writes what it read into gResult as text and returns 0, so a nonzero code from
// vm.Call can only come from a raise inside the vm_check call.
uint32_t ReadNumber(VmState *L) { gResult = Num(vm_checknumber(L, 1)); return 0; }
uint32_t ReadNumber5(VmState *L) { gResult = Num(vm_checknumber(L, 5)); return 0; }
uint32_t ReadInteger(VmState *L) { gResult = Num(vm_checkinteger(L, 1)); return 0; }
uint32_t ReadOptInteger(VmState *L) { gResult = Num(vm_optinteger(L, 1, 42)); return 0; }
uint32_t ReadInt32(VmState *L) { gResult = Num(vm_checkint32(L, 1)); return 0; }
uint32_t ReadWord32(VmState *L) { gResult = Num(vm_checkword32(L, 1)); return 0; }
uint32_t ReadString(VmState *L) { gResult = vm_checkstring(L, 1, nullptr); return 0; }
uint32_t ReadTable(VmState *L) { vm_checktable(L, 1); gResult = "table"; return 0; }
// GetNumberOrPercentArg turns "50%" into 320 against a base of 640 and leaves the flag at 0.
// Against a base of 0 it returns the fraction 0.5 and sets the flag to 1. The fourth argument, 1
// in ReadPercentAbove, lets 150% through as 1.5.
uint32_t ReadPercent640(VmState *L) {
  int p;
  double d = GetNumberOrPercentArg(L, 1, 640, 0, &p);
  gResult = Num(d) + "/" + Num(p);
  return 0;
}
uint32_t ReadPercent0(VmState *L) {
  int p;
  double d = GetNumberOrPercentArg(L, 1, 0, 0, &p);
  gResult = Num(d) + "/" + Num(p);
  return 0;
}
uint32_t ReadPercentAbove(VmState *L) {
  int p;
  double d = GetNumberOrPercentArg(L, 1, 0, 1, &p);
  gResult = Num(d) + "/" + Num(p);
  return 0;
}
// The handle is printed as a number, so a nil argument shows as "0/1", the automatic id, and 7
// shows as "7/0".
uint32_t ReadNewId(VmState *L) { qmObjectId id = GetNewObjectIdArg(L, 1); gResult = Num(id.id) + "/" + Num(double(id.handle)); return 0; }
// Only whether a handle is set is printed ("h" or "0"), since a light userdata handle is an
// address that changes from run to run.
uint32_t ReadId(VmState *L) { qmObjectId id = GetObjectIdArg(L, 1); gResult = Num(id.id) + "/" + (id.handle ? "h" : "0"); return 0; }

TEST(ArgumentReaders, TableOfCases) {
  RtVm vm;
  // Static so that the captureless lambda below can take its address.
  static int object;
  Pusher light = [](VmState *L) { vm_pushlightuserdata(L, &object); };
  // vm_checkinteger, as these rows expect, truncates toward zero and wraps negatives into 32 bits
  // (-1 gives 4294967295, -3.9 gives 4294967293, -2^31 gives 2147483648). It clamps 5e9 and
  // +infinity to 4294967295 and refuses NaN and anything below -2^31. vm_checkint32 instead
  // refuses 2^31, NaN, -infinity and the text "nan". Text such as "0x10" and "$ff" is read as
  // hexadecimal.
  ReaderCase cases[] = {
      {"number nil", ReadNumber, Nil, 0, "0"},
      {"number hex text", ReadNumber, Str("0x10"), 0, "16"},
      {"number dollar hex", ReadNumber, Str("$ff"), 0, "255"},
      {"number text", ReadNumber, Str("abc"), ERR_NUMEXPECTED, nullptr, 1},
      {"number table", ReadNumber, Table, ERR_NUMEXPECTED, nullptr, 1},
      {"number missing 5 of 3", ReadNumber5, Three, ERR_NUMEXPECTED, nullptr, 5},
      {"integer -1", ReadInteger, Number(-1), 0, "4294967295"},
      {"integer huge", ReadInteger, Number(5e9), 0, "4294967295"},
      {"integer truncates", ReadInteger, Number(-3.9), 0, "4294967293"},
      {"optinteger absent", ReadOptInteger, [](VmState *) {}, 0, "42"},
      // The one checked conversion: NaN and numbers out of range are refused with the position.
      {"integer NaN", ReadInteger, Number(std::nan("")), ERR_NUMEXPECTED, nullptr, 1},
      {"integer -2^31", ReadInteger, Number(-2147483648.0), 0, "2147483648"},
      {"integer below -2^31", ReadInteger, Number(-2147483649.0), ERR_NUMEXPECTED, nullptr, 1},
      {"integer infinity", ReadInteger, Number(HUGE_VAL), 0, "4294967295"},
      {"int32 truncates", ReadInt32, Number(-3.9), 0, "-3"},
      {"int32 2^31 - 1", ReadInt32, Number(2147483647.0), 0, "2147483647"},
      {"int32 -2^31 - 0.5", ReadInt32, Number(-2147483648.5), 0, "-2147483648"},
      {"int32 2^31", ReadInt32, Number(2147483648.0), ERR_NUMEXPECTED, nullptr, 1},
      {"int32 NaN", ReadInt32, Number(std::nan("")), ERR_NUMEXPECTED, nullptr, 1},
      {"int32 -infinity", ReadInt32, Number(-HUGE_VAL), ERR_NUMEXPECTED, nullptr, 1},
      {"int32 NaN text", ReadInt32, Str("nan"), ERR_NUMEXPECTED, nullptr, 1},
      {"word32 keeps the VM's rule", ReadWord32, Number(std::nan("")), 0, "-2147483648"},
      {"id NaN", ReadId, Number(std::nan("")), ERR_NUMEXPECTED, nullptr, 1},
      {"string number", ReadString, Number(12.5), 0, "12.5"},
      {"string nil", ReadString, Nil, 0, ""},
      {"string table", ReadString, Table, ERR_STREXPECTED, nullptr, 1},
      {"table", ReadTable, Str("x"), ERR_TABEXPECTED, nullptr, 1},
      {"percent of 640", ReadPercent640, Str("50%"), 0, "320/0"},
      {"percent base 0", ReadPercent0, Str("50%"), 0, "0.5/1"},
      {"percent above 100", ReadPercent0, Str("150%"), ERR_PERCENTFORMAT, nullptr, 1},
      {"percent above allowed", ReadPercentAbove, Str("150%"), 0, "1.5/1"},
      {"percent negative", ReadPercent0, Str("-5%"), ERR_PERCENTFORMAT, nullptr, 1},
      {"percent trailing text", ReadPercent640, Str("12abc"), 0, "12/0"},
      {"percent no number", ReadPercent640, Str("abc"), ERR_PERCENTFORMAT, nullptr, 1},
      {"percent number", ReadPercent640, Number(7), 0, "7/0"},
      {"percent table", ReadPercent640, Table, ERR_STRORNUM, nullptr, 1},
      {"new id nil", ReadNewId, Nil, 0, "0/1"},
      {"new id 7", ReadNewId, Number(7), 0, "7/0"},
      {"id light", ReadId, light, 0, "0/h"},
      {"id text", ReadId, Str("x"), ERR_NUMEXPECTED, nullptr, 1},
  };
  // Rows run in order against one VM, so shared state is reset first in each pass.
  for (const ReaderCase &c : cases) {
    // A sentinel that no row expects, so a reader that never reached its assignment cannot pass by
    // reusing the previous row's result.
    gResult = "<not read>";
    // Cleared so that an argnum left by an earlier failing row cannot satisfy the check below.
    G(vm.L)->err.argnum = 0;
    uint32_t r = vm.Call(c.reader, c.push);
    EXPECT_EQ(r, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(gResult, c.expected) << c.name;
    } else if (c.argnum) {
      EXPECT_EQ(G(vm.L)->err.argnum, c.argnum) << c.name;
    }
  }
}

// Option tables: {size = "25%", count = "x", name = <long>, layer = ..., m = {...}, images = 5}
uint32_t ReadFields(VmState *L) {
  // Raises if argument 1 is not a table, before any field is read.
  vm_checktable(L, 1);
  std::string r;
  int32_t i = 0;
  int found = 0;
  // A percentage comes back as the negated number ("25%" gives -25 in the expected result). The
  // found flag is 1 in both runs below.
  if (GetFieldIntOrPercent(L, 1, "size", 0, &i, &found)) r += "size=" + Num(i);
  // A key that is absent makes the getter return false and raises nothing, so " absent" is
  // appended.
  if (!GetFieldInt(L, 1, "absent", &i, nullptr)) r += " absent";
  char small[8];
  // The 8-byte buffer holds 7 characters and the terminator, which is why "a-very-long-name" comes
  // back as "a-very-".
  if (GetFieldString(L, 1, "name", small, sizeof small, nullptr)) r += " name=" + std::string(small);
  uint32_t color = 0;
  // -1 read as unsigned becomes 4294967295.
  if (GetFieldUInt(L, 1, "color", &color, nullptr)) r += " color=" + Num(color);
  gResult = r + " found=" + Num(found);
  return 0;
}

TEST(CheckResultLength, AtAndBeyondTheLongestString) {
  // The two "2^30" rows pass together only if this limit is 2^31 - 1. One piece over, 2^31 in all,
  // is refused, and 1 + (2^30 - 1) * 2 = 2^31 - 1 is accepted.
  constexpr size_t kMax = VM_MAXSTRLEN;
  struct Case {
    const char *name;
    size_t base, count, each;
    uint32_t code;
  } cases[] = {
      {"base at the limit", kMax, 0, 0, 0},
      {"base one past", kMax + 1, 0, 0, ERR_MEM},
      {"pieces up to the limit", 1, kMax - 1, 1, 0},
      {"pieces one past", 2, kMax - 1, 1, ERR_MEM},
      {"2^30 pieces of 2", 0, size_t(1) << 30, 2, ERR_MEM},
      {"2^30 - 1 pieces of 2 after 1", 1, (size_t(1) << 30) - 1, 2, 0},
      {"a product that wraps to 0", 0, size_t(1) << 32, size_t(1) << 32, ERR_MEM},
      {"no pieces of any size", 5, 0, SIZE_MAX, 0},
      {"pieces of nothing", 5, SIZE_MAX, 0, 0},
  };
  // The total is base + count * each. A row where count or each is 0 adds nothing, even against
  // SIZE_MAX, and a product that wraps to 0 in size_t is still refused.
  for (const Case &c : cases) EXPECT_EQ(CheckResultLength(c.base, c.count, c.each), c.code) << c.name;
}

TEST(OptionFields, ReadersAndTheirErrors) {
  RtVm vm;
  // Builds the argument table at the top of the stack, then lets fill add its fields.
  auto table = [](std::function<void(VmState *)> fill) {
    return [fill](VmState *L) {
      vm_newtable(L);
      fill(L);
    };
  };
  auto set = [](VmState *L, const char *k, Pusher v) {
    vm_pushstring(L, k);
    v(L);
    // The key and the value sit above the new table, so the table is at -3.
    vm_settable(L, -3);
  };
  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) {
              set(L, "size", Str("25%"));
              set(L, "name", Str("a-very-long-name"));
              set(L, "color", Number(-1));
            })),
            0u);
  EXPECT_EQ(gResult, "size=-25 absent name=a-very- color=4294967295 found=1");
  // Keys in any case; of two spellings the exact one wins.
  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) {
              set(L, "SIZE", Number(7));
              set(L, "Name", Str("mixed"));
              set(L, "Color", Number(1));
              set(L, "color", Number(2));
            })),
            0u);
  EXPECT_EQ(gResult, "size=7 absent name=mixed color=2 found=1");
  // Only "Size" is set, yet the bad percentage is still raised, so the lookup found the key in
  // another case.
  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) { set(L, "Size", Str("101%")); })), uint32_t(ERR_PERCENTFORMATSTR));

  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) { set(L, "size", Str("101%")); })), uint32_t(ERR_PERCENTFORMATSTR));
  // The error text names the key as the reader spelled it, not as the table did.
  EXPECT_STREQ(G(vm.L)->err.argtext, "size");
  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) { set(L, "color", Table); })), uint32_t(ERR_NUMTABLEARG));
  EXPECT_STREQ(G(vm.L)->err.argtext, "color");
  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) { set(L, "name", Table); })), uint32_t(ERR_STRTABLEARG));
  // Numbers that no integer field takes: refused with the key.
  for (double bad : {std::nan(""), 3e9, -HUGE_VAL}) {
    EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) { set(L, "absent", Number(bad)); })),
              uint32_t(ERR_NUMTABLEARG)) << bad;
    EXPECT_STREQ(G(vm.L)->err.argtext, "absent");
  }
  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) { set(L, "color", Number(std::nan(""))); })),
            uint32_t(ERR_NUMTABLEARG));
  // A numeric string too large for the field is refused like the number itself.
  EXPECT_EQ(vm.Call(ReadFields, table([&](VmState *L) { set(L, "size", Str("3e9")); })), uint32_t(ERR_NUMTABLEARG));

  // Layer names go through the layer subsystem's resolver.
  GetPlayerContext(vm.L)->findLayerByName = [](const qmScene *, const char *name) {
    // A result of 0 from the resolver counts as not found, which yields ERR_FINDLAYER with the
    // name as argtext.
    return std::strcmp(name, "Title") == 0 ? 3 : 0;
  };
  VmCFunction readLayer = [](VmState *L) -> uint32_t {
    int32_t id = 0;
    GetFieldLayerId(L, 1, "layer", &id, nullptr);
    gResult = Num(id);
    return 0;
  };
  EXPECT_EQ(vm.Call(readLayer, table([&](VmState *L) { set(L, "layer", Str("Title")); })), 0u);
  EXPECT_EQ(gResult, "3");
  EXPECT_EQ(vm.Call(readLayer, table([&](VmState *L) { set(L, "layer", Str("Other")); })), uint32_t(ERR_FINDLAYER));
  EXPECT_STREQ(G(vm.L)->err.argtext, "Other");
  // A layer field that is neither a name nor a number is refused as ERR_WRONGUSAGE.
  EXPECT_EQ(vm.Call(readLayer, table([&](VmState *L) { set(L, "layer", Table); })), uint32_t(ERR_WRONGUSAGE));

  VmCFunction readMatrix = [](VmState *L) -> uint32_t {
    double m[4] = {};
    GetFieldMatrix(L, 1, "m", m, nullptr);
    gResult = Num(m[0]) + "," + Num(m[3]);
    return 0;
  };
  auto matrix = [](int n) {
    return [n](VmState *L) {
      vm_newtable(L);
      for (int k = 0; k < n; k++) {
        vm_pushnumber(L, k + 1);
        // The entries go at indices 0 to n-1, so with n = 4 the reader sees m[0] = 1 and m[3] = 4,
        // and with n = 3 the fourth entry is missing.
        vm_rawseti(L, -2, k);
      }
    };
  };
  EXPECT_EQ(vm.Call(readMatrix, table([&](VmState *L) { set(L, "m", matrix(4)); })), 0u);
  EXPECT_EQ(gResult, "1,4");
  EXPECT_EQ(vm.Call(readMatrix, table([&](VmState *L) { set(L, "m", matrix(3)); })), uint32_t(ERR_MISSINGPARAMTR));
}

TEST(ConstantRefs, ParseAndLookUp) {
  RtVm vm;
  static const qmConstantEntry constants[] = {
      {"DISPLAY_MODE", nullptr, 7}, {"#TEXTCONST", nullptr, 1}, {"GREETING", "hello", 3}, {nullptr, nullptr, 0}};
  // The last argument is 0 for the built-in table and 1 for the user table. Both are found by the
  // same '#' lookup, as "#MYVALUE" shows.
  vm_registerconstants(vm.L, constants, 0);
  static const qmConstantEntry user[] = {{"MyValue", nullptr, 99}, {nullptr, nullptr, 0}};
  vm_registerconstants(vm.L, user, 1);
  struct Case {
    const char *text;
    uint32_t code;
    size_t consumed;
    const char *string;
    double number;
  } cases[] = {
      {"#display_mode", 0, 13, nullptr, 7},
      {"#Display_Mode+1", 0, 13, nullptr, 7},
      {"#greeting", 0, 9, "hello", 0},
      {"#MYVALUE", 0, 8, nullptr, 99},
      {"#1ABC", ERR_SYNTAXERROR, 0, nullptr, 0},
      {"TEXT", ERR_WRONGUSAGE, 0, nullptr, 0},
      {"#NOPE", ERR_FINDCST, 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    size_t consumed = 0;
    const char *s = nullptr;
    double d = 0;
    // The expected counts are the characters consumed. "#display_mode" and "#Display_Mode+1" both
    // consume 13, stopping before '+', and the match ignores case. A leading digit is a syntax
    // error, and text without '#' is wrong usage.
    EXPECT_EQ(ParseConstantRef(vm.L, c.text, &consumed, &s, &d), c.code) << c.text;
    if (c.code) continue;
    EXPECT_EQ(consumed, c.consumed) << c.text;
    // A string constant is checked through s and a numeric one through d. Rows that fail skip
    // both.
    if (c.string) EXPECT_STREQ(s, c.string) << c.text;
    else EXPECT_EQ(d, c.number) << c.text;
  }
}

// The object reader finds the record in the list of its type, and leaves a missing object to
// the handler as a code (nothing raised); only an argument that is no id at all raises.
struct Sprite {
  qmObjectHeader header;
  int payload;
};
Sprite *gSpriteSeen;

TEST(GetObjectArg, FindsOrGivesTheMissingObjectCode) {
  RtVm vm;
  // Static so that the captureless pushers can take their addresses. They are removed at the end
  // because the records outlive this VM's lists.
  static Sprite numbered{}, automatic{}, other{};
  qmObjectId seven{7, 0}, wantHandle{0, 1}, eight{8, 0};
  SetObjectHeader(&numbered.header, QMTYPE_SPRITE, &seven);
  SetObjectHeader(&automatic.header, QMTYPE_SPRITE, &wantHandle);
  SetObjectHeader(&other.header, QMTYPE_BRUSH, &eight);
  // Only numbered and automatic are sprites. The brush with id 8 shows that a lookup stays within
  // the requested type.
  for (Sprite *s : {&numbered, &automatic, &other}) ASSERT_EQ(AddObject(vm.L, &s->header), 0u);
  static int stale;
  struct Case {
    const char *name;
    Pusher push;
    uint32_t code;
    Sprite *found;
    uint32_t argnum;  // the error number a numbered miss leaves
  } cases[] = {
      {"number", Number(7), 0, &numbered, 0},
      {"automatic id", [](VmState *L) { vm_pushlightuserdata(L, &automatic); }, 0, &automatic, 0},
      {"missing number", Number(77), ERR_FINDSPRITE, nullptr, 77},
      {"number of another type", Number(8), ERR_FINDSPRITE, nullptr, 8},
      {"unknown handle", [](VmState *L) { vm_pushlightuserdata(L, &stale); }, ERR_FINDARRAY, nullptr, 0},
      {"text", Str("x"), ERR_NUMEXPECTED, nullptr, 1},
  };
  for (const Case &c : cases) {
    // Preset to a record that no row expects, so a row expecting nullptr proves that the reader
    // wrote the result.
    gSpriteSeen = &other;
    G(vm.L)->err.argnum = 0;
    uint32_t r = vm.Call(
        [](VmState *L) -> uint32_t { return GetObjectArg(L, 1, QMTYPE_SPRITE, ERR_FINDSPRITE, &gSpriteSeen); },
        c.push);
    // A missing number returns ERR_FINDSPRITE with the number itself (77) in argnum. An unknown
    // handle gives ERR_FINDARRAY with argnum 0. Only the text argument raises, with position 1.
    EXPECT_EQ(r, c.code) << c.name;
    if (c.code != ERR_NUMEXPECTED) {
      EXPECT_EQ(gSpriteSeen, c.found) << c.name;
    }
    EXPECT_EQ(G(vm.L)->err.argnum, c.argnum) << c.name;
  }
  // Removal is needed because the records are static and would otherwise stay in the lists.
  for (Sprite *s : {&numbered, &automatic, &other}) RemoveObject(vm.L, &s->header);
}

}  // namespace
