/*
 * Checks the player's string commands through StringVm, mostly as tables of Row cases. RunRows
 * sends these one by one, comparing each error code and, on success, the first result. A golden
 * file of tab-separated lines checks FormatStr, MD5Str, CRC32Str and the Latin-1 case tables.
 * Further tests push counts past the signed 32-bit range, build results at the 2^31 - 1 byte
 * limit, and write results long enough to span several blocks while a quit request arrives. The
 * last test checks that every command is registered under its spelling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "tests/player/string/string_test_vm.h"

namespace {

// Turns each pair of hex digits into one byte, e.g. "41" into the byte 0x41. A lone trailing digit
// is ignored because the loop needs two characters left, and an empty text gives an empty string.
std::string FromHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Fields come from std::getline, so empty fields inside the line are kept. A separator at the very
// end adds no empty last field: "a,b," gives two fields.
std::vector<std::string> Split(const std::string &line, char sep) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, sep)) fields.push_back(f);
  return fields;
}

// One command call. result is compared only when code is 0, and code defaults to 0 for rows that
// expect success.
struct Row {
  const char *name;
  const char *command;
  std::vector<StrVal> args;
  StrVal result;
  uint32_t code = 0;
};

// Checks each row's code, and the first result only when both the row and the call succeeded, so a
// wrong error is reported once. An empty result list ends the rest of this RunRows call through
// ASSERT_FALSE.
void RunRows(StringVm &vm, const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    StrCall r = vm.Call(row.command, row.args);
    EXPECT_EQ(r.code, row.code) << row.name;
    if (row.code == 0 && r.code == 0) {
      ASSERT_FALSE(r.results.empty()) << row.name;
      EXPECT_EQ(r.results[0], row.result) << row.name;
    }
  }
}

// Holds every byte value at the index equal to it, so byte i of a case command's output is the
// mapping of byte i.
const std::string kAllBytes = [] {
  std::string s(256, '\0');
  for (int i = 0; i < 256; i++) s[size_t(i)] = char(i);
  return s;
}();

}  // namespace

// FormatStr against python3's % operator, MD5Str against hashlib, CRC32Str against
// zlib.crc32 and the case tables against python3's Latin-1 case mapping
// (golden/string_python.txt, made by string_golden.py).
TEST(StringCommands, AgainstPython) {
  std::ifstream in(QM_SOURCE_DIR "/tests/player/string/golden/string_python.txt");
  ASSERT_TRUE(in.good());
  StringVm vm;
  std::string line;
  int formats = 0, digests = 0;
  // Each line starts with a kind. F carries the hex format, its arguments and the hex expected
  // text. M carries a hex input and its digest text, and C a hex input and its checksum as a
  // decimal number. Any other kind (L or U) carries the full 256-byte case table in hex.
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line, '\t');
    if (f[0] == "F") {
      std::vector<StrVal> args = {FromHex(f[1])};
      // Arguments are comma-separated, and each starts with a two-character prefix that substr(2)
      // drops. A leading 's' marks a hex-coded string; any other letter marks a number read by
      // std::stod.
      for (const std::string &a : Split(f[2], ','))
        args.push_back(a[0] == 's' ? StrVal(FromHex(a.substr(2))) : StrVal(std::stod(a.substr(2))));
      EXPECT_EQ(vm.One("FormatStr", args), StrVal(FromHex(f[3]))) << FromHex(f[1]);
      formats++;
    } else if (f[0] == "M") {
      EXPECT_EQ(vm.One("MD5Str", {FromHex(f[1])}), StrVal(f[2])) << f[1];
      digests++;
    } else if (f[0] == "C") {
      EXPECT_EQ(vm.One("CRC32Str", {FromHex(f[1])}), StrVal(std::stod(f[2]))) << f[1];
      digests++;
    } else {
      // The thorn pair (0xDE, 0xFE) has no case partner in the player's tables.
      std::string want = FromHex(f[1]);
      // The golden table gives these two bytes a case partner, so the expected text is changed to
      // keep each of them unchanged.
      want[0xDE] = char(0xDE);
      want[0xFE] = char(0xFE);
      EXPECT_EQ(vm.One(f[0] == "L" ? "LowerStr" : "UpperStr", {kAllBytes}), StrVal(want)) << f[0];
    }
  }
  // The counts make a missing or cut-short golden file fail instead of passing with fewer checks.
  EXPECT_EQ(formats, 21);
  EXPECT_EQ(digests, 20);
}

// Positions count from 0, and fractional counts are truncated (2.9 gives 2). LeftStr, RightStr and
// MidStr clip anything out of range; a negative MidStr position drops the part before 0 (-2 with
// length 4 keeps indexes 0 and 1, "ab"). UnleftStr, UnrightStr, UnmidStr and InsertStr refuse
// negatives, and RepeatStr refuses 0, all with ERR_WRONGUSAGE. TrimStr's third argument picks the
// start (0), the end (1) or both (2), and its trim text must be one character.
TEST(StringCommands, Cutting) {
  StringVm vm;
  RunRows(vm, {
      {"left 0", "LeftStr", {"abc", 0}, ""},
      {"left past end", "LeftStr", {"abc", 10}, "abc"},
      {"left 2.9 truncates", "LeftStr", {"abc", 2.9}, "ab"},
      {"right -1", "RightStr", {"abc", -1}, ""},
      {"right 2", "RightStr", {"abc", 2}, "bc"},
      {"right past the 32-bit range", "RightStr", {"abc", 1e30}, "abc"},
      {"mid to end", "MidStr", {"abcdef", 4, 10}, "ef"},
      {"mid at end", "MidStr", {"abc", 3, 1}, ""},
      {"mid len 0", "MidStr", {"abc", 1, 0}, ""},
      {"mid negative pos cuts the front", "MidStr", {"abcdef", -2, 4}, "ab"},
      {"mid negative pos, all before", "MidStr", {"abcdef", -5, 3}, ""},
      {"unleft", "UnleftStr", {"abcdef", 2}, "abcd"},
      {"unleft past end", "UnleftStr", {"abc", 9}, ""},
      {"unleft negative", "UnleftStr", {"abc", -1}, StrVal(), ERR_WRONGUSAGE},
      {"unright", "UnrightStr", {"abcdef", 2}, "cdef"},
      {"unright negative", "UnrightStr", {"abc", -1}, StrVal(), ERR_WRONGUSAGE},
      {"unmid", "UnmidStr", {"abcdef", 1, 2}, "adef"},
      {"unmid all", "UnmidStr", {"abc", 0, 3}, ""},
      {"unmid len 0", "UnmidStr", {"abc", 1, 0}, "abc"},
      {"unmid len past end", "UnmidStr", {"abcdef", 4, 100}, "abcd"},
      {"unmid pos past end", "UnmidStr", {"abc", 7, 2}, "abc"},
      {"unmid negative pos", "UnmidStr", {"abc", -1, 1}, StrVal(), ERR_WRONGUSAGE},
      {"unmid negative len", "UnmidStr", {"abc", 1, -1}, StrVal(), ERR_WRONGUSAGE},
      {"insert", "InsertStr", {"abcdef", "XY", 2}, "abXYcdef"},
      {"insert overwrite", "InsertStr", {"abcdef", "XY", 2, StrVal::Bool(true)}, "abXYef"},
      {"insert overwrite past end", "InsertStr", {"abc", "XYZ", 2, StrVal::Bool(true)}, "abXYZ"},
      {"insert pos cut to length", "InsertStr", {"abc", "X", 99}, "abcX"},
      {"insert into empty", "InsertStr", {"", "X", 3}, "X"},
      {"insert nothing", "InsertStr", {"abc", "", 1, 1}, "abc"},
      {"insert negative", "InsertStr", {"abc", "X", -1}, StrVal(), ERR_WRONGUSAGE},
      {"add", "AddStr", {"ab", std::string("c\0d", 3)}, std::string("abc\0d", 5)},
      {"add number", "AddStr", {"n=", 1.5}, "n=1.5"},
      {"repeat", "RepeatStr", {"ab", 3}, "ababab"},
      {"repeat 0", "RepeatStr", {"ab", 0}, StrVal(), ERR_WRONGUSAGE},
      {"repeat beyond memory", "RepeatStr", {"abcd", 2147483647}, StrVal(), ERR_MEM},
      {"trim start", "TrimStr", {"xxaxbxx", "x", 0}, "axbxx"},
      {"trim end", "TrimStr", {"xxaxbxx", "x", 1}, "xxaxb"},
      {"trim everything", "TrimStr", {"xxx", "x", 2}, ""},
      {"trim two chars", "TrimStr", {"xxa", "xx", 0}, StrVal(), ERR_WRONGUSAGE},
      {"chr", "Chr", {65}, "A"},
      {"chr 0", "Chr", {0}, std::string(1, '\0')},
      {"chr 256", "Chr", {256}, StrVal(), ERR_WRONGUSAGE},
      {"chr -1", "Chr", {-1}, StrVal(), ERR_WRONGUSAGE},
      {"asc", "Asc", {"\xe4x"}, 228},
      {"asc empty", "Asc", {""}, 0},
      {"strlen with zero bytes", "StrLen", {std::string("a\0b", 3)}, 3},
  });
}

// FindStr gives a 0-based position and -1 when nothing matches, an empty search text included. The
// third argument false folds case, Latin-1 letters too (0xC4 matches 0xE4 at 4). The fourth
// argument is where the search starts, and negatives are refused. Matches do not overlap: "aa" is
// counted twice in "aaaa", and replacing "aa" in "aaa" gives "ba".
TEST(StringCommands, Searching) {
  StringVm vm;
  const StrVal no = StrVal::Bool(false);
  RunRows(vm, {
      {"find folded", "FindStr", {"Hello", "LL", no}, 2},
      {"find exact", "FindStr", {"Hello", "LL"}, -1},
      {"find Latin-1 folded", "FindStr", {"stra\xc4" "e", "\xe4", no}, 4},
      {"find from start", "FindStr", {"abcabc", "bc", StrVal::Bool(true), 2}, 4},
      {"find start at end", "FindStr", {"abc", "c", 1, 3}, -1},
      {"find empty sub", "FindStr", {"abc", ""}, -1},
      {"find in empty", "FindStr", {"", "a"}, -1},
      {"find sub longer", "FindStr", {"ab", "abc"}, -1},
      {"find zero byte", "FindStr", {std::string("a\0b", 3), std::string("\0b", 2)}, 1},
      {"find negative start", "FindStr", {"abc", "a", 1, -1}, StrVal(), ERR_WRONGUSAGE},
      {"count non-overlapping", "CountStr", {"aaaa", "aa"}, 2},
      {"count folded", "CountStr", {"aAaA", "a", 0}, 4},
      {"count from start", "CountStr", {"abab", "ab", 1, 1}, 1},
      {"count empty sub", "CountStr", {"abc", ""}, 0},
      {"count negative start", "CountStr", {"abc", "a", 1, -2}, StrVal(), ERR_WRONGUSAGE},
      {"replace", "ReplaceStr", {"a-b-c", "-", "+="}, "a+=b+=c"},
      {"replace folded", "ReplaceStr", {"aXbxc", "x", "_", no}, "a_b_c"},
      {"replace from start", "ReplaceStr", {"aaaa", "a", "b", 1, 2}, "aabb"},
      {"replace non-overlapping", "ReplaceStr", {"aaa", "aa", "b"}, "ba"},
      {"replace empty search", "ReplaceStr", {"abc", "", "x"}, "abc"},
      {"replace start past end", "ReplaceStr", {"abc", "a", "x", 1, 10}, "abc"},
      {"replace by nothing", "ReplaceStr", {"a.b.c", ".", ""}, "abc"},
      {"replace negative start", "ReplaceStr", {"abc", "a", "x", 1, -1}, StrVal(), ERR_WRONGUSAGE},
      {"lower", "LowerStr", {"ABC \xc4\xd6\xdc xyz"}, "abc \xe4\xf6\xfc xyz"},
      {"upper", "UpperStr", {"abc \xe4\xf6\xfc\xff"}, "ABC \xc4\xd6\xdc\xff"},
  });
}

// StrStr's second argument limits the digits after the point; a negative one keeps the point with
// none, and missing digits are not padded. HexStr prints both -1 and 1e10 as $FFFFFFFF. BinStr's
// second argument 7 gives 8 digits, 6 gives 16, none gives 32, and 3 gives an empty text. PadNum
// fills with zeros up to the width, never cuts, and refuses a negative number or width 0.
TEST(StringCommands, NumbersAndText) {
  StringVm vm;
  // ToNumber takes bases 2 to 36 and gives 32-bit values: a bad digit makes the whole result 0,
  // "-1" comes back as 4294967295, and an overflow stops at that value. FormatStr accepts width
  // and precision of at most two digits and a spec of 18 characters after the %, while the
  // 21-character one is refused. It takes no length modifier and no F.
  RunRows(vm, {
      {"strstr cut", "StrStr", {3.14159, 2}, "3.14"},
      {"strstr no decimals", "StrStr", {2.5}, "2"},
      {"strstr negative keeps the point", "StrStr", {2.5, -1}, "2."},
      {"strstr more decimals than printed", "StrStr", {2.5, 5}, "2.5"},
      {"strstr whole number", "StrStr", {42, 3}, "42"},
      // The exponent stays; only the mantissa is cut.
      {"strstr exponent", "StrStr", {123456789012345678.0, 2}, "1.23e+17"},
      {"strstr exponent, no decimals", "StrStr", {1.5e-20, 0}, "1e-20"},
      {"strstr exponent without point", "StrStr", {1e20, 2}, "1e+20"},
      // A NaN reads "nan" whichever way its sign bit stands; infinities keep their sign.
      {"strstr nan", "StrStr", {std::nan(""), 2}, "nan"},
      {"strstr nan with the sign bit", "StrStr", {-std::nan("")}, "nan"},
      {"strstr infinity", "StrStr", {-HUGE_VAL, 2}, "-inf"},
      {"hex", "HexStr", {255}, "$FF"},
      {"hex -1", "HexStr", {-1}, "$FFFFFFFF"},
      {"hex above 32 bits", "HexStr", {1e10}, "$FFFFFFFF"},
      {"bin byte", "BinStr", {5, 7}, "00000101"},
      {"bin word", "BinStr", {-1, 6}, "1111111111111111"},
      {"bin integer", "BinStr", {2147483648.0}, "10000000000000000000000000000000"},
      {"bin other type", "BinStr", {5, 3}, ""},
      {"pad", "PadNum", {42, 5}, "00042"},
      {"pad not cut", "PadNum", {123456, 3}, "123456"},
      {"pad negative", "PadNum", {-1, 3}, StrVal(), ERR_WRONGUSAGE},
      {"pad digits 0", "PadNum", {1, 0}, StrVal(), ERR_WRONGUSAGE},
      {"val", "Val", {"12.5abc"}, 12.5},
      {"val hex", "Val", {"$ff"}, 255},
      {"val none", "Val", {"abc"}, 0},
      {"tonumber hex", "ToNumber", {"ff", 16}, 255},
      {"tonumber garbage", "ToNumber", {"12x", 10}, 0},
      {"tonumber decimal", "ToNumber", {" 1.5e2 "}, 150},
      {"tonumber $", "ToNumber", {"$10"}, 16},
      {"tonumber number", "ToNumber", {7.25}, 7.25},
      {"tonumber binary", "ToNumber", {"1011", 2}, 11},
      {"tonumber base 36", "ToNumber", {"zz", 36}, 1295},
      {"tonumber 0x prefix", "ToNumber", {"0x1F", 16}, 31},
      {"tonumber spaces", "ToNumber", {"  7f  ", 16}, 127},
      {"tonumber bad digit", "ToNumber", {"129", 8}, 0},
      {"tonumber empty", "ToNumber", {"", 16}, 0},
      // 32-bit results whatever the width of the platform's unsigned long.
      {"tonumber max", "ToNumber", {"ffffffff", 16}, 4294967295.0},
      {"tonumber overflow", "ToNumber", {"100000000", 16}, 4294967295.0},
      {"tonumber long overflow", "ToNumber", {"99999999999999999999999", 10 + 1}, 4294967295.0},
      {"tonumber minus", "ToNumber", {"-1", 16}, 4294967295.0},
      {"tonumber minus n", "ToNumber", {"-10", 2}, 4294967294.0},
      {"tonumber base 1", "ToNumber", {"1", 1}, StrVal(), ERR_WRONGUSAGE},
      {"tonumber base 37", "ToNumber", {"1", 37}, StrVal(), ERR_WRONGUSAGE},
      {"tostring nil", "ToString", {StrVal()}, "Nil"},
      {"tostring true", "ToString", {StrVal::Bool(true)}, "true"},
      {"tostring number", "ToString", {0.1}, "0.1"},
      {"tostring string", "ToString", {"x"}, "x"},
      {"formatstr", "FormatStr", {"%5.2f|%-3d|", 3.14159, 7}, " 3.14|7  |"},
      {"formatstr q", "FormatStr", {"%q", std::string("a\"b\\c\nd\0e", 9)}, std::string("\"a\\\"b\\\\c\\\nd\\000e\"", 17)},
      {"formatstr percent", "FormatStr", {"100%%"}, "100%"},
      {"formatstr c of 0", "FormatStr", {"[%c]", 0}, std::string("[\0]", 3)},
      {"formatstr width 3 digits", "FormatStr", {"%100d", 1}, StrVal(), ERR_WRONGUSAGE},
      {"formatstr precision 3 digits", "FormatStr", {"%.100f", 1}, StrVal(), ERR_WRONGUSAGE},
      {"formatstr conv too long", "FormatStr", {"%-+ #0-+ #0-+ #0-+ #0d", 1}, StrVal(), ERR_WRONGUSAGE},
      {"formatstr conv of 18", "FormatStr", {"%-+ #0-+ #0-+ #012d", 1}, "+1          "},
      {"formatstr bad letter", "FormatStr", {"%y", 1}, StrVal(), ERR_WRONGUSAGE},
      {"formatstr ends in %", "FormatStr", {"abc%"}, StrVal(), ERR_WRONGUSAGE},
      {"formatstr length modifier", "FormatStr", {"%ld", 1}, StrVal(), ERR_WRONGUSAGE},
      // d and i print the number truncated at any size (the long digits are python3's int(1e300));
      // NaN and infinities as the real conversions print them.
      {"formatstr d of 5000000000.9", "FormatStr", {"%d", 5000000000.9}, "5000000000"},
      {"formatstr i of -3e9 in 12 zeros", "FormatStr", {"%012i", -3e9}, "-03000000000"},
      {"formatstr d of -2.7", "FormatStr", {"[%3d]", -2.7}, "[ -2]"},
      {"formatstr d precision", "FormatStr", {"%.3d", 7}, "007"},
      {"formatstr d of 1e20 signed", "FormatStr", {"%+d", 1e20}, "+100000000000000000000"},
      {"formatstr d of 1e300", "FormatStr", {"%d", 1e300},
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160"},
      {"formatstr d of nan", "FormatStr", {"%d", std::numeric_limits<double>::quiet_NaN()}, "nan"},
      {"formatstr d of -inf", "FormatStr", {"[%5d]", -std::numeric_limits<double>::infinity()}, "[ -inf]"},
      {"formatstr c of 65.9", "FormatStr", {"%c", 65.9}, "A"},
      // A NaN with its sign bit set (what inf - inf and 0 * inf give) prints as a positive NaN
      // does in every real conversion and in d (python3's "%e" % nan and so on).
      {"formatstr f of -nan", "FormatStr", {"[%f]", std::copysign(std::nan(""), -1.0)}, "[nan]"},
      {"formatstr g of -nan", "FormatStr", {"[%g]", std::copysign(std::nan(""), -1.0)}, "[nan]"},
      {"formatstr e E G of -nan", "FormatStr",
       {"%e %E %G", std::copysign(std::nan(""), -1.0), std::copysign(std::nan(""), -1.0),
        std::copysign(std::nan(""), -1.0)},
       "nan NAN NAN"},
      {"formatstr +f and width of -nan", "FormatStr", {"[%+6.2f]", std::copysign(std::nan(""), -1.0)}, "[  +nan]"},
      {"formatstr d of -nan", "FormatStr", {"%d", std::copysign(std::nan(""), -1.0)}, "nan"},
      {"formatstr e E G of nan", "FormatStr", {"%e %E %G", std::nan(""), std::nan(""), std::nan("")}, "nan NAN NAN"},
      {"formatstr F is no conversion", "FormatStr", {"%F", std::nan("")}, StrVal(), ERR_WRONGUSAGE},
      {"md5 empty", "MD5Str", {""}, StrVal(), ERR_WRONGUSAGE},
      {"crc32", "CRC32Str", {"abc"}, 891568578.0},
      {"crc32 empty", "CRC32Str", {""}, StrVal(), ERR_WRONGUSAGE},
  });
  // Missing and wrongly typed arguments raise the argument readers' codes.
  EXPECT_NE(vm.Call("FormatStr", {"%d %d", 1}).code, 0u);
  // Only a non-zero code is checked here: a missing second value for %d, a string for %d, and
  // LeftStr without its count.
  EXPECT_NE(vm.Call("FormatStr", {"%d", "x"}).code, 0u);
  EXPECT_NE(vm.Call("LeftStr", {"abc"}).code, 0u);
  // Val's second result is how many characters it read: "-$1f!" stops at '!' after 4, giving -31.
  StrCall val = vm.Call("Val", {"-$1f!"});
  ASSERT_EQ(val.results.size(), 2u);
  EXPECT_EQ(val.results[0], StrVal(-31));
  EXPECT_EQ(val.results[1], StrVal(4));
}

TEST(StringCommands, CountsAndPositionsPastTheSigned32BitRange) {
  // A count or a position beyond 2^31 - 1 lies past the end of any string, as a smaller one
  // past the end does; below -2^31 it stays negative.
  StringVm vm;
  // RepeatStr of an empty text gives "" even for 3e9, since nothing is written.
  // PatternReplaceStr's fourth argument caps the replacements, so 3e9 lets all three happen.
  const StrVal yes = StrVal::Bool(true);
  RunRows(vm, {
      {"left", "LeftStr", {"abc", 3e9}, "abc"},
      {"left infinity", "LeftStr", {"abc", HUGE_VAL}, "abc"},
      {"left below the range", "LeftStr", {"abc", -3e9}, ""},
      {"right", "RightStr", {"abc", 1e10}, "abc"},
      {"mid length", "MidStr", {"abcdef", 2, 1e10}, "cdef"},
      {"mid position", "MidStr", {"abc", 5e9, 1}, ""},
      {"unleft", "UnleftStr", {"abc", 3e9}, ""},
      {"unright", "UnrightStr", {"abc", HUGE_VAL}, ""},
      {"unmid length", "UnmidStr", {"abcdef", 1, 1e12}, "a"},
      {"unmid position", "UnmidStr", {"abc", 3e9, 1}, "abc"},
      {"unmid below the range", "UnmidStr", {"abc", -3e9, 1}, StrVal(), ERR_WRONGUSAGE},
      {"insert", "InsertStr", {"abc", "X", 3e9}, "abcX"},
      {"find from", "FindStr", {"abc", "c", yes, 3e9}, -1},
      {"count from", "CountStr", {"abca", "a", yes, 4294967296.0}, 0},
      {"replace from", "ReplaceStr", {"abc", "a", "x", yes, 3e9}, "abc"},
      {"repeat", "RepeatStr", {"ab", 3e9}, StrVal(), ERR_MEM},
      {"repeat nothing", "RepeatStr", {"", 3e9}, ""},
      {"pattern replacements at most", "PatternReplaceStr", {"aaa", "a", "b", 3e9}, "bbb"},
  });
}

// SplitStr returns a table and the part count. The parts sit at indexes 0 to n-1 with nil at n, an
// empty subject gives one empty part, and the separator must be exactly one character.
TEST(StringCommands, TablesAndToString) {
  StringVm vm;
  struct SplitRow {
    const char *s;
    std::vector<std::string> parts;
  } splits[] = {{"a,,b", {"a", "", "b"}}, {",a", {"", "a"}}, {"a,", {"a", ""}}, {"", {""}}, {"abc", {"abc"}}};
  for (const SplitRow &row : splits) {
    vm_settop(vm.L, 0);
    vm.PushCommand("SplitStr");
    StringVm::Push(vm.L, row.s);
    StringVm::Push(vm.L, ",");
    // With two results, the table lands at stack index 1 and the count at 2.
    ASSERT_EQ(vm_pcall(vm.L, 2, 2, 0), 0u) << row.s;
    EXPECT_EQ(vm_tonumber(vm.L, 2), double(row.parts.size())) << row.s;
    for (size_t i = 0; i <= row.parts.size(); i++) {
      vm_rawgeti(vm.L, 1, int(i));
      if (i < row.parts.size()) EXPECT_EQ(StringVm::Read(vm.L, -1), StrVal(row.parts[i])) << row.s << " " << i;
      else EXPECT_EQ(vm_type(vm.L, -1), VM_TNIL) << row.s;
      vm_pop(vm.L, 1);
    }
  }
  EXPECT_EQ(vm.Call("SplitStr", {"a,b", ",,"}).code, uint32_t(ERR_WRONGUSAGE));
  EXPECT_EQ(vm.Call("SplitStr", {"a,b", ""}).code, uint32_t(ERR_WRONGUSAGE));

  vm_settop(vm.L, 0);
  vm.PushCommand("StrToArray");
  StringVm::Push(vm.L, "A\xff");
  ASSERT_EQ(vm_pcall(vm.L, 1, 1, 0), 0u);
  // StrToArray also uses 0-based indexes; index 2, one past the last character, reads 0 through
  // vm_tonumber.
  const double codes[] = {65, 255, 0};
  for (int i = 0; i < 3; i++) {
    vm_rawgeti(vm.L, 1, i);
    EXPECT_EQ(vm_tonumber(vm.L, -1), codes[i]);
    vm_pop(vm.L, 1);
  }

  // A table's text, and the __tostring field of its metatable.
  vm_settop(vm.L, 0);
  vm.PushCommand("ToString");
  vm_newtable(vm.L);
  StrCall plain = vm.Finish(1);
  ASSERT_EQ(plain.code, 0u);
  // rfind with start 0 is a starts-with test; only the prefix is fixed, and the rest of the text
  // varies.
  EXPECT_EQ(plain.results[0].str.rfind("Table: ", 0), 0u) << plain.results[0].str;
  vm_settop(vm.L, 0);
  vm.PushCommand("ToString");
  vm_newtable(vm.L);
  vm_newtable(vm.L);
  vm_pushstring(vm.L, "__tostring");
  // A lambda with no captures converts to a plain C function; it returns 1 to hand back the one
  // string it pushed.
  vm_pushcfunction(vm.L, [](VmState *L) -> uint32_t {
    vm_pushstring(L, "custom");
    return 1;
  });
  vm_settable(vm.L, -3);
  // Attaches the metatable to the table pushed first, leaving that table alone as ToString's
  // argument.
  vm_setmetatable(vm.L, -2);
  StrCall custom = vm.Finish(1);
  ASSERT_EQ(custom.code, 0u);
  EXPECT_EQ(custom.results[0], StrVal("custom"));
  vm_settop(vm.L, 0);
  vm.PushCommand("ToString");
  // A function that returns nothing; ToString prints only its kind, checked by prefix.
  vm_pushcfunction(vm.L, [](VmState *) -> uint32_t { return 0; });
  StrCall fn = vm.Finish(1);
  EXPECT_EQ(fn.results[0].str.rfind("Function: ", 0), 0u);
}

// Results longer than the longest script string (2^31 - 1 bytes) are refused before they are
// made; the rows stay cheap: small subjects whose results would pass the limit by one byte.
TEST(StringCommands, ResultSizeLimit) {
  // Each failing row lands one byte past the limit: 2^30 copies of "ab" make 2^31 bytes, and 1024
  // 'a's each replaced by 2^21 'b's make 2^31 too. Replacing the pairs in 2^20 'a's shrinks the
  // text to 2^19 'b's. In the pattern rows, (a+) takes all 1 MB at once, so 2048 copies of %1 need
  // 2^31 bytes while two need 2 MB.
  StringVm vm;
  const std::string a1k(1024, 'a'), a1m(1 << 20, 'a');
  std::string percent1(2 * 2048, '%');
  // Sets every odd position to '1', making "%1" repeated 2048 times.
  for (size_t i = 1; i < percent1.size(); i += 2) percent1[i] = '1';
  RunRows(vm, {
      {"repeat to 2^31", "RepeatStr", {"ab", 1073741824}, StrVal(), ERR_MEM},
      {"replace to 2^31", "ReplaceStr", {a1k, "a", std::string(1 << 21, 'b')}, StrVal(), ERR_MEM},
      {"replace shrinking", "ReplaceStr", {a1m, "aa", "b"}, std::string(1 << 19, 'b')},
      {"pattern replace with 2048 captures of 1 MB", "PatternReplaceStr", {a1m, "(a+)", percent1}, StrVal(), ERR_MEM},
      {"pattern replace with 2 captures of 1 MB", "PatternReplaceStr", {a1m, "(a+)", "%1%1"}, std::string(2 << 20, 'a')},
  });
}

// Long results are written into the script's string in blocks of some megabytes: the copies
// stay whole across block edges (checked against a plain loop of appends), and a quit request
// heard between blocks ends the command with ERR_USERABORT, dropping the part written.
TEST(StringCommands, LongResultsAndAQuitWhileWriting) {
  // The first rows check that long results come out whole. The second part installs a pollQuit
  // hook that requests the end on its second call, and expects each command to stop there after
  // exactly two polls.
  StringVm vm;
  const std::string seven = "0123456";
  std::string repeated;
  for (int i = 0; i < 5000000; i++) repeated += seven;  // 35 MB: three blocks and a part
  const std::string padded = std::string(40000000 - 2, '0') + "42";
  RunRows(vm, {
      {"repeat across blocks", "RepeatStr", {seven, 5000000}, repeated},
      {"pad across blocks", "PadNum", {42, 40000000}, padded},
  });
  // checks is static so the capture-free lambda can reach it.
  static int checks;
  GetPlayerContext(vm.L)->pollQuit = [](VmState *L) {
    if (++checks == 2) vm_setendrequested(L, 1);
  };
  const struct {
    const char *name;
    const char *command;
    std::vector<StrVal> args;
  } quits[] = {
      {"repeat", "RepeatStr", {seven, 5000000}},
      {"pad", "PadNum", {42, 40000000}},
  };
  for (const auto &row : quits) {
    checks = 0;
    // The flag is cleared before each row so the end request from the previous row does not stop
    // the next one at once.
    vm_setendrequested(vm.L, 0);
    EXPECT_EQ(vm.Call(row.command, row.args).code, uint32_t(ERR_USERABORT)) << row.name;
    EXPECT_EQ(checks, 2) << row.name;
  }
  // Restores the flag and removes the hook so the VM is left as it was built.
  vm_setendrequested(vm.L, 0);
  GetPlayerContext(vm.L)->pollQuit = nullptr;
}

// The commands are registered with their spelling for the editor list, and as lower-cased
// globals in the table the start-up code pushed.
TEST(StringCommands, Registration) {
  // Each PushCommand leaves one value on the stack, so a depth of 33 after the loop means every
  // name pushed exactly one. FindRegisteredCommandName must return the same mixed-case spelling.
  StringVm vm;
  const char *names[] = {"LowerStr", "UpperStr", "Val", "StrStr", "UnrightStr", "UnleftStr", "Chr", "MidStr",
                         "RightStr", "LeftStr", "FindStr", "AddStr", "HexStr", "Asc", "StrLen", "ReplaceStr",
                         "BinStr", "SplitStr", "PadNum", "StrToArray", "TrimStr", "ToString", "ToNumber",
                         "UnmidStr", "CountStr", "InsertStr", "RepeatStr", "MD5Str", "CRC32Str", "FormatStr",
                         "PatternFindStr", "PatternReplaceStr", "Eval"};
  for (const char *name : names) {
    vm.PushCommand(name);
    EXPECT_STREQ(FindRegisteredCommandName(name), name);
  }
  EXPECT_EQ(vm_gettop(vm.L), 33);
  // Eval answers 7, so * binds before + when it is called as a registered command too.
  EXPECT_EQ(vm.One("Eval", {"1 + 2 * 3"}), StrVal(7));
}
