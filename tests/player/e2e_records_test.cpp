// Script functions stored in files through the real player: the raw and the Base64 record
// forms, their length fields and line layout, and both read back and called.
#include <string>

#include "tests/player/e2e_util.h"

namespace {

// f = function(x) DebugPrint("cb", x) end
// OpenFile(1, "@OUT@", MODE_WRITE); WriteFunction(1, f, 1); WriteFunction(1, f); CloseFile(1)
// OpenFile(2, "@OUT@"); g = ReadFunction(2); h = ReadFunction(2); g("one"); h("two")
// ExitOnError(0); ReadFunction(2); DebugPrint(GetLastError())
const char kFunctionRecords[] = R"(.func source="f.qms" maxstack=20
  .func source="f.qms" maxstack=8 params=1
    .k "debugprint" "cb"
      GETGLOBAL 1 k0 @1
      LOADK 2 k1
      MOVE 3 0
      CALL 1 3 1
      RETURN 0 1 @1
  .end
  .k "f" "openfile" 1 "@OUT@" 1006 "writefunction" "closefile" 2 "readfunction" "g" "h" "one" "two" "exitonerror" 0 "debugprint" "getlasterror"
      CLOSURE 0 p0 @1
      SETGLOBAL 0 k0
      GETGLOBAL 0 k1 @2
      LOADK 1 k2
      LOADK 2 k3
      LOADK 3 k4
      CALL 0 4 1
      GETGLOBAL 0 k5 @3
      LOADK 1 k2
      GETGLOBAL 2 k0
      LOADK 3 k2
      CALL 0 4 1
      GETGLOBAL 0 k5 @4
      LOADK 1 k2
      GETGLOBAL 2 k0
      CALL 0 3 1
      GETGLOBAL 0 k6 @5
      LOADK 1 k2
      CALL 0 2 1
      GETGLOBAL 0 k1 @6
      LOADK 1 k7
      LOADK 2 k3
      CALL 0 3 1
      GETGLOBAL 0 k8 @7
      LOADK 1 k7
      CALL 0 2 2
      SETGLOBAL 0 k9
      GETGLOBAL 0 k8 @8
      LOADK 1 k7
      CALL 0 2 2
      SETGLOBAL 0 k10
      GETGLOBAL 0 k9 @9
      LOADK 1 k11
      CALL 0 2 1
      GETGLOBAL 0 k10 @10
      LOADK 1 k12
      CALL 0 2 1
      GETGLOBAL 0 k13 @11
      LOADK 1 k14
      CALL 0 2 1
      GETGLOBAL 0 k8 @12
      LOADK 1 k7
      CALL 0 2 1
      GETGLOBAL 0 k15 @13
      GETGLOBAL 1 k16
      CALL 1 1 0
      CALL 0 0 1
      RETURN 0 1 @14
.end
)";

// Decodes RFC 4648 Base64, skipping line feeds; an empty result for any other character.
std::string FromBase64(const std::string &text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '\n') continue;
    if (c == '=') break;
    size_t v = alphabet.find(c);
    if (v == std::string::npos) return "";
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

uint32_t BigEndian32(const std::string &s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

}  // namespace

TEST(E2eRecords, FunctionRecordsInBothForms) {
  PlayerDir d;
  std::string text = kFunctionRecords;
  for (size_t at; (at = text.find("@OUT@")) != std::string::npos;) text.replace(at, 5, d / "f.bin");
  qmtools::WriteBytes(d / "f.qma", AppletOf(text));
  PlayerResult r = d.Run({d / "f.qma", "-quiet"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "cb one\ncb two\n1242\n");

  // "QMF1", the text's length as eight lower-case hexadecimal digits, then the text in lines
  // of 72 characters; then "QMF0", the bytecode's length as four big-endian bytes, the bytecode.
  const std::string file = ReadWholeFile(d / "f.bin");
  ASSERT_GT(file.size(), 12u);
  ASSERT_EQ(file.substr(0, 4), "QMF1");
  const std::string digits = file.substr(4, 8);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
  const size_t n = std::stoul(digits, nullptr, 16);
  ASSERT_LE(12 + n + 8, file.size());
  const std::string b64 = file.substr(12, n);
  size_t lineStart = 0;
  for (size_t nl; (nl = b64.find('\n', lineStart)) != std::string::npos; lineStart = nl + 1)
    EXPECT_EQ(nl - lineStart, 72u) << "a line of the Base64 text";
  EXPECT_GT(b64.size() - lineStart, 0u);
  EXPECT_LE(b64.size() - lineStart, 72u);
  EXPECT_NE(b64.back(), '\n');
  const size_t raw = 12 + n;
  ASSERT_EQ(file.substr(raw, 4), "QMF0");
  const uint32_t length = BigEndian32(file, raw + 4);
  ASSERT_EQ(raw + 8 + length, file.size());
  const std::string bytecode = file.substr(raw + 8);
  EXPECT_EQ(FromBase64(b64), bytecode);
  // The Base64 text holds four characters for every three bytes, "=" filling the last group.
  const size_t characters = (length + 2) / 3 * 4;
  EXPECT_EQ(n, characters + (characters - 1) / 72);
}
