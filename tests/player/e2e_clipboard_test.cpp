// The real player and the system clipboard of an X server of its own, with xclip as the other
// program there.
#include <sys/wait.h>

#include "tests/player/clipboard_fixture.h"
#include "tests/player/e2e_util.h"
#include "tests/player/e2e_xplayer.h"

namespace {

// A script of plain calls with constant arguments (as the assembler writes them: 2, "text"),
// and the clipboard read: kind, brush = GetClipboard(); DebugPrint(kind); SaveBrush(brush,
// file, no transparent colour, PNG).
class ClipboardScript {
 public:
  ClipboardScript &Call(const std::string &name, const std::vector<std::string> &args) {
    code_ += "      GETGLOBAL 0" + k_("\"" + name + "\"") + " @" + std::to_string(line_++) + "\n";
    for (size_t a = 0; a < args.size(); a++) code_ += "      LOADK " + std::to_string(a + 1) + k_(args[a]) + "\n";
    code_ += "      CALL 0 " + std::to_string(args.size() + 1) + " 1\n";
    return *this;
  }
  ClipboardScript &GetAndSave(const std::string &file) {
    code_ += "      GETGLOBAL 0" + k_("\"getclipboard\"") + " @" + std::to_string(line_++) + "\n      CALL 0 1 3\n";
    code_ += "      GETGLOBAL 2" + k_("\"debugprint\"") + "\n      MOVE 3 0\n      CALL 2 2 1\n";
    code_ += "      GETGLOBAL 2" + k_("\"savebrush\"") + " @" + std::to_string(line_++) + "\n      MOVE 3 1\n";
    code_ += "      LOADK 4" + k_("\"" + file + "\"") + "\n      LOADK 5" + k_("4294967295") + "\n      LOADK 6" + k_("1") +
             "\n      CALL 2 5 1\n";
    return *this;
  }
  // kind, text = GetClipboard(); DebugPrint(kind, StrLen(text), MD5Str(text))
  ClipboardScript &GetTextDigest() {
    code_ += "      GETGLOBAL 0" + k_("\"getclipboard\"") + " @" + std::to_string(line_++) + "\n      CALL 0 1 3\n";
    code_ += "      GETGLOBAL 2" + k_("\"debugprint\"") + "\n      MOVE 3 0\n";
    code_ += "      GETGLOBAL 4" + k_("\"strlen\"") + "\n      MOVE 5 1\n      CALL 4 2 2\n";
    code_ += "      GETGLOBAL 5" + k_("\"md5str\"") + "\n      MOVE 6 1\n      CALL 5 2 2\n      CALL 2 4 1\n";
    return *this;
  }
  std::string Text() const {
    return ".func source=\"c.qms\" maxstack=16\n" + k_.Line() + "\n" + code_ + "      RETURN 0 1 @" +
           std::to_string(line_) + "\n.end\n";
  }

