// Options of the command line and the .ini file, ApplyOptions and ParseNumber.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "player/appletrecord.h"
#include "player/clargs.h"
#include "player/inifile.h"
#include "player/options.h"
#include "runtime/parsenumber.h"
#include "runtime/errcodes.h"
#include "tests/platform/tempdir.h"

namespace {

struct Parsed {
  qmClArgs args{};
  qmPlayerApplet applet{};
  qmRunOptions run{};
  qmOptionValues values{};
  // Receives the command line joined into one text, which ParseArgumentLine then splits again; the
  // "too long" case of 5000 bytes shows JoinArguments refuses text that does not fit.
  char line[kArgumentLineSize];
  TempDir dir;
  // Holds the strings copied out of the .ini file, which stay referenced from values after the
  // read, so they are freed only in the destructor.
  qmIniValues copies{};
  // The first nonzero code stops the later steps, so a test can see which stage failed only
  // through the code's value.
  uint32_t code = 0;

  // Joins and parses argv (the program name first), then reads the .ini text as the program's
  // p.ini, then applies.
  Parsed(std::vector<std::string> argv, const std::string &iniText = "") {
    ResetDisplaySettings(&applet.settings);
    std::vector<char *> v;
    for (auto &a : argv) v.push_back(a.data());
    code = JoinArguments(int(v.size()), v.data(), line);
    if (code == 0) code = ParseArgumentLine(line, &values, &args);
    // An empty iniText skips the .ini read entirely, so no file is written and the command line
    // alone is applied.
    if (code == 0 && !iniText.empty()) {
      WriteFile(dir / "p.ini", iniText);
      // ReadIniFile is handed the program's path p.qma, and the tests show it reads p.ini beside
      // it, so the file written above must share the program's folder and stem.
      code = ReadIniFile((dir / "p.qma").c_str(), &values, &args, &copies);
    }
    // Applied last, so a value read from the .ini file has already replaced the command line's:
    // the "no beats the command line" case turns -QUIET off this way.
    if (code == 0) code = ApplyOptions(&args, &values, &applet, &run);
  }
  // Runs whether or not a stage failed, so each Free call must accept what a partial parse left
  // behind.
  ~Parsed() {
    FreeUserArgs(&args);
    FreeRunOptions(&run);
    FreeIniValues(&copies);
  }
  std::string UserArgs() const {
    std::string s;
    // A user argument given without a value has a null value; printing "(null)" tells it apart
    // from an empty one.
    for (qmUserArg *u = args.userArgs; u; u = u->next) s += std::string(u->name) + "=" + (u->value ? u->value : "(null)") + ";";
    return s;
  }
};

// The .ini file "p.ini" of the program "p.qma" in a fresh folder, read by ReadIniFile.
struct IniRead {
  TempDir dir;
  qmClArgs args{};
  qmOptionValues values{};
  qmIniValues copies{};

  std::string Path() const { return dir / "p.ini"; }
  // Reads only what the .ini text holds into values and args, with no ApplyOptions step, so the
  // tests can inspect raw slots and where reading stopped.
  uint32_t Read() { return ReadIniFile((dir / "p.qma").c_str(), &values, &args, &copies); }
  ~IniRead() {
    FreeUserArgs(&args);
    FreeIniValues(&copies);
  }
  std::string UserArgs() const {
    std::string s;
    for (qmUserArg *u = args.userArgs; u; u = u->next) s += std::string(u->name) + "=" + (u->value ? u->value : "(null)") + ";";
    return s;
  }
};

// Processor seconds of this thread: the work a reader did, which other programs on a busy
// machine do not lengthen as they lengthen the time on the clock.
struct CpuSeconds {
  double value;
};
// Thread CPU time rather than wall time, so a loaded test machine does not make the timing checks
// fail.
CpuSeconds ThreadCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return {double(ts.tv_sec) + double(ts.tv_nsec) / 1e9};
}

double SecondsSince(CpuSeconds start) {
  return ThreadCpuNow().value - start.value;
}

}  // namespace

