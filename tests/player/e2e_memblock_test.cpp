// Memory blocks and byte patches through the real player: values stored big-endian and read
// back, the range and type checks in their order, the dump layout, blocks written to and read
// from dos files, and ApplyPatch's bytes and progress reports.
#include <string>
#include <vector>

#include "tests/player/e2e_util.h"

namespace {

std::vector<std::string> PrintedLines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

// A line of the script, and what it prints: its results, or with "err " the code that
// GetLastError reports after it (ExitOnError is off). Empty for a line that prints nothing.
struct Step {
  ScriptLine line;
  std::string expected;
};

void ExpectSteps(const PlayerDir &d, const std::vector<Step> &steps, std::vector<std::string> *extra = nullptr) {
  std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}}};
  std::vector<std::string> want;
  for (const Step &s : steps) {
    if (s.expected.rfind("err ", 0) == 0) {
      lines.push_back({false, s.line.name, s.line.args});
      lines.push_back({true, "GetLastError", {}});
      want.push_back(s.expected.substr(4));
    } else {
      lines.push_back(s.line);
      if (s.line.print) want.push_back(s.expected);
    }
  }
  qmtools::WriteBytes(d / "m.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({d / "m.qma", "-quiet"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> got = PrintedLines(r.out);
  if (extra) {
    // Lines printed by the commands themselves (DumpMem) come where the test says.
    ASSERT_GE(got.size(), extra->size());
    want.insert(want.end(), extra->begin(), extra->end());
  }
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << "line " << i << "\n" << r.out;
}

constexpr double kInteger = 1, kString = 3, kShort = 6, kByte = 7;

// f = function(t) DebugPrint(t.progress) end
// OpenFile(1, "@A@"); OpenFile(2, "@B@"); OpenFile(3, "@OUT@", MODE_WRITE)
// ApplyPatch(1, 2, 3, f); CloseFile(3)
const char kPatchWithProgress[] = R"(.func source="p.qms" maxstack=8
  .func source="p.qms" maxstack=4 params=1
    .k "debugprint" "progress"
      GETGLOBAL 1 k0 @1
      MOVE 2 0 @1
      GETTABLE 2 2 k1 @1
      CALL 1 2 1 @1
      RETURN 0 1 @1
  .end
  .k "f" "openfile" 1 "@A@" 2 "@B@" 3 "@OUT@" 1006 "applypatch" "closefile"
    CLOSURE 0 p0 @1
    SETGLOBAL 0 k0 @1
    GETGLOBAL 0 k1 @2
    LOADK 1 k2 @2
    LOADK 2 k3 @2
    CALL 0 3 1 @2
    GETGLOBAL 0 k1 @3
    LOADK 1 k4 @3
    LOADK 2 k5 @3
    CALL 0 3 1 @3
    GETGLOBAL 0 k1 @4
    LOADK 1 k6 @4
    LOADK 2 k7 @4
    LOADK 3 k8 @4
    CALL 0 4 1 @4
    GETGLOBAL 0 k9 @5
    LOADK 1 k2 @5
    LOADK 2 k4 @5
    LOADK 3 k6 @5
    GETGLOBAL 4 k0 @5
    CALL 0 5 1 @5
    GETGLOBAL 0 k10 @6
    LOADK 1 k6 @6
    CALL 0 2 1 @6
    RETURN 0 1 @7
.end
)";

}  // namespace

