// The script machine as the player runs it: damaged bytecode refused with its message, errors
// that name the value and the line, calls through metatables, the key nil, extra arguments.
#include <algorithm>
#include <sstream>

#include "tests/player/e2e_util.h"

namespace {

// Runs an applet made of the chunk; returns the player's result (requester text on stderr).
PlayerResult RunChunk(PlayerDir &d, const std::vector<uint8_t> &chunk) {
  qmtools::WriteBytes(d / "t.qma", qmtools::MakeSimpleApplet(chunk, "t.qms", 20));
  return d.Run({"-QUIET", d / "t.qma"});
}

PlayerResult RunScript(PlayerDir &d, const std::string &text) { return RunChunk(d, ChunkOf(text)); }

}  // namespace

TEST(E2eVm, DamagedBytecodeIsRefusedWithItsMessage) {
  // Byte offsets in this chunk: header 0-20, source size 21-24 and "t.qms" 25-30, line
  // defined 31-34, upvalues 35, parameters 36, vararg 37, stack size 38, line count 39-42,
  // local count 43-46, upvalue-name count 47-50, constant count 51-54, first constant type 55.
  const std::vector<uint8_t> good = ChunkOf(
      ".func source=\"t.qms\" maxstack=2\n  .k 1\n      LOADK 0 k0\n      RETURN 0 1\n.end\n");
  ASSERT_EQ(good.size(), 80u);
  ASSERT_EQ(good[55], 3);
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> damage;
    const char *message;
  } cases[] = {
      {"signature", [](auto &b) { b[0] = 0x1C; }, "Bad bytecode signature!"},
      {"script text", [](auto &b) { b.assign({'x', ' ', '=', ' ', '1', '\n'}); }, "Bad bytecode signature!"},
      {"field B of 8 bits", [](auto &b) { b[10] = 8; }, "Virtual machine data type mismatch!"},
      {"test number negated", [](auto &b) { b[20] ^= 0x80; }, "Unknown number format in bytecode!"},
      {"order byte 0 on a little-endian chunk", [](auto &b) { b[4] = 0; }, "Unknown number format in bytecode!"},
      {"negative line defined", [](auto &b) { b[34] = 0x80; }, "Bad integer in bytecode!"},
      {"upvalue names without upvalues", [](auto &b) { b[47] = 1; }, "Bad upvalues in bytecode!"},
      {"constant of type boolean", [](auto &b) { b[55] = 1; }, "Bad constant type in bytecode!"},
      {"stack size 251", [](auto &b) { b[38] = 251; }, "Bad bytecode!"},
      {"cut inside the constants", [](auto &b) { b.resize(60); }, "Unexpected end of file!"},
      {"cut inside the header", [](auto &b) { b.resize(9); }, "Unexpected end of file!"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    std::vector<uint8_t> chunk = good;
    c.damage(chunk);
    PlayerResult r = RunChunk(d, chunk);
    EXPECT_EQ(r.status, 1) << c.name;
    // Refused before any instruction ran: there is no line to name.
    EXPECT_EQ(r.err.rfind(std::string(c.message) + "\nFile: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("(current line: -1)"), std::string::npos) << c.name << ": " << r.err;
  }
  PlayerResult r = RunChunk(d, good);
  EXPECT_EQ(r.status, 0) << r.err;

  // The same chunk with the order byte 0 and every item reversed loads and runs alike; a
  // reversed chunk that still says 1 is refused at its test number.
  std::vector<uint8_t> swapped = good;
  swapped[4] = 0;
  auto reverse = [&](size_t at, size_t n) { std::reverse(swapped.begin() + at, swapped.begin() + at + n); };
  reverse(13, 8);  // test number
  for (size_t at : {21, 31, 39, 43, 47, 51, 64, 68, 72, 76}) reverse(at, 4);
  reverse(56, 8);  // the constant 1
  r = RunChunk(d, swapped);
  EXPECT_EQ(r.status, 0) << r.err;
  swapped[4] = 1;
  r = RunChunk(d, swapped);
  EXPECT_EQ(r.err.rfind("Unknown number format in bytecode!\n", 0), 0u) << r.err;
}

TEST(E2eVm, ErrorsNameTheValueAndTheLine) {
  struct Case {
    const char *name;
    const char *program;
    const char *report;
  } cases[] = {
      {"calling a number in a global", R"(
.func source="t.qms" maxstack=4
  .k "x" 5
      LOADK 0 k1 @3
      SETGLOBAL 0 k0 @4
      GETGLOBAL 1 k0 @7
      CALL 1 1 1 @7
      RETURN 0 1 @8
.end
)",
       "Function x() not found!\nFile: t.qms (current line: 7)\n"},
      {"calling a number in a local, through a copy", R"(
.func source="t.qms" maxstack=4
  .k 5
  .local y 1 4
      LOADK 0 k0 @2
      MOVE 1 0 @3
      CALL 1 1 1 @5
      RETURN 0 1 @8
.end
)",
       "Function y() not found!\nFile: t.qms (current line: 5)\n"},
      {"calling a value without a name", R"(
.func source="t.qms" maxstack=4
  .k 5
      LOADK 1 k0 @2
      CALL 1 1 1 @3
      RETURN 0 1 @8
.end
)",
       "Function ?\?() not found!\nFile: t.qms (current line: 3)\n"},
      {"reading a field of a number", R"(
.func source="t.qms" maxstack=4
  .k "t" 5 "z"
      LOADK 0 k1 @2
      SETGLOBAL 0 k0 @2
      GETGLOBAL 1 k0 @4
      GETTABLE 2 1 k2 @6
      RETURN 0 1 @8
.end
)",
       "Table t{} not found!\nFile: t.qms (current line: 6)\n"},
      {"writing a field of a number", R"(
.func source="t.qms" maxstack=4
  .k "t" 5 "z"
      LOADK 0 k1 @2
      SETGLOBAL 0 k0 @2
      GETGLOBAL 1 k0 @4
      SETTABLE 1 k2 k1 @9
      RETURN 0 1 @10
.end
)",
       "Table t{} not found!\nFile: t.qms (current line: 9)\n"},
      {"endless recursion", R"(
.func source="t.qms" maxstack=4
  .k "f"
      CLOSURE 0 p0 @1
      SETGLOBAL 0 k0 @1
      GETGLOBAL 0 k0 @2
      CALL 0 1 1 @2
      RETURN 0 1 @3
  .func line=5 maxstack=3
    .k "f"
      GETGLOBAL 0 k0 @6
      CALL 0 1 1 @6
      RETURN 0 1 @7
  .end
.end
)",
       "Stack overflow!\nFile: t.qms (current line: 6 - In function: f)\n"},
      {"NaN as a table key", R"(
.func source="t.qms" maxstack=4
  .k nan 5
      NEWTABLE 0 0 0 @1
      SETTABLE 0 k0 k1 @4
      RETURN 0 1 @5
.end
)",
       "Table index is NaN!\nFile: t.qms (current line: 4)\n"},
      {"traversal from a key the table lacks", R"(
.func source="t.qms" maxstack=4
  .k "nextitem" "absent"
      NEWTABLE 0 0 0 @1
      GETGLOBAL 1 k0 @2
      MOVE 2 0
      LOADK 3 k1
      CALL 1 3 1 @2
      RETURN 0 1 @5
.end
)",
       "Invalid key for next table item!\nFile: t.qms (current line: 2 - In function: NextItem)\n"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    PlayerResult r = RunScript(d, c.program);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.report) << c.name;
  }
}