TEST(Options, CommandLine) {
  struct Case {
    const char *name;
    std::vector<std::string> argv;
    uint32_t code;
    const char *program;
    const char *userArgs;
  } cases[] = {
      {"program only", {"qp", "a.qma"}, 0, "a.qma", ""},
      {"user argument with value", {"qp", "-level", "3", "a.qma"}, 0, "a.qma", "level=3;"},
      {"user argument before an option", {"qp", "-level", "-QUIET", "a.qma"}, 0, "a.qma", "level=(null);"},
      {"user argument last", {"qp", "a.qma", "-level"}, 0, "a.qma", "level=(null);"},
      {"value option last", {"qp", "a.qma", "-SCRWIDTH"}, ERR_ARGS, nullptr, ""},
      {"option where a value is due", {"qp", "-SCRWIDTH", "-QUIET", "a.qma"}, ERR_ARGS, nullptr, ""},
      {"two programs", {"qp", "a.qma", "b.qma"}, ERR_ARGS, nullptr, ""},
      {"blank inside a quoted word", {"qp", "my file.qma"}, 0, "my file.qma", ""},
      {"fullscreen with ownscreen", {"qp", "-FULLSCREEN", "-OWNSCREEN", "a"}, ERR_ARGS, nullptr, ""},
      {"fake with full screen", {"qp", "-FAKEFULLSCREEN", "-FULLSCREEN", "a"}, ERR_ARGS, nullptr, ""},
      {"both scalers", {"qp", "-AUTOSCALE", "-LAYERSCALE", "a"}, ERR_ARGS, nullptr, ""},
      {"keyword in any case", {"qp", "-quiet", "a"}, 0, "a", ""},
      {"too long", {"qp", std::string(5000, 'x')}, ERR_ARGS, nullptr, ""},
  };
  // Program and user arguments are checked only on success, since a failed parse leaves them
  // unspecified.
  for (const Case &c : cases) {
    Parsed p(c.argv);
    EXPECT_EQ(p.code, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_STREQ(p.values.Text(OPT_PROGRAM), c.program) << c.name;
      EXPECT_EQ(p.UserArgs(), c.userArgs) << c.name;
    }
  }
}

TEST(Options, Values) {
  {
    // Both "-NAME=value" and "-NAME value" forms are used; "$10" is hexadecimal, so depth is 16.
    Parsed p({"qp", "-SCRWIDTH=800", "-DEPTH", "$10", "-BORDERLESS", "-NOHIDE", "-FULLSCREEN", "a"});
    ASSERT_EQ(p.code, 0u);
    EXPECT_EQ(p.applet.settings.screenWidth, 800);
    EXPECT_EQ(p.applet.settings.depth, 16);
    EXPECT_EQ(p.applet.settings.windowFlags, WINFLAG_BORDERLESS | WINFLAG_NOHIDE);
    EXPECT_EQ(p.applet.settings.displayMode, DISPMODE_FULLSCREEN);
  }
  {
    // A percentage is stored negated, so "50%" becomes -50 while the plain 300 stays positive.
    Parsed p({"qp", "-AUTOSCALE", "-SCALEWIDTH", "50%", "-SCALEHEIGHT", "300", "-SMOOTHSCALE", "a"});
    ASSERT_EQ(p.code, 0u);
    EXPECT_EQ(p.applet.settings.scaleWidth, -50);
    EXPECT_EQ(p.applet.settings.scaleHeight, 300);
    EXPECT_EQ(p.applet.settings.windowFlags, WINFLAG_AUTOSCALE | WINFLAG_SMOOTHSCALE);
  }
  {
    Parsed p({"qp", "-SCALEWIDTH", "50%", "-SMOOTHSCALE", "a"});  // no scaling engine: ignored
    ASSERT_EQ(p.code, 0u);
    EXPECT_EQ(p.applet.settings.scaleWidth, 0);
    EXPECT_EQ(p.applet.settings.windowFlags, 0u);
  }
  {
    Parsed p({"qp", "-SKIPPLUGINS", "a|b.qmp", "-EXETYPE", "linux+MacOS", "-EXPORTPLUGINS", "x.txt", "a"});
    ASSERT_EQ(p.code, 0u);
    // The '|'-separated list is stored as names each ended by a NUL, "a", then "b.qmp", and the
    // extra NUL checked next ends the list.
    EXPECT_EQ(std::string(p.run.skipList, 8), std::string("a\0b.qmp\0", 8));
    EXPECT_EQ(p.run.skipList[8], 0);
    EXPECT_EQ(p.args.exeTypes, 0x600u);
    EXPECT_STREQ(p.run.exportPlugins, "x.txt");
  }
  // An unknown name and a '+' with nothing after it are both refused with ERR_EXETYPE.
  EXPECT_EQ(Parsed({"qp", "-EXETYPE", "foo", "a"}).code, ERR_EXETYPE);
  EXPECT_EQ(Parsed({"qp", "-EXETYPE", "linux+", "a"}).code, ERR_EXETYPE);
  EXPECT_EQ(Parsed({"qp", "a"}).args.exeTypes, 0u);  // the default is preset by start-up
}