TEST(E2eMemblock, ValuesRangesDumpAndFiles) {
  PlayerDir d;
  const std::string out = d / "block.bin";
  std::vector<Step> steps = {
      {{false, "AllocMem", {1.0, 20.0}}, ""},
      {{false, "FillMem", {1.0, 65.0, 20.0}}, ""},  // every byte "A"
      {{false, "Poke", {1.0, 0.0, 258.0}}, ""},     // 00 00 01 02
      {{true, "Peek", {1.0, 2.0, kShort}}, "258"},
      {{true, "Peek", {1.0, 3.0, kByte}}, "2"},
      {{true, "Peek", {1.0, 0.0}}, "258"},
      {{false, "Poke", {1.0, 4.0, "ab", kString}}, ""},  // 61 62 00
      {{true, "Peek", {1.0, 4.0, kString}}, "ab"},
      {{false, "FillMem", {1.0, 4660.0, 6.0, 8.0, kShort}}, ""},  // 12 34 12 34 12 34
      {{true, "Peek", {1.0, 8.0}}, "305402420"},                  // 0x12341234
      {{false, "Poke", {1.0, 16.0, -1.0}}, ""},
      {{true, "Peek", {1.0, 16.0, kInteger}}, "4294967295"},
      {{false, "Poke", {1.0, 16.0, 825373492.0}}, ""},  // "1234"
      {{false, "AllocMem", {2.0, 4.0}}, ""},
      {{false, "Poke", {2.0, 1.0, 5.0}}, "err 1146"},  // four bytes do not fit from 1
      {{false, "Poke", {2.0, 3.0, 5.0, kByte}}, "err 0"},
      {{false, "Poke", {2.0, 2.0, "ab", kString}}, "err 1146"},  // the zero byte needs room too
      {{false, "Poke", {2.0, -1.0, 5.0}}, "err 1146"},
      {{false, "Poke", {2.0, 0.0, 5.0, 9.0}}, "err 1055"},
      {{false, "FillMem", {2.0, 1.0, 3.0, 0.0, kShort}}, "err 1055"},
      {{false, "FillMem", {2.0, 1.0, 4.0, 1.0, kInteger}}, "err 1146"},
      {{false, "FillMem", {2.0, 1.0, 4.0, 2.0, kInteger}}, "err 1146"},
      {{false, "FillMem", {9.0, 1.0, 0.0}}, "err 0"},  // nothing to fill: the block is not looked up
      {{false, "CopyMem", {2.0, 2.0, 4.0}}, "err 1055"},
      {{false, "CopyMem", {1.0, 9.0, 4.0}}, "err 1180"},
      {{false, "CopyMem", {1.0, 2.0, 4.0, 17.0}}, "err 1146"},
      {{false, "CopyMem", {1.0, 2.0, 4.0, 4.0}}, "err 0"},
      {{true, "Peek", {2.0, 0.0, kString, 2.0}}, "ab"},
      {{false, "Peek", {2.0, 4.0, kString}}, "err 1146"},
      {{false, "Peek", {2.0, 0.0, kString, -1.0}}, "err 1055"},
      {{false, "DumpMem", {2.0, 0.0, 1.0}}, "err 1146"},  // length 0 is the whole block
      {{false, "FreeMem", {2.0}}, "err 0"},
      {{false, "Peek", {2.0, 0.0}}, "err 1180"},
      {{false, "AllocMem", {3.0, 0.0}}, "err 1000"},
      {{false, "OpenFile", {5.0, out, 1006.0}}, ""},
      {{false, "WriteMem", {5.0, 1.0, 4.0, 16.0}}, "err 0"},
      {{true, "FilePos", {5.0}}, "4"},
      {{false, "ReadMem", {5.0, 1.0, 1.0}}, "err 1142"},
      {{false, "WriteMem", {5.0, 1.0, 4.0, 18.0}}, "err 1146"},
      {{false, "WriteMem", {5.0, 9.0, 1.0}}, "err 1180"},  // the block is looked up first
      {{false, "CloseFile", {5.0}}, ""},
      {{false, "OpenFile", {5.0, out}}, ""},
      {{false, "ReadMem", {5.0, 1.0, 2.0, 4.0}}, "err 0"},  // "12" over "ab"
      {{true, "Peek", {1.0, 4.0, kString}}, "12"},
      {{false, "ReadMem", {5.0, 1.0, 4.0}}, "err 1009"},  // the two bytes left reach the block
      {{true, "FilePos", {5.0}}, "4"},
      {{false, "WriteMem", {5.0, 1.0, 1.0}}, "err 1141"},
      {{false, "ReadMem", {9.0, 8.0, 1.0}}, "err 1179"},  // the file is looked up first
      {{false, "DumpMem", {1.0}}, ""},
  };
  // Lines of 16 bytes: the offset, each byte in hexadecimal, three blanks for each byte a short
  // line lacks, then the bytes as characters with "." for those that are not printable.
  std::vector<std::string> dump = {
      "00000000: 33 34 01 02 31 32 00 41 12 34 12 34 12 34 41 41 34..12.A.4.4.4AA",
      "00000010: 31 32 33 34 " + std::string(12 * 3, ' ') + "1234",
  };
  ExpectSteps(d, steps, &dump);
  EXPECT_EQ(ReadWholeFile(out), "1234");
}