TEST(E2eVm, CallMethodsNilKeysAndExtraArguments) {
  PlayerDir d;
  // A table whose metatable has "__call" is called with itself as the first argument.
  PlayerResult r = RunScript(d, R"(
.func source="t.qms" maxstack=8
  .k "__call" "setmetatable" "name" "tee" 7
      NEWTABLE 0 0 0 @1
      SETTABLE 0 k2 k3 @1
      NEWTABLE 1 0 0 @1
      CLOSURE 2 p0 @2
      SETTABLE 1 k0 2 @2
      GETGLOBAL 2 k1 @3
      MOVE 3 0
      MOVE 4 1
      CALL 2 3 1 @3
      MOVE 2 0 @4
      LOADK 3 k4
      CALL 2 2 1 @4
      RETURN 0 1 @9
  .func line=2 maxstack=5 params=2
    .k "debugprint" "name"
      GETGLOBAL 2 k0 @5
      GETTABLE 3 0 k1
      MOVE 4 1
      CALL 2 3 1 @5
      RETURN 0 1 @6
  .end
.end
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tee 7\n");

  // The key nil stands for 0: stored under nil, read back under 0 and nil, traversed as 0.
  r = RunScript(d, R"(
.func source="t.qms" maxstack=8
  .k nil 5 0 "debugprint" "nextitem"
      NEWTABLE 0 0 0 @1
      SETTABLE 0 k0 k1 @1
      GETGLOBAL 1 k3 @2
      GETTABLE 2 0 k2
      GETTABLE 3 0 k0
      GETGLOBAL 4 k4
      MOVE 5 0
      CALL 4 2 3
      CALL 1 5 1 @2
      RETURN 0 1 @3
.end
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5 5 0 5\n");

  // Arguments beyond the fixed ones arrive as the table "arg" with its count in "n".
  r = RunScript(d, R"(
.func source="t.qms" maxstack=6
  .k 10 20 30
      CLOSURE 0 p0 @1
      LOADK 1 k0 @2
      LOADK 2 k1
      LOADK 3 k2
      CALL 0 4 1 @2
      RETURN 0 1 @3
  .func line=5 maxstack=6 params=1 vararg=1
    .k "debugprint" "n" 1 2
    .local a 0 9
    .local arg 0 9
      GETGLOBAL 2 k0 @6
      MOVE 3 0
      GETTABLE 4 1 k1
      GETTABLE 5 1 k2
      CALL 2 4 1 @6
      GETGLOBAL 2 k0 @7
      GETTABLE 3 1 k3
      CALL 2 2 1 @7
      RETURN 0 1 @8
  .end
.end
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10 2 20\n30\n");
}

// An __index or __newindex chain follows 100 links from the value read or written to the
// table that answers; the 101st link is refused.
TEST(E2eVm, MethodChainsFollowAHundredLinks) {
  // r0 is the table read or written; each pass hangs a new plain table behind the end of the
  // chain (r1), so after n passes r0 reaches the last table through n links.
  auto chain = [](int links, const char *event, bool write) {
    std::string p = ".func source=\"t.qms\" maxstack=12\n  .k \"setmetatable\" \"" + std::string(event) +
                    "\" \"x\" 9 \"debugprint\" 0 1 " + std::to_string(links) + "\n";
    p += "      NEWTABLE 0 0 0 @1\n      MOVE 1 0\n      LOADK 2 k5\n";
    p += "loop: NEWTABLE 3 0 0 @2\n      NEWTABLE 4 0 0\n      SETTABLE 4 k1 3\n";
    p += "      GETGLOBAL 5 k0\n      MOVE 6 1\n      MOVE 7 4\n      CALL 5 3 1\n";
    p += "      MOVE 1 3\n      ADD 2 2 k6\n      LT 1 2 k7\n      JMP loop\n";
    if (write)
      p += "      SETTABLE 0 k2 k3 @5\n      GETGLOBAL 5 k4 @6\n      GETTABLE 6 1 k2\n      CALL 5 2 1\n";
    else
      p += "      SETTABLE 1 k2 k3 @4\n      GETGLOBAL 5 k4 @5\n      GETTABLE 6 0 k2\n      CALL 5 2 1\n";
    p += "      RETURN 0 1 @7\n.end\n";
    return p;
  };
  PlayerDir d;
  struct Case {
    int links;
    const char *event;
    bool write;
    const char *out;
    const char *err;
  } cases[] = {
      {100, "__index", false, "9\n", ""},
      {101, "__index", false, "", "Internal limit reached! Error code #1.\nFile: t.qms (current line: 5)\n"},
      {100, "__newindex", true, "9\n", ""},
      {101, "__newindex", true, "", "Internal limit reached! Error code #2.\nFile: t.qms (current line: 5)\n"},
  };
  for (const Case &c : cases) {
    PlayerResult r = RunScript(d, chain(c.links, c.event, c.write));
    EXPECT_EQ(r.out, c.out) << c.event << " " << c.links << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.event << " " << c.links;
    EXPECT_EQ(r.status, *c.err ? 1 : 0) << c.event << " " << c.links;
  }
}

// A table's traversal order shows where its keys lie: the array part first, then the nodes of
// the hash part in node order. Each table is built by stores and removals (a "-" after a key
// stores nil) and walked by the generic for loop (NextItem); the orders were worked out by a
// model of the growth rules: a colliding key that is not in its main position moves to the free
// node, removed keys stay in their nodes until a rehash, the array part doubles while the keys
// fill at least half of it (a slice without keys included), and a rehash that shrinks the array
// moves its last values into the hash part before the old nodes are put back, last node first.
TEST(E2eVm, TraversalOrderFollowsTheGrowthOfTheParts) {
  auto walk = [](const std::string &ops) {
    std::string k = "\"debugprint\" 1 nil", code;
    int nk = 3;
    std::istringstream in(ops);
    for (std::string tok; in >> tok;) {
      bool remove = tok.back() == '-';
      if (remove) tok.pop_back();
      k += " " + tok;
      code += "      SETTABLE 0 k" + std::to_string(nk++) + (remove ? " k2\n" : " k1\n");
    }
    return ".func source=\"t.qms\" maxstack=12\n  .k " + k + "\n      NEWTABLE 0 0 0 @1\n" + code +
           "      MOVE 1 0\n      LOADNIL 2 3\n      TFORPREP 1 next\n"
           "body: GETGLOBAL 6 k0\n      MOVE 7 3\n      CALL 6 2 1\n"
           "next: TFORLOOP 1 0 1\n      JMP body\n      RETURN 0 1\n.end\n";
  };
  struct Case {
    const char *ops, *order;
  } cases[] = {
      // Integer keys that end in an array part of 2 (the slice of 2 is empty) beside 16 nodes.
      {"5 4 4- 14 10 13 18 19 11 1 20 6 11 19 7 19 4 7- 3 3 5 11- 4 4- 13 11 9 2 3 6-",
       "1 2 13 14 9 3 18 19 20 5 11 10"},
      // An array part of 8 holding only its last key shrinks to none when the hash part fills.
      {"1 2 3 4 5 6 7 8 1- 2- 3- 4- 5- 6- 7- 0.5 1.5 2.5 3.5 4.5 5.5", "5.5 1.5 4.5 2.5 3.5 0.5 8"},
      // Fractions, negatives and large numbers in the hash part only.
      {"1000000000 -1 0.5 1000000 3 7 100 2.5 -1 0.25 9 1000000000 16 7- 100- 64 33 2",
       "-1 2.5 64 3 16 33 9 0.5 2 1000000 1000000000 0.25"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    PlayerResult r = RunScript(d, walk(c.ops));
    ASSERT_EQ(r.status, 0) << c.ops << ": " << r.err;
    std::string order = r.out;
    std::replace(order.begin(), order.end(), '\n', ' ');
    EXPECT_EQ(order, std::string(c.order) + " ") << c.ops;
  }
}

// Every operator event of a metatable, each method answering with its own name: an operand
// that is a table finds the method whether it stands first or second, and the comparison
// methods' answers are judged by their own truth rule (only nil and 0 are false there, so the
// empty string counts as true); without "__le", a <= b is the negation of "__lt"(b, a).
TEST(E2eVm, EveryOperatorEventCallsItsMethod) {
  const char *const events[] = {"__add", "__sub", "__mul", "__div", "__divint", "__mod", "__lsh", "__rsh",
                                "__or",  "__and", "__xor", "__pow", "__unm",    "__not", "__concat"};
  const char *const ops[] = {"ADD", "SUB", "MUL", "DIV", "DIVINT", "MOD", "LSH", "RSH", "OR", "AND", "XOR", "POW"};
  // r0 the metatable, r1 and r2 tables that share it, r5.. a call of debugprint.
  std::string k = "\"setmetatable\" \"debugprint\" 2 \"s\"", code = "      NEWTABLE 0 0 5 @1\n", nested;
  int nk = 4, np = 0;
  auto K = [&](const std::string &literal) {
    k += " " + literal;
    return "k" + std::to_string(nk++);
  };
  auto method = [&](const std::string &event, const std::string &answer) {
    nested += ".func maxstack=3 params=2\n  .k " + answer + "\n      LOADK 2 k0\n      RETURN 2 2\n.end\n";
    code += "      CLOSURE 3 p" + std::to_string(np++) + "\n      SETTABLE 0 " + K("\"" + event + "\"") + " 3\n";
  };
  auto print = [&](int reg) { code += "      GETGLOBAL 5 k1\n      MOVE 6 " + std::to_string(reg) + "\n      CALL 5 2 1\n"; };
  for (const char *e : events) method(e, std::string("\"") + e + "\"");
  code += "      NEWTABLE 1 0 0\n      NEWTABLE 2 0 0\n";
  for (int r : {1, 2}) code += "      GETGLOBAL 5 k0\n      MOVE 6 " + std::to_string(r) + "\n      MOVE 7 0\n      CALL 5 3 1\n";
  for (const char *op : ops) {
    code += std::string("      ") + op + " 4 1 k2\n";
    print(4);
    code += std::string("      ") + op + " 4 k2 1\n";
    print(4);
  }
  code += "      UNM 4 1\n";
  print(4);
  code += "      BNOT 4 1\n";
  print(4);
  code += "      MOVE 3 1\n      LOADK 4 k3\n      CONCAT 4 3 4\n";
  print(4);
  code += "      LOADK 3 k3\n      MOVE 4 1\n      CONCAT 4 3 4\n";
  print(4);
  // Comparisons: r4 = 1 when the test holds, else 0.
  auto compare = [&](const std::string &op) {
    code += "      " + op + " 1 1 2\n      JMP 1\n      LOADBOOL 4 0 1\n      LOADBOOL 4 1 0\n";
    print(4);
  };
  method("__eq", "\"\"");
  compare("EQ");
  method("__eq", "0");
  compare("EQ");
  method("__lt", "0");
  compare("LT");
  compare("LE");  // no "__le": not (b < a)
  method("__le", "nil");
  compare("LE");
  const std::string text = ".func source=\"t.qms\" maxstack=10\n  .k " + k + "\n" + code + "      RETURN 0 1\n" +
                           nested + ".end\n";
  PlayerDir d;
  PlayerResult r = RunScript(d, text);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += std::string(events[i]) + "\n" + events[i] + "\n";
  expected += "__unm\n__not\n__concat\n__concat\n1\n0\n0\n1\n0\n";
  EXPECT_EQ(r.out, expected);
}

TEST(E2eVm, NumbersAtTheEdgesPrintAsTheyRead) {
  // inf - inf is a NaN with its sign bit set on this machine: it still prints "nan", through the
  // VM's text of a number (DebugPrint, concatenation) and through StrStr alike. Negative zero,
  // the infinities and 2^53 + 1 (which a double rounds) keep the general format's texts
  // (14 significant digits).
  PlayerDir d;
  PlayerResult r = RunScript(d, R"(
.func source="t.qms" maxstack=10
  .k "debugprint" 1e308 10 "" "strstr" 0 9007199254740993 2147483648
      LOADK 1 k1 @1
      MUL 1 1 k2
      UNM 2 1
      SUB 3 1 1
      GETGLOBAL 0 k0 @2
      LOADK 4 k3
      CONCAT 4 3 4
      GETGLOBAL 5 k4
      MOVE 6 3
      CALL 5 2 2
      LOADK 6 k5
      UNM 6 6
      LOADK 7 k6
      LOADK 8 k7
      MOVE 9 1
      CALL 0 10 1 @2
      RETURN 0 1 @3
.end
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "inf -inf nan nan nan -0 9.007199254741e+15 2147483648 inf\n");
}

// Numbers past the 32-bit range through the player: Round gives the nearest 32-bit integer,
// Int and FormatStr's "%d" the whole number at any size (the long digits are python3's
// int(1e300)).
TEST(E2eVm, NumbersPastThe32BitRange) {
  PlayerDir d;
  qmtools::WriteBytes(d / "n.qma", AppletOf(ScriptOf({
      {true, "Round", {1e300}},
      {true, "Round", {2147483647.5}},
      {true, "Round", {-3e9}},
      {true, "Int", {5000000000.9}},
      {true, "Int", {1e300}},
      {true, "FormatStr", {"%d|%d", 5000000000.9, 1e300}},
  })));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "n.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "2147483647\n2147483647\n-2147483648\n5000000000\n1e+300\n5000000000|"
                   "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160\n");
}

TEST(E2eVm, FormatStrPrintsTheNanOfInfMinusInfWithoutSign) {
  // FormatStr's real conversions and d print the C library's texts of a positive NaN.
  PlayerDir d;
  PlayerResult r = RunScript(d, R"(
.func source="t.qms" maxstack=12
  .k "debugprint" 1e308 10 "formatstr" "%f|%g|%e|%E|%G|%d"
      LOADK 1 k1 @1
      MUL 1 1 k2
      SUB 1 1 1
      GETGLOBAL 0 k0 @2
      GETGLOBAL 2 k3
      LOADK 3 k4
      MOVE 4 1
      MOVE 5 1
      MOVE 6 1
      MOVE 7 1
      MOVE 8 1
      MOVE 9 1
      CALL 2 8 2
      MOVE 1 2
      CALL 0 2 1 @2
      RETURN 0 1 @3
.end
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nan|nan|nan|NAN|NAN|nan\n");
}

// Val through the player: the value and the characters read. A '-' may stand before and after
// the '$', each negating; anything that is no number gives 0 and 0 without an error.
TEST(E2eVm, ValReadsSignsAroundTheDollar) {
  const struct {
    const char *text;
    const char *printed;
  } cases[] = {
      {"-$-10", "16 5"}, {"$-10", "-16 4"},  {"-$10", "-16 4"},   {"$1fz", "31 3"},  {"-$", "0 0"},
      {"$-", "0 0"},     {"-$-", "0 0"},     {"$", "0 0"},        {"-0x-10", "0 0"}, {"-0X10", "-16 5"},
      {"-%101", "-5 5"}, {" 10", "0 0"},     {"12 34", "12 2"},   {"-.5x", "-0.5 3"}, {"", "0 0"},
  };
  std::vector<ScriptLine> lines;
  std::string want;
  for (const auto &c : cases) {
    lines.push_back({true, "Val", {c.text}});
    want += std::string(c.printed) + "\n";
  }
  PlayerDir d;
  qmtools::WriteBytes(d / "v.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "v.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, want);
}

// CollectGarbage runs a collection: a table whose metatable's "__mode" holds "k" loses the entry
// whose key table is reached from nowhere else, one with "v" the entry whose value table is;
// strings and reached tables stay, and the other side of each entry stays strong. The limit
// given becomes the threshold that GCInfo reads. The entries are printed as the types of key
// and value (string 3, table 4), sorted per table since the traversal order is the table's.
TEST(E2eVm, WeakTablesLoseUnreachedObjectsAtCollectGarbage) {
  PlayerDir d;
  PlayerResult r = RunScript(d, R"(
.func source="gc.qms" maxstack=20
  .k "setmetatable" "__mode" "k" "v" "collectgarbage" "foreach" "debugprint" "s" "g" "gcinfo"
  .k 100000 "str" "K" "V" 1 "x" "keep"
      NEWTABLE 6 0 0 @1
      SETGLOBAL 6 k16
      NEWTABLE 0 0 0 @2
      GETGLOBAL 2 k0
      MOVE 3 0
      NEWTABLE 4 0 0
      SETTABLE 4 k1 k2
      CALL 2 3 1
      NEWTABLE 5 0 0 @3
      SETTABLE 0 5 k14
      NEWTABLE 5 0 0 @4
      SETTABLE 0 k7 5
      SETTABLE 0 6 k15 @5
      NEWTABLE 1 0 0 @6
      GETGLOBAL 2 k0
      MOVE 3 1
      NEWTABLE 4 0 0
      SETTABLE 4 k1 k3
      CALL 2 3 1
      NEWTABLE 5 0 0 @7
      SETTABLE 1 k14 5
      SETTABLE 1 k7 k11 @8
      NEWTABLE 5 0 0 @9
      SETTABLE 1 5 k11
      SETTABLE 1 k8 6 @10
      LOADNIL 2 6 @11
      GETGLOBAL 2 k4 @12
      CALL 2 1 1
      GETGLOBAL 2 k6 @13
      LOADK 3 k12
      CALL 2 2 1
      GETGLOBAL 2 k5 @14
      MOVE 3 0
      CLOSURE 4 p0
      CALL 2 3 1
      GETGLOBAL 2 k6 @15
      LOADK 3 k13
      CALL 2 2 1
      GETGLOBAL 2 k5 @16
      MOVE 3 1
      CLOSURE 4 p0
      CALL 2 3 1
      GETGLOBAL 2 k4 @17
      LOADK 3 k10
      CALL 2 2 1
      GETGLOBAL 2 k6 @18
      GETGLOBAL 3 k9
      CALL 3 1 0
      CALL 2 0 1
      RETURN 0 1 @19
.func maxstack=8 params=2
  .k "debugprint" "gettype"
      GETGLOBAL 2 k0 @20
      GETGLOBAL 3 k1
      MOVE 4 0
      CALL 3 2 2
      GETGLOBAL 4 k1
      MOVE 5 1
      CALL 4 2 2
      CALL 2 3 1
      RETURN 0 1 @21
.end
.end
)");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u) << r.out;
  // Strong keys: "s" -> a table, the global table -> "x"; the fresh key table is gone.
  EXPECT_EQ(lines[0], "K");
  std::sort(lines.begin() + 1, lines.begin() + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 3),
            (std::vector<std::string>{"3 4", "4 3"}));
  // Weak values: "s" -> "str", a fresh key table -> "str", "g" -> the global table; [1] is gone.
  EXPECT_EQ(lines[3], "V");
  std::sort(lines.begin() + 4, lines.begin() + 7);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 7),
            (std::vector<std::string>{"3 3", "3 4", "4 3"}));
  EXPECT_EQ(lines[7].substr(lines[7].find(' ')), " 100000");
}
