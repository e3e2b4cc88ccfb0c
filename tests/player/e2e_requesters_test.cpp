// The requesters through the real player on an X server: the dialog program it asks (here a
// stand-in named zenity, first on the search path, which logs its arguments and gives queued
// answers) and what the script gets back. The file requester's pattern becomes the dialog's
// filter: extensions joined by "|" with or without their dot, matched without regard to case;
// "*..." and "#?" show every file.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"

namespace {

const char kStandIn[] = R"(#!/bin/sh
{ printf 'CALL'; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >> "$ZLOG"
line=$(head -n 1 "$ZQ"); sed -i 1d "$ZQ"
status=${line%% *}; out=${line#* }
[ "$out" = "$line" ] && out=""
printf "$out"
exit "$status"
)";

// Puts the stand-in in the folder "bin" of the test's folder (first on the player's search path)
// and starts an X server for the dialogs: its process, or -1 when none can start here.
pid_t StartXvfbWithStandIn(const PlayerDir &d, int *number) {
  std::filesystem::create_directory(d / "bin");
  qmtools::WriteBytes(d / "bin/zenity", std::vector<uint8_t>(kStandIn, kStandIn + sizeof kStandIn - 1));
  chmod((d / "bin/zenity").c_str(), 0755);
  return StartXvfb(number);
}

}  // namespace

TEST(E2eRequesters, AnswersAndTheFileFilterThroughTheDialogProgram) {
  PlayerDir d;
  int number = 0;
  ServerGuard server{StartXvfbWithStandIn(d, &number)};
  if (server.pid < 0) GTEST_SKIP() << "Xvfb cannot start here";
  std::filesystem::create_directory(d / "files");
  const std::string files = d / "files";
  struct Case {
    ScriptLine line;
    std::string answer;     // the stand-in's exit status and output
    std::string arguments;  // what it was asked with, after "--title=..."
    std::string result;     // what the script printed
  } cases[] = {
      {{true, "FileRequest", {"F", "jpg|.png|gif", 0.0, files}}, "0 " + files + "/a.JPG\\n",
       " [--filename=" + files + "/] [--file-filter=*.[jJ][pP][gG] *.[pP][nN][gG] *.[gG][iI][fF]]",
       files + "/a.JPG\n"},
      // A trailing "|" adds the empty extension: names that end in ".".
      {{true, "FileRequest", {"F", "jpg|", 0.0, files}}, "1",
       " [--filename=" + files + "/] [--file-filter=*.[jJ][pP][gG] *.]", "\n"},
      {{true, "FileRequest", {"F", "*.txt", 0.0, files}}, "1", " [--filename=" + files + "/]", "\n"},
      {{true, "FileRequest", {"F", "#?", 0.0, files}}, "1", " [--filename=" + files + "/]", "\n"},
      {{true, "FileRequest", {"F", "", 0.0, files}}, "1", " [--filename=" + files + "/]", "\n"},
      {{true, "StringRequest", {"S", "body"}}, "1", " [--text=body] [--entry-text=]", " 0\n"},
      {{true, "StringRequest", {"S", "body", "x"}}, "0 typed\\n", " [--text=body] [--entry-text=x]", "typed 1\n"},
      {{true, "PathRequest", {"P"}}, "1", "", "\n"},
      {{true, "ColorRequest", {"C"}}, "1", " [--color=#000000]", "-1\n"},
      {{true, "ColorRequest", {"C", -1}}, "0 rgb(255,128,0)\\n", " [--color=#000000]", "16744448\n"},
  };
  std::string queue, expectedOut;
  std::vector<ScriptLine> lines;
  for (const Case &c : cases) {
    lines.push_back(c.line);
    queue += c.answer + "\n";
    expectedOut += c.result;
  }
  qmtools::WriteBytes(d / "ask.qma", AppletOf(ScriptOf(lines)));
  std::ofstream(d / "queue.txt") << queue;
  const PlayerResult r =
      d.Run({"-QUIET", d / "ask.qma"},
            {"DISPLAY=:" + std::to_string(number), "SDL_VIDEODRIVER=x11", "PATH=" + (d / "bin") + ":/usr/bin:/bin",
             "ZQ=" + (d / "queue.txt"), "ZLOG=" + (d / "log.txt"), "XDG_CURRENT_DESKTOP=", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, expectedOut);
  std::istringstream log(ReadWholeFile(d / "log.txt"));
  std::string call;
  for (const Case &c : cases) {
    ASSERT_TRUE(std::getline(log, call)) << c.line.name;
    const size_t title = call.find("[--title=");
    ASSERT_NE(title, std::string::npos) << call;
    const std::string rest = call.substr(call.find(']', title) + 1);
    EXPECT_EQ(rest, c.arguments) << call;
  }
}

// Multi-select gives the chosen paths from index 0 and a closing entry that is an empty
// string; cancelled, that entry alone.
TEST(E2eRequesters, MultiSelectEndsWithAnEmptyEntry) {
  PlayerDir d;
  int number = 0;
  ServerGuard server{StartXvfbWithStandIn(d, &number)};
  if (server.pid < 0) GTEST_SKIP() << "Xvfb cannot start here";
  std::filesystem::create_directory(d / "files");
  const std::string files = d / "files";
  // Twice t = FileRequest("F", "", REQ_MULTISELECT, files), then DebugPrint(ListItems(t), t[0],
  // t[1], t[2]) for the first and DebugPrint(ListItems(t), t[0]) for the cancelled one (a field
  // that is not there is an error).
  std::string code = ".func source=\"m.qms\" maxstack=10\n  .k \"filerequest\" \"F\" \"\" 1 \"" + files +
                     "\" \"debugprint\" \"listitems\" 0 2\n";
  for (int line : {1, 3}) {
    code += "      GETGLOBAL 0 k0 @" + std::to_string(line) +
            "\n      LOADK 1 k1\n      LOADK 2 k2\n      LOADK 3 k3\n      LOADK 4 k4\n      CALL 0 5 2\n";
    code += "      GETGLOBAL 1 k5 @" + std::to_string(line + 1) +
            "\n      GETGLOBAL 2 k6\n      MOVE 3 0\n      CALL 2 2 2\n      GETTABLE 3 0 k7\n";
    code += line == 1 ? "      GETTABLE 4 0 k3\n      GETTABLE 5 0 k8\n      CALL 1 5 1\n" : "      CALL 1 3 1\n";
  }
  code += "      RETURN 0 1 @5\n.end\n";
  qmtools::WriteBytes(d / "multi.qma", AppletOf(code));
  std::ofstream(d / "queue.txt") << "0 " + files + "/a.png\\n" + files + "/b.png\\n\n1\n";
  const PlayerResult r =
      d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "multi.qma"},
            {"DISPLAY=:" + std::to_string(number), "SDL_VIDEODRIVER=x11", "PATH=" + (d / "bin") + ":/usr/bin:/bin",
             "ZQ=" + (d / "queue.txt"), "ZLOG=" + (d / "log.txt"), "XDG_CURRENT_DESKTOP=", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "3 " + files + "/a.png " + files + "/b.png \n1 \n");
}

// A font requester closed without a choice gives the font it was opened on, in plain style
// (weight 80, so the name has no weight word): the given font and size, else Helvetica at 12.
TEST(E2eRequesters, ACancelledFontRequesterKeepsItsPresetFont) {
  PlayerDir d;
  int number = 0;
  ServerGuard server{StartXvfbWithStandIn(d, &number)};
  if (server.pid < 0) GTEST_SKIP() << "Xvfb cannot start here";
  // f = FontRequest("F", "DejaVu Sans", 14), then FontRequest("F"); after each
  // DebugPrint(f.name, f.family, f.size, f.weight, f.slant).
  std::string code =
      ".func source=\"f.qms\" maxstack=10\n  .k \"fontrequest\" \"F\" \"DejaVu Sans\" 14 \"debugprint\" \"name\" "
      "\"family\" \"size\" \"weight\" \"slant\"\n";
  for (int line : {1, 3}) {
    code += "      GETGLOBAL 0 k0 @" + std::to_string(line) + "\n      LOADK 1 k1\n";
    code += line == 1 ? "      LOADK 2 k2\n      LOADK 3 k3\n      CALL 0 4 2\n" : "      CALL 0 2 2\n";
    code += "      GETGLOBAL 1 k4 @" + std::to_string(line + 1) +
            "\n      GETTABLE 2 0 k5\n      GETTABLE 3 0 k6\n      GETTABLE 4 0 k7\n      GETTABLE 5 0 k8\n"
            "      GETTABLE 6 0 k9\n      CALL 1 6 1\n";
  }
  code += "      RETURN 0 1 @5\n.end\n";
  qmtools::WriteBytes(d / "font.qma", AppletOf(code));
  std::ofstream(d / "queue.txt") << "1\n1\n";
  const PlayerResult r =
      d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "font.qma"},
            {"DISPLAY=:" + std::to_string(number), "SDL_VIDEODRIVER=x11", "PATH=" + (d / "bin") + ":/usr/bin:/bin",
             "ZQ=" + (d / "queue.txt"), "ZLOG=" + (d / "log.txt"), "XDG_CURRENT_DESKTOP=", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "DejaVu Sans DejaVu Sans 14 80 0\nHelvetica Helvetica 12 80 0\n");
  EXPECT_NE(ReadWholeFile(d / "log.txt").find("[--list]"), std::string::npos);
}