 private:
  AsmConstants k_;
  std::string code_;
  int line_ = 1;
};

// Runs the script; a player that does not come back is stopped after a generous deadline (and
// the test fails on what it printed).
PlayerResult RunOn(const ClipboardServer &x, const PlayerDir &d, const ClipboardScript &script) {
  qmtools::WriteBytes(d / "c.qma", AppletOf(script.Text()));
  return d.Run({"-QUIET", d / "c.qma"}, x.PlayerEnv(), "", [] { return false; });
}

// A picture of some megabytes goes through the clipboard in pieces (X's INCR). The player puts
// one there and reads it back, and reads one that another program put there: the pictures come
// back whole, and the clipboard still answers afterwards. The owner serves one request at a
// time: one it could not finish would keep it from answering anyone, the player's next look
// included.
TEST(E2eClipboard, ABigPictureGoesThereAndComesBack) {
  ClipboardServer x;
  if (std::string why = x.Start(); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  const std::string mine = d / "mine.png", other = d / "other.png";
  ASSERT_TRUE(MakeClipboardPicture("noise", mine, 900));
  ASSERT_TRUE(MakeClipboardPicture("noise", other, 700));
  ASSERT_GT(std::filesystem::file_size(mine), 2u << 20);
  ASSERT_GT(std::filesystem::file_size(other), 1u << 20);

  ClipboardScript put;
  put.Call("loadbrush", {"1", "\"" + mine + "\""}).Call("setclipboard", {"2", "1"}).GetAndSave(d / "mine_back.png");
  put.Call("debugprint", {"\"done\""});
  PlayerResult r = RunOn(x, d, put);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\ndone\n");
  const std::string want = PictureDigest(mine);
  ASSERT_EQ(want.rfind("900 900 ", 0), 0u) << want;
  EXPECT_EQ(PictureDigest(d / "mine_back.png"), want);
  EXPECT_NE(x.Targets().find("image/png"), std::string::npos) << "the clipboard no longer answers";

  ASSERT_TRUE(x.Offer(other));
  ClipboardScript get;
  get.Call("debugprint", {"\"started\""}).GetAndSave(d / "other_back.png").Call("debugprint", {"\"done\""});
  r = RunOn(x, d, get);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "started\n2\ndone\n");
  EXPECT_EQ(PictureDigest(d / "other_back.png"), PictureDigest(other)) << "of " << r.out;
  EXPECT_NE(x.Targets().find("image/png"), std::string::npos) << "the clipboard no longer answers";
}

// A text of some megabytes that another program put there comes whole, and the clipboard still
// answers after it was read twice.
TEST(E2eClipboard, ABigTextComesWhole) {
  ClipboardServer x;
  if (std::string why = x.Start(); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  std::string text;
  for (int i = 0; text.size() < (3u << 20); i++) text += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
  const std::string file = d / "text.txt";
  qmtools::WriteBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
  // The digest as md5sum gives it.
  const std::string md5 = CommandOutput("md5sum '" + file + "'").substr(0, 32);
  ASSERT_EQ(md5.size(), 32u);
  ASSERT_TRUE(x.Offer(file, "UTF8_STRING"));
  ClipboardScript get;
  get.GetTextDigest().GetTextDigest().Call("debugprint", {"\"done\""});
  const PlayerResult r = RunOn(x, d, get);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string line = "1 " + std::to_string(text.size()) + " " + md5 + "\n";
  EXPECT_EQ(r.out, line + line + "done\n");
  EXPECT_NE(x.Targets().find("UTF8_STRING"), std::string::npos) << "the clipboard no longer answers";
}

// One write of the script's to the clipboard: the command and its constant arguments.
struct ClipboardWrite {
  const char *command;
  std::vector<std::string> args;
};

// InstallEventHandler({ClipboardChange = function() DebugPrint("change") end,
//                      OnKeyDown = function() DebugPrint("key") End() end})
// CreateBrush(1, 8, 8, $FF0000); <the writes>; DebugPrint("written")
// repeat WaitEvent() forever
std::string WritesScript(const std::vector<ClipboardWrite> &writes) {
  AsmConstants k;
  std::string code = "      GETGLOBAL 0" + k("\"installeventhandler\"") + " @1\n      NEWTABLE 1 0 0\n";
  code += "      CLOSURE 2 p0\n      SETTABLE 1" + k("\"clipboardchange\"") + " 2\n";
  code += "      CLOSURE 2 p1\n      SETTABLE 1" + k("\"onkeydown\"") + " 2\n      CALL 0 2 1\n";
  code += "      GETGLOBAL 0" + k("\"createbrush\"") + " @2\n      LOADK 1" + k("1") + "\n      LOADK 2" + k("8") +
          "\n      LOADK 3" + k("8") + "\n      LOADK 4" + k(std::to_string(0xFF0000)) + "\n      CALL 0 5 1\n";
  for (const ClipboardWrite &w : writes) {
    code += "      GETGLOBAL 0" + k("\"" + std::string(w.command) + "\"") + " @3\n";
    for (size_t a = 0; a < w.args.size(); a++) code += "      LOADK " + std::to_string(a + 1) + k(w.args[a]) + "\n";
    code += "      CALL 0 " + std::to_string(w.args.size() + 1) + " 1\n";
  }
  code += "      GETGLOBAL 0" + k("\"debugprint\"") + " @4\n      LOADK 1" + k("\"written\"") + "\n      CALL 0 2 1\n";
  code += "loop: GETGLOBAL 0" + k("\"waitevent\"") + " @5\n      CALL 0 1 1\n      JMP loop\n      RETURN 0 1\n";
  const std::string handlers = R"(
  .func maxstack=4 line=6
    .k "debugprint" "change"
      GETGLOBAL 0 k0 @7
      LOADK 1 k1
      CALL 0 2 1
      RETURN 0 1
  .end
  .func params=1 maxstack=4 line=8
    .k "debugprint" "key" "end"
      GETGLOBAL 1 k0 @9
      LOADK 2 k1
      CALL 1 2 1
      GETGLOBAL 1 k2 @10
      CALL 1 1 1
      RETURN 0 1
  .end
)";
  return ".func source=\"w.qms\" maxstack=16\n" + k.Line() + "\n" + code + handlers + ".end\n";
}

// Each write of the script's own to the clipboard tells its clipboard handler once: a picture
// (which another program, xclip, serves for the player; the clipboard the player's own before
// it, or no one's), a text and the clearing alike. A key typed after the writes comes to the
// script after everything the writes caused, so the handler has been called for all of it by
// the time the key's handler runs.
TEST(E2eClipboard, EachWriteOfTheScriptTellsItsHandlerOnce) {
  if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no xclip";
  const ClipboardWrite picture = {"setclipboard", {"2", "1"}}, text = {"setclipboard", {"1", "\"copied\""}},
                       clear = {"clearclipboard", {}};
  const struct {
    const char *name;
    std::vector<ClipboardWrite> writes;
  } cases[] = {
      {"a picture", {picture}},
      {"a text, then a picture", {text, picture}},
      {"a picture, then a text", {picture, text}},
      {"a text", {text}},
      {"a text, then the clearing", {text, clear}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    XPlayer x;
    if (const std::string why = x.Start(WritesScript(c.writes)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("written\n", 60000)) << x.Out() << x.Err();
    ASSERT_TRUE(x.TypeUntil("key x", "key\n")) << x.Out() << x.Err();
    int status = -1;
    ASSERT_TRUE(x.Ended(30000, &status)) << x.Out() << x.Err();
    std::string want = "written\n";
    for (size_t i = 0; i < c.writes.size(); i++) want += "change\n";
    EXPECT_EQ(x.Out(), want + "key\n") << x.Err();
  }
}

}  // namespace