TEST(Options, Backfill) {
  struct Case {
    std::vector<std::string> argv;
    uint32_t code;
    int32_t mode;
  } cases[] = {
      {{"qp", "-BACKFILL", "color", "-STARTCOLOR", "$ff0000", "a"}, 0, 1},
      {{"qp", "-BACKFILL", "color", "a"}, ERR_BACKFILL, 0},
      {{"qp", "-BACKFILL", "rainbow", "-STARTCOLOR", "1", "-ENDCOLOR", "2", "a"}, 0, 2},
      {{"qp", "-BACKFILL", "RAINBOW", "-STARTCOLOR", "1", "a"}, ERR_BACKFILL, 0},
      {{"qp", "-BACKFILL", "texture", "-BRUSH", "3", "a"}, 0, 3},
      {{"qp", "-BACKFILL", "picture", "-BRUSH", "3", "-BRUSHFILE", "x.png", "a"}, ERR_BACKFILL, 0},
      {{"qp", "-BACKFILL", "picture", "a"}, ERR_BACKFILL, 0},
      {{"qp", "-BACKFILL", "plaid", "a"}, ERR_BACKFILL, 0},
  };
  // Each fill mode has colours or a brush it needs; a case missing one, or naming an unknown mode,
  // fails with ERR_BACKFILL. The mode name is compared regardless of case.
  for (const Case &c : cases) {
    Parsed p(c.argv);
    EXPECT_EQ(p.code, c.code) << c.argv[2];
    if (c.code == 0) {
      EXPECT_EQ(p.applet.settings.backfill.mode, c.mode) << c.argv[2];
    }
  }
  // Only -PICXPOS is given, so pictureY keeps its default kPositionCenter.
  Parsed p({"qp", "-BACKFILL", "color", "-STARTCOLOR", "$ff0000", "-PICXPOS", "10", "a"});
  EXPECT_EQ(p.applet.settings.backfill.startColor, 0xff0000u);
  EXPECT_EQ(p.applet.settings.backfill.pictureX, 10);
  EXPECT_EQ(p.applet.settings.backfill.pictureY, kPositionCenter);
}