// The same operation makes and applies a patch: each byte of the first file XOR the second's,
// and XOR 255 once the second file has ended. The callback hears each new whole percent of
// the bytes done, reckoned exactly, so that the last report is always 100 (a running sum of
// 100 / 12 would end at 99).
TEST(E2eMemblock, ApplyPatchBytesAndProgress) {
  PlayerDir d;
  struct Case {
    size_t first, second;
  } cases[] = {{200, 150}, {50, 50}, {12, 0}};
  for (const Case &c : cases) {
    std::string a, b;
    for (size_t i = 0; i < c.first; i++) a += char(i * 7 + 3);
    for (size_t i = 0; i < c.second; i++) b += char(i * 13 + 1);
    WriteFile(d / "a.bin", a);
    WriteFile(d / "b.bin", b);
    std::string text = kPatchWithProgress;
    text.replace(text.find("@A@"), 3, d / "a.bin");
    text.replace(text.find("@B@"), 3, d / "b.bin");
    text.replace(text.find("@OUT@"), 5, d / "out.bin");
    qmtools::WriteBytes(d / "p.qma", AppletOf(text));
    PlayerResult r = d.Run({d / "p.qma", "-quiet"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string want, progress;
    for (size_t i = 0; i < c.first; i++) want += char(uint8_t(a[i]) ^ (i < c.second ? uint8_t(b[i]) : 255));
    int reported = 0;
    for (size_t done = 1; done <= c.first; done++) {
      int percent = int(done * 100 / c.first);
      if (percent != reported) progress += std::to_string(percent) + "\n";
      reported = percent;
    }
    EXPECT_EQ(ReadWholeFile(d / "out.bin"), want) << c.first;
    EXPECT_EQ(r.out, progress) << c.first;
  }
}

// AllocMem under a number in use frees the old block first, so a request that cannot be met
// (size 0, a negative size, a size past 32 bits) leaves no block under that number.
TEST(E2eMemblock, ReusedNumberLosesItsOldBlock) {
  PlayerDir d;
  std::vector<Step> steps = {
      {{false, "AllocMem", {1.0, 8.0}}, ""},
      {{false, "AllocMem", {1.0, 0.0}}, "err 1000"},
      {{false, "Peek", {1.0, 0.0}}, "err 1180"},
      {{false, "AllocMem", {2.0, 8.0}}, ""},
      {{false, "AllocMem", {2.0, 3e9}}, "err 1000"},
      {{false, "Peek", {2.0, 0.0}}, "err 1180"},
      {{false, "AllocMem", {3.0, 8.0}}, ""},
      {{false, "Poke", {3.0, 0.0, 77.0}}, ""},
      {{false, "AllocMem", {3.0, -5.0}}, "err 1000"},
      {{false, "Peek", {3.0, 0.0}}, "err 1180"},
      {{false, "AllocMem", {3.0, 4.0}}, ""},  // a good size replaces the block
      {{false, "Peek", {3.0, 4.0, kByte}}, "err 1146"},
  };
  ExpectSteps(d, steps);
}