TEST(Options, IniFile) {
  struct Case {
    const char *name;
    std::vector<std::string> argv;
    std::string ini;
    uint32_t code;
    uint32_t quiet;
  } cases[] = {
      {"no beats the command line", {"qp", "-QUIET", "a"}, "QUIET=no\n", 0, 0},
      {"mixed case, blanks, quoted yes", {"qp", "a"}, "  qUiEt \t=  \"yes\"  \n", 0, 1},
      {"number switch", {"qp", "a"}, "QUIET=2", 0, 1},
      {"comments and sections", {"qp", "a"}, "# x = y\n[Player]\r\nQUIET = on\r\n", 0, 1},
      {"digit first", {"qp", "a"}, "1QUIET=1\n", ERR_INISYNTAX, 0},
      {"equals first", {"qp", "a"}, "=1\n", ERR_INISYNTAX, 0},
      {"no equals", {"qp", "a"}, "QUIET yes\n", ERR_INISYNTAX, 0},
      {"open quote", {"qp", "a"}, "QUIET=\"yes\nNOSOUND=1\n", ERR_INISYNTAX, 0},
      {"key of 128", {"qp", "a"}, std::string(128, 'K') + "=1\n", ERR_INISYNTAX, 0},
  };
  // A switch is set by yes, on or a nonzero number such as 2, and cleared by no; lines starting
  // with '#' and section headers are skipped.
  for (const Case &c : cases) {
    Parsed p(c.argv, c.ini);
    EXPECT_EQ(p.code, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(p.args.quiet, c.quiet) << c.name;
    }
  }
  // A quoted value keeps its inner blank, an unquoted one loses its trailing blanks and tab, and a
  // known key such as SCRWIDTH sets the option rather than adding a user argument.
  Parsed p({"qp", "a"}, "level = \"hard one\"  \nname=plain value \t\nSCRWIDTH = 1024");
  ASSERT_EQ(p.code, 0u);
  EXPECT_EQ(p.UserArgs(), "level=hard one;name=plain value;");
  EXPECT_EQ(p.applet.settings.screenWidth, 1024);
}

TEST(Options, IniFileReadLineByLine) {
  // 65529 bytes plus the six of "level=" make a line of exactly 65535 bytes; the next case adds
  // one more and is refused.
  const std::string longValue(65535 - 6, 'v');  // with "level=", the longest line
  struct Case {
    const char *name;
    std::string text;
    uint32_t code;
    const char *userArgs;  // what was read before the end or the error
    uintptr_t quiet;
  } cases[] = {
      {"byte-order mark skipped", "\xEF\xBB\xBFQUIET=1\nlevel=2\n", 0, "level=2;", 1},
      {"byte-order mark after the start", "QUIET=1\n\xEF\xBB\xBFlevel=2\n", ERR_INISYNTAX, "", 1},
      {"last line without its end", "QUIET=1\r\nlevel = \"a b\"", 0, "level=a b;", 1},
      {"empty file", "", 0, "", 0},
      {"stops at the first error", "a=1\n=bad\nQUIET=1\nb=2\n", ERR_INISYNTAX, "a=1;", 0},
      {"longest line", "level=" + longValue + "\nQUIET=1", 0, nullptr, 1},
      {"line one byte longer", "level=" + longValue + "v\nQUIET=1", ERR_INISYNTAX, "", 0},
  };
  for (const Case &c : cases) {
    IniRead r;
    WriteFile(r.Path(), c.text);
    EXPECT_EQ(r.Read(), c.code) << c.name;
    if (c.userArgs) {
      EXPECT_EQ(r.UserArgs(), c.userArgs) << c.name;
    }
    // The slot is checked even after an error, showing that lines before the bad one were already
    // stored; a byte-order mark is skipped only at the very start.
    EXPECT_EQ(r.values.slot[OPT_QUIET], c.quiet) << c.name;
  }
  {
    IniRead r;
    // A missing .ini file is no error and leaves everything unset.
    EXPECT_EQ(r.Read(), 0u);  // no .ini file
    // Option values outlive the line buffer; later lines overwrite earlier ones.
    WriteFile(r.Path(), "SCRWIDTH = 800\nSCRWIDTH = \"1024\"\nBRUSHFILE=a.png\n");
    ASSERT_EQ(r.Read(), 0u);
    EXPECT_STREQ(r.values.Text(OPT_SCRWIDTH), "1024");
    EXPECT_STREQ(r.values.Text(OPT_BRUSHFILE), "a.png");
  }
}

TEST(Options, HostileIniFilesEndQuickly) {
  {
    IniRead r;
    std::string text;
    // Every key is unknown, so each becomes a user argument; the count and the last name,
    // key79999, show all 80000 are kept in order with lastUserArg at the tail.
    for (int i = 0; i < 80000; i++) text += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    WriteFile(r.Path(), text);
    auto start = ThreadCpuNow();
    ASSERT_EQ(r.Read(), 0u);
    EXPECT_LT(SecondsSince(start), 1.0) << "80,000 unknown keys";
    size_t count = 0;
    for (qmUserArg *u = r.args.userArgs; u; u = u->next) count++;
    EXPECT_EQ(count, 80000u);
    EXPECT_STREQ(r.args.lastUserArg->name, "key79999");
  }
  {
    // 3 GiB, most of it a hole: reading it whole would take seconds and memory.
    IniRead r;
    WriteFile(r.Path(), "level=1\n=bad\n");
    // Extends the file to 3 GiB of zero bytes after the two written lines; the second line's
    // syntax error must end the read long before the end.
    std::filesystem::resize_file(r.Path(), uint64_t(3) << 30);
    auto start = ThreadCpuNow();
    EXPECT_EQ(r.Read(), ERR_INISYNTAX);
    EXPECT_LT(SecondsSince(start), 1.0) << "syntax error early in a big file";
    // The line read before the error stays in the list.
    EXPECT_EQ(r.UserArgs(), "level=1;");
  }
}

TEST(ParseNumber, Table) {
  struct Case {
    const char *text;
    double value;
    size_t consumed;
    uint32_t error;
  } cases[] = {
      {"$ff", 255, 3, 0},          {"$-ff", -255, 4, 0},     {"-$10", -16, 4, 0},
      {"%101", 5, 4, 0},           {"0X1f", 31, 4, 0},       {".5", 0.5, 2, 0},
      {"-.5", -0.5, 3, 0},         {"1e3", 1000, 3, 0},      {"12px", 12, 2, 0},
      {"50%", 50, 2, 0},           {"$", 0, 0, ERR_SYNTAXERROR}, {"0x", 0, 0, ERR_SYNTAXERROR},
      {"abc", 0, 0, ERR_VALUEEXPECTED}, {".", 0, 0, ERR_VALUEEXPECTED}, {"", 0, 0, ERR_VALUEEXPECTED},
      {"$1FFFFFFFF", 4294967295.0, 10, 0},  // unsigned 32 bits: extra digits wrap
      // A '-' before and one after the '$' each negate; after "0x" and '%' a '-' is no digit.
      {"-$-10", 16, 5, 0},         {"-$-", 0, 0, ERR_SYNTAXERROR}, {"-$", 0, 0, ERR_SYNTAXERROR},
      {"$-", 0, 0, ERR_SYNTAXERROR}, {"$--1", 0, 0, ERR_SYNTAXERROR}, {"-0x-10", 0, 0, ERR_SYNTAXERROR},
      {"0x-10", 0, 0, ERR_SYNTAXERROR}, {"-0x10", -16, 5, 0},   {"-%101", -5, 5, 0},
      {"%-1", 0, 0, ERR_VALUEEXPECTED}, {"--1", 0, 0, ERR_VALUEEXPECTED},
      // No blank is skipped: before the number or after a sign it is no number; after it ends it.
      {" 10", 0, 0, ERR_VALUEEXPECTED}, {"- 10", 0, 0, ERR_VALUEEXPECTED}, {"$ 10", 0, 0, ERR_SYNTAXERROR},
      {"10 ", 10, 2, 0},
  };
  for (const Case &c : cases) {
    // Starting at 99 shows that ParseNumber writes both outputs even on failure, where used
    // becomes 0.
    size_t used = 99;
    uint32_t error = 99;
    double v = ParseNumber(c.text, &used, &error);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(used, c.consumed) << c.text;
    // The value is compared only on success, since on error only the code and the 0 consumed are
    // defined.
    if (!c.error) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

namespace {

// The exact decimal digits after the point of 2^-n.
std::string HalvedDigits(int n) {
  // Each round halves carryIn + 0.d by long division, digit by digit from the left, appending a 5
  // when a remainder is left over: n=1 gives "5", and n=2 divides "5" into "2" with remainder 1,
  // giving "25".
  std::string d = "";
  int carryIn = 1;  // the value is carryIn + 0.d
  for (int k = 0; k < n; k++) {
    std::string next;
    int rest = carryIn;
    for (char c : d) {
      const int v = rest * 10 + (c - '0');
      next += char('0' + v / 2);
      rest = v % 2;
    }
    if (rest) next += '5';
    d = next, carryIn = 0;
  }
  return d;
}

}  // namespace

// A decimal literal of any length reads as the double strtod gives for the whole text, though
// only a bounded prefix of it is converted: among the cases the points halfway between two
// doubles, with and without a nonzero digit far past the kept ones.
TEST(ParseNumber, LongDecimalsRoundAsTheWholeLiteral) {
  // 1 + 2^-53 lies exactly halfway between 1 and 1 + 2^-52; tiny is 2^-1075, halfway between 0 and
  // the least subnormal.
  const std::string half = "1." + HalvedDigits(53);  // halfway between 1 and the next double
  const std::string tiny = "0." + HalvedDigits(1075);  // half the least subnormal
  const std::string zeros(3000, '0'), nines(3000, '9'), ones(5000, '1');
  std::string below = half;
  // Turning the final 5 into 4 puts the text just below the halfway point, and the trailing nines
  // never bring it back up.
  below.back() = '4';
  const std::vector<std::string> cases = {
      "0", "0.0", "1", "1.5", "123456789012345678901234567890", "1e308", "1.7976931348623157e308",
      "1.7976931348623159e308", "4.9406564584124654e-324", "2.4703282292062327e-324", "1e-400", "1e400",
      half, half + zeros + "1", below + nines, half + "e0", "0." + zeros + half.substr(2) + "e3001",
      tiny, tiny + zeros + "1", zeros + tiny, "0." + zeros + "1e-3", ones, ones + "." + ones, "." + ones,
      "5.e3", "7e", "7e+", "7e-" + zeros + "5", "1e" + zeros + "400", "1e99999999999999999999", "1e-99999999999999999999",
      ones + "e-4990", "0." + ones + "e5001", "12abc", "0012.50x",
  };
  // memcmp compares the bits, so the sign of a zero and the last mantissa bit must match strtod's,
  // and the count read must match strtod's end pointer, as in "12abc" reading two bytes.
  for (const std::string &text : cases) {
    char *end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    double v = -1;
    size_t used = 0;
    // An empty qmCancel means no cancel is polled.
    EXPECT_EQ(ReadDecimal(text.c_str(), {}, &v, &used), 0u);
    EXPECT_EQ(used, size_t(end - text.c_str())) << text.substr(0, 60);
    EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text.substr(0, 60) << ": " << v << " against " << expected;
  }
}

// A run of digits longer than a band hears the cancel: its code comes back and nothing is read.
TEST(ParseNumber, ALongRunOfDigitsHearsTheCancel) {
  // 40 MiB of digits, well past one band, so the cancel is polled more than once.
  const std::string digits(40 << 20, '7');
  int polls = 0;
  // The callback lets its first poll pass and returns ERR_WRONGUSAGE from the second.
  qmCancel cancel{[](void *ud) { return ++*static_cast<int *>(ud) >= 2 ? uint32_t(ERR_WRONGUSAGE) : 0u; }, &polls};
  size_t used = 9;
  uint32_t error = 0;
  EXPECT_EQ(ParseNumber(digits.c_str(), &used, &error, cancel), 0.0);
  EXPECT_EQ(error, uint32_t(ERR_WRONGUSAGE));
  EXPECT_EQ(used, 0u);
  // The counter is reset so the hexadecimal run also sees the first poll pass and the second
  // cancel.
  polls = 0;
  EXPECT_EQ(ParseNumber(("$" + digits).c_str(), &used, &error, cancel), 0.0);
  EXPECT_EQ(error, uint32_t(ERR_WRONGUSAGE));
}
