// The text library through the real player: formatting tags and their errors, the cursor that
// Print moves, text styles and objects measured by the sizes of the pictures they make, word
// wrapping and a replayed break table, and fonts. The built-in topaz 8 draws every character
// 8 pixels wide and 8 high, so the expected sizes follow from the rules alone.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <tuple>

#include "tests/media/image/image_test_util.h"
#include "tests/player/e2e_util.h"

namespace {

const std::string kWrongUsage = "Wrong usage/parameters for this command!\nRead the documentation!";

// Runs the lines; standard output and the exit status.
PlayerResult RunLines(const PlayerDir &d, const std::vector<ScriptLine> &lines) {
  qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
  return d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
}

// GetAttribute of the current display (type 21, id 0) and of a text object (type 8).
ScriptLine CursorX() { return {true, "GetAttribute", {21, 0.0, 21}}; }
ScriptLine CursorY() { return {true, "GetAttribute", {21, 0.0, 22}}; }
ScriptLine ObjectWidth(int id) { return {true, "GetAttribute", {8, double(id), 0.0}}; }
ScriptLine ObjectHeight(int id) { return {true, "GetAttribute", {8, double(id), 1}}; }

}  // namespace

// Every error stops the program with its message and the line that caused it.
TEST(E2eText, ErrorsOfTagsAndCommands) {
  PlayerDir d;
  const ScriptLine obj{false, "CreateTextObject", {1, "a"}};
  struct Case {
    const char *name;
    std::vector<ScriptLine> lines;
    std::string message;  // of the last line
  } cases[] = {
      {"lone closing bracket", {{false, "TextOut", {0.0, 0.0, "a]b"}}}, "Syntax error in text format specification!"},
      {"lone closing bracket in Print", {{false, "Print", {"a]b"}}}, "Syntax error in text format specification!"},
      {"unknown tag", {{false, "TextOut", {0.0, 0.0, "[x]a"}}}, "Text format tag after square bracket not recognized!"},
      {"letter after b", {{false, "TextOut", {0.0, 0.0, "[bx]a"}}}, "Text format tag after square bracket not recognized!"},
      {"empty tag", {{false, "TextOut", {0.0, 0.0, "[]a"}}}, "Text format tag after square bracket not recognized!"},
      {"color prefix without =", {{false, "TextOut", {0.0, 0.0, "[colorx=1]a"}}}, "Not enough arguments to this text format tag!"},
      {"color without value", {{false, "TextOut", {0.0, 0.0, "[color]a"}}}, "Not enough arguments to this text format tag!"},
      {"color never closed", {{false, "TextOut", {0.0, 0.0, "[color=1"}}}, "Closing square bracket expected!"},
      {"junk after value", {{false, "TextOut", {0.0, 0.0, "[color=1 x]a"}}}, "Closing square bracket expected!"},
      {"second colour value", {{false, "TextOut", {0.0, 0.0, "[color=1,2]a"}}}, "Closing square bracket expected!"},
      {"value on a closing tag", {{false, "TextOut", {0.0, 0.0, "[color=1][/color=1]a"}}}, "Closing square bracket expected!"},
      {"closing colour first", {{false, "TextOut", {0.0, 0.0, "[/color]a"}}}, "Syntax error in text format specification!"},
      {"shadow distance 0", {{false, "TextOut", {0.0, 0.0, "[shadow=0,0]a"}}}, kWrongUsage},
      {"shadow distance 65", {{false, "TextOut", {0.0, 0.0, "[shadow=0,65]a"}}}, kWrongUsage},
      {"edge size 9", {{false, "TextOut", {0.0, 0.0, "[edge=0,9]a"}}}, kWrongUsage},
      {"quoted value", {{false, "TextOut", {0.0, 0.0, "[color=\\x22x\\x22]a"}}}, "Value expected!"},
      {"string constant", {{false, "TextOut", {0.0, 0.0, "[color=#SANS]a"}}}, "Value expected!"},
      {"empty value", {{false, "TextOut", {0.0, 0.0, "[shadow=1,]a"}}}, "Value expected!"},
      {"anti-aliased topaz", {{false, "SetFontStyle", {16}}, {false, "Print", {"a"}}},
       "This font type does not support anti-aliased output!"},
      {"style with a colour", {{false, "SetFontStyle", {2, 5}}}, "Too many arguments for this function!"},
      {"edge with four", {{false, "SetFontStyle", {64, 1, 2, 3}}}, "Too many arguments for this function!"},
      {"negative tab", {{false, "AddTab", {-1}}}, "Negative coordinates are not allowed here!"},
      {"33rd tab", {{false, "AddTab", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                    {false, "AddTab", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                    {false, "AddTab", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
       "Internal limit encountered! Contact the author..."},
      {"Locate at CENTER", {{false, "Locate", {-100000, 0.0}}}, "You cannot use coordinate constants here!"},
      {"Locate at TOP", {{false, "Locate", {0.0, -70000}}}, "You cannot use coordinate constants here!"},
      {"empty margins", {{false, "SetMargins", {100, 100}}}, kWrongUsage},
      {"encoding 2", {{false, "TextWidth", {"a", 2}}}, kWrongUsage},
      {"encoding -1", {{false, "TextExtent", {"a", -1}}}, kWrongUsage},
      {"default encoding -1", {{false, "SetDefaultEncoding", {-1}}}, kWrongUsage},
      {"negative wordwrap", {{false, "TextOut", {0.0, 0.0, "a", -90000, -1}}}, kWrongUsage},
      {"object encoding 2", {{false, "CreateTextObject", {1, "a", -90000, 0.0, 2}}}, kWrongUsage},
      {"copy onto itself", {obj, {false, "CopyTextObject", {1, 1}}}, kWrongUsage},
      {"free a missing object", {{false, "FreeTextObject", {5}}}, "Could not find text object 5!"},
      {"scale to 0", {obj, {false, "ScaleTextObject", {1, 0.0, 10}}}, "Width/height values must be greater than 0!"},
      {"both sides keep aspect", {obj, {false, "ScaleTextObject", {1, 100000, 100000}}}, kWrongUsage},
      {"glyph cache of a missing font", {{false, "FreeGlyphCache", {1, 99}}}, "Could not find font 99!"},
      {"use a closed font", {{false, "OpenFont", {1, "topaz", 8}}, {false, "CloseFont", {1}}, {false, "UseFont", {1}}},
       "Could not find font 1!"},
      {"font with a path", {{false, "SetFont", {"a/b", 8}}}, "Font specification must not be a file!"},
      {"alias in other capitals", {{false, "SetFont", {":::Default_Serif", 8}}}, "Font specification must not be a file!"},
      {"no such font", {{false, "SetFont", {"nosuchfont", 9}}}, "Cannot open font nosuchfont with size 9!"},
      {"topaz is never scaled", {{false, "SetFont", {"topaz", 9}}}, "Cannot open font topaz with size 9!"},
      {"Print of nothing", {{false, "Print", {}}}, "Not enough arguments!"},
      {"TextOut of six", {{false, "TextOut", {1, 2, "a", 1, 2, 3}}}, "Too many arguments for this function!"},
      {"InKeyStr into a brush", {{false, "CreateBrush", {1, 10, 10}}, {false, "SelectBrush", {1}}, {false, "InKeyStr", {0.0}}},
       "This command cannot be used when SelectBrush() is active!"},
      {"InKeyStr into a mask", {{false, "CreateBrush", {1, 10, 10}}, {false, "SelectMask", {1}}, {false, "InKeyStr", {0.0}}},
       "This command cannot be used when SelectMask() is active!"},
      {"InKeyStr into an alpha channel",
       {{false, "CreateBrush", {1, 10, 10}}, {false, "SelectAlphaChannel", {1}}, {false, "InKeyStr", {0.0}}},
       "This command cannot be used when SelectAlphaChannel() is active!"},
      {"InKeyStr while double buffering", {{false, "BeginDoubleBuffer", {}}, {false, "InKeyStr", {0.0}}},
       "Please end double buffering first!"},
      {"font path that is not there", {{false, "AddFontPath", {"/nonexistent/fonts"}}}, "Error locking /nonexistent/fonts!"},
  };
  for (const Case &c : cases) {
    PlayerResult r = RunLines(d, c.lines);
    EXPECT_EQ(r.status, 1) << c.name << r.err;
    EXPECT_EQ(r.out, "f.qms:" + std::to_string(c.lines.size()) + ": " + c.message + "\n") << c.name;
  }
}

// Tags that are well formed are taken in and take no room of their own: blanks inside, values
// in every number format, constants, escaped brackets, a direction beyond 255, an edge of 8,
// nested colours unwound. Each tagged text makes a text object of the size that the same text
// made with the style commands gives (topaz 8 draws every character 8 by 8), and TextOut draws
// it without error.
TEST(E2eText, WellFormedTagsTakeNoRoom) {
  const double kNormal = 1, kBold = 2, kItalic = 4, kUnderlined = 8, kShadow = 32, kEdge = 64;
  struct Case {
    const char *tagged;
    std::vector<ScriptLine> style;  // what the tags do, by the style commands
    const char *plain;
  } cases[] = {
      {"[ b ]a[ / b ]", {{false, "SetFontStyle", {kBold}}}, "a"},
      {"[ i ]b[/i]", {{false, "SetFontStyle", {kItalic}}}, "b"},
      {"[u]c[/u]", {{false, "SetFontStyle", {kUnderlined}}}, "c"},
      {"[color=$ff]a[color=%101]b[color=0x10]c[color=-5]d[color=1.5]e[color=99999999999]f"
       "[/color][/color][/color][/color][/color][/color]",
       {},
       "abcdef"},
      {"[COLOR = #CENTER]a[/Color] a[[b]]c ]]", {}, "a a b c  "},
      {"[shadow=1,2,300]a[/shadow]", {{false, "SetFontStyle", {kShadow, 1, 2, 44}}}, "a"},
      {"[edge=0,8]b[/edge]", {{false, "SetFontStyle", {kEdge, 0.0, 8}}}, "b"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tagged);
    std::vector<ScriptLine> lines = {{false, "CreateTextObject", {1, c.tagged}}, ObjectWidth(1), ObjectHeight(1),
                                     {false, "TextOut", {0.0, 0.0, c.tagged}}};
    lines.insert(lines.end(), c.style.begin(), c.style.end());
    lines.push_back({false, "CreateTextObject", {2, c.plain}});
    lines.push_back({false, "SetFontStyle", {kNormal}});
    lines.push_back(ObjectWidth(2));
    lines.push_back(ObjectHeight(2));
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> sizes;
    for (size_t at = 0, next; (next = r.out.find('\n', at)) != std::string::npos; at = next + 1)
      sizes.push_back(r.out.substr(at, next - at));
    ASSERT_EQ(sizes.size(), 4u) << r.out;
    EXPECT_EQ(sizes[0] + " x " + sizes[1], sizes[2] + " x " + sizes[3]) << "tagged, then plain";
  }
  // The plain texts' own sizes: every character 8 wide, the escaped brackets one each.
  PlayerResult r = RunLines(d, {{false, "CreateTextObject", {1, "abcdef"}}, ObjectWidth(1),
                                {false, "CreateTextObject", {2, "a a[[b]]c ]]"}}, ObjectWidth(2)});
  EXPECT_EQ(r.out, "48\n72\n");
}

// Through the player, what the library test of Print (TextLib.PrintMovesTheCursor: ink, the
// first tab stop, a failed pass) leaves out: several tab stops and ResetTabs, margins and
// SetMargins' clamping, Locate outside them, escaped brackets, wrapping at the right margin.
TEST(E2eText, TabStopsMarginsAndWrappingPlaceTheCursor) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
      {false, "NPrint", {"a", 1}},  // "a 1" and a line feed
      CursorX(), CursorY(),
      {false, "Print", {""}},  // one blank
      CursorX(),
      {false, "NPrint", {""}},
      CursorX(), CursorY(),
      {false, "AddTab", {20}},
      {false, "Print", {"\\tx"}},
      CursorX(),
      {false, "Print", {"\\t"}},  // no stop beyond 28
      CursorX(), CursorY(),
      {false, "AddTab", {10, 5}},  // stops 5, 10, 20
      {false, "Locate", {0.0, 0.0}},
      {false, "Print", {"\\tb\\tc"}},  // 5, b to 13, 20, c to 28
      CursorX(), CursorY(),
      {false, "ResetTabs", {}},
      {false, "Print", {"\\t"}},
      CursorX(), CursorY(),
      {false, "SetMargins", {-5, 99999}},  // cursor to the top left
      CursorX(), CursorY(),
      {false, "Locate", {5000, 3}},  // beyond the right margin: the left one
      CursorX(), CursorY(),
      {false, "Locate", {16, 40}},
      {false, "Print", {"[[b]]"}},  // three characters
      CursorX(),
      {false, "SetMargins", {8, 47}},  // 40 pixels: "abc " fits, "def" goes to the next line
      {false, "Print", {"abc def"}},
      CursorX(), CursorY(),
      {true, "TextWidth", {"abc"}},
      {true, "TextHeight", {""}},
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "0\n8\n8\n0\n16\n28\n0\n24\n28\n0\n0\n8\n0\n0\n0\n3\n40\n32\n8\n24\n8\n");
}

// The sizes of text object pictures show the style state: bold widens by one column, italic
// leans, NORMAL clears everything, shadow distance and direction are clamped, an edge of 2 and
// a south-east shadow of 3 add 2 left and top and 5 right and bottom; SetFont and UseFont reset
// the style. The picture is one pixel higher than the line.
TEST(E2eText, StylesShowInTheSizeOfTextObjects) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
      {false, "CreateTextObject", {1, "a"}}, ObjectWidth(1), ObjectHeight(1),
      {false, "SetFontStyle", {2}},
      {false, "CreateTextObject", {2, "a"}}, ObjectWidth(2),
      {false, "SetFontStyle", {4}},  // bold and italic
      {false, "CreateTextObject", {3, "a"}},
      {false, "SetFontStyle", {1}},
      {false, "SetFontStyle", {6}},
      {false, "CreateTextObject", {4, "a"}}, ObjectWidth(3), ObjectWidth(4),
      {false, "SetFontStyle", {3}},  // NORMAL wins
      {false, "CreateTextObject", {5, "a"}}, ObjectWidth(5),
      {false, "SetFontStyle", {32, 0.0, 100, 9}},  // distance 64, direction south-east
      {false, "CreateTextObject", {6, "a"}}, ObjectWidth(6), ObjectHeight(6),
      {false, "SetFontStyle", {1}},
      {false, "OpenFont", {1, "topaz", 8}},
      {false, "SetFontStyle", {2}},
      {false, "UseFont", {1}},
      {false, "CreateTextObject", {7, "a"}}, ObjectWidth(7),
      {false, "SetFontStyle", {2}},
      {false, "SetFont", {"topaz.FONT", 8}},
      {false, "CreateTextObject", {8, "a"}}, ObjectWidth(8),
      {false, "SetFontStyle", {64, 255, 2}},
      {false, "SetFontStyle", {32, 0.0, 3, 3}},
      {false, "CreateTextObject", {9, "a"}}, ObjectWidth(9), ObjectHeight(9),
      {false, "SetFontStyle", {1}},
      {false, "CreateTextObject", {10, ""}}, ObjectWidth(10), ObjectHeight(10),  // one blank
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "8\n9\n9\n13\n13\n8\n72\n73\n8\n8\n15\n16\n8\n9\n");
}

// Text objects are replaced under their id, turned and scaled from their first size, and
// copied with their text; one freed while a layer shows it leaves the layer in place.
TEST(E2eText, TextObjectsTurnScaleCopyAndFree) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
      {false, "CreateTextObject", {1, "ab"}},
      {false, "CreateTextObject", {1, "abc"}}, ObjectWidth(1),
      {false, "RotateTextObject", {1, 90}}, ObjectWidth(1), ObjectHeight(1),
      {false, "RotateTextObject", {1, 360}}, ObjectWidth(1), ObjectHeight(1),
      {false, "RotateTextObject", {1, -90}}, ObjectWidth(1), ObjectHeight(1),
      {false, "RotateTextObject", {1, 0.0}},
      {false, "ScaleTextObject", {1, "50%", 100000}}, ObjectWidth(1), ObjectHeight(1),  // 12 x 4.5
      {false, "CopyTextObject", {1, 2}}, ObjectWidth(2), {true, "GetAttribute", {8, 2, 36}},
      {false, "EnableLayers", {}},
      {false, "DisplayTextObject", {2, 0.0, 0.0}},
      {false, "FreeTextObject", {2}},
      {true, "GetAttribute", {21, 0.0, 6}},  // the display's layers
      {false, "HideLayer", {1}},
      {false, "ShowLayer", {1}},
      {false, "FreeTextObject", {2}},
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "24\n9\n24\n24\n9\n9\n24\n12\n5\n12\nabc\n1\nf.qms:26: Could not find text object 2!\n");
}

// A text object that a layer shows and that the script lets go of (freed, or replaced under its
// id by a new object or a copy) lives on for that layer alone: the layer names it by its handle,
// not by the id, which now belongs to the new object; the layer keeps the old picture, and the
// old object goes from the list when its last layer goes.
TEST(E2eText, TextObjectFreedWhileShownLivesOnForItsLayer) {
  struct Case {
    const char *name;
    std::vector<ScriptLine> letGo;  // what happens to object 1 ("ab", shown by layer 1)
  };
  const std::vector<Case> cases = {
      {"freed, then made anew",
       {{false, "FreeTextObject", {1}}, {false, "CreateTextObject", {1, "abcd"}}}},
      {"replaced by CreateTextObject", {{false, "CreateTextObject", {1, "abcd"}}}},
      {"replaced by CopyTextObject",
       {{false, "CreateTextObject", {2, "abcd"}}, {false, "CopyTextObject", {2, 1}},
        {false, "FreeTextObject", {2}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    std::vector<ScriptLine> lines = {
        {false, "EnableLayers", {}},
        {false, "CreateTextObject", {1, "ab"}},
        {false, "DisplayTextObject", {1, 0.0, 0.0}},
        {false, "GetLayerStyle", {1}, "before"},
        {false, "DebugPrint", {ScriptArg::Field("before", "id")}},
    };
    lines.insert(lines.end(), c.letGo.begin(), c.letGo.end());
    const std::vector<ScriptLine> after = {
        {false, "GetLayerStyle", {1}, "after"},
        {false, "DebugPrint", {ScriptArg::Field("after", "id")}},
        {false, "SetLayerStyle", {1, ScriptArg::Table({{"x", 5}})}},  // drawn anew
        {true, "GetAttribute", {22, 1, 0.0}},                          // the layer's width
        ObjectWidth(1),
        {true, "GetAttribute", {8, 0.0, 60}},  // text objects in the list
        {false, "RemoveLayer", {1}},
        {true, "GetAttribute", {8, 0.0, 60}},
    };
    lines.insert(lines.end(), after.begin(), after.end());
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string idBefore, idAfter, layerWidth, objectWidth, countShown, countGone;
    std::getline(out, idBefore), std::getline(out, idAfter), std::getline(out, layerWidth);
    std::getline(out, objectWidth), std::getline(out, countShown), std::getline(out, countGone);
    EXPECT_EQ(idBefore, "1");
    EXPECT_EQ(idAfter.rfind("UserData: ", 0), 0u) << "the layer still names id 1: " << idAfter;
    EXPECT_EQ(layerWidth, "16") << "the layer keeps the old picture";
    EXPECT_EQ(objectWidth, "32");
    EXPECT_EQ(countShown, "2") << "the old object stays for its layer";
    EXPECT_EQ(countGone, "1") << "and goes with its last layer";
  }
}

// Once freed by the script, a text object that a layer shows is out of the script's reach, by
// its number, by its handle and by the handle the layer reports, both while the layer still
// shows it and after the layer (and with it the object) has gone: every command that resolves
// an object fails cleanly, and a new object under the freed number is the one the number finds.
TEST(E2eText, TextObjectFreedWhileShownIsOutOfReach) {
  struct Case {
    const char *name;
    ScriptLine create;              // makes the object that will be freed
    ScriptArg freed;                // how the script names it
    std::vector<ScriptArg> stale;   // names that reached it before it was freed
  };
  const std::vector<Case> cases = {
      {"a numbered object",
       {false, "CreateTextObject", {1, "ab"}},
       1,
       {1, ScriptArg::Field("shown", "id")}},
      {"an object of automatic id",
       {false, "CreateTextObject", {ScriptArg::Nil(), "ab"}, "h"},
       ScriptArg::Global("h"),
       {ScriptArg::Global("h"), ScriptArg::Field("shown", "id")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptLine> lines = {
        {false, "ExitOnError", {0.0}},
        {false, "EnableLayers", {}},
        c.create,
        {false, "SetObjectData", {8, c.freed, "k", "old"}},
        {false, "DisplayTextObject", {c.freed, 0.0, 0.0}},
        {false, "CreateTextObject", {2, "cd"}},
        {false, "FreeTextObject", {c.freed}},
        {false, "GetLayerStyle", {1}, "shown"},
    };
    std::string expected;
    // Each use of a stale name, the code it must end with (or what it prints).
    auto useStale = [&](const ScriptArg &old) {
      const std::vector<ScriptLine> uses = {
          {false, "GetObjectData", {8, old, "k"}},
          {false, "SetObjectData", {8, old, "k", "x"}},
          {false, "CopyObjectData", {8, old, 8, 2}},
          {false, "CopyObjectData", {8, 2, 8, old}},
          {false, "GetAttribute", {8, old, 0.0}},
          {false, "DisplayTextObject", {old, 0.0, 0.0}},
          {false, "FreeTextObject", {old}},
      };
      for (const ScriptLine &u : uses) {
        lines.push_back(u);
        lines.push_back({true, "GetLastError", {}});
        // The text library's own commands name a missing number as a text object.
        const bool textCommand = u.name == "GetAttribute" || u.name == "DisplayTextObject" || u.name == "FreeTextObject";
        expected += textCommand && old.global.empty() ? "1175\n" : "1041\n";
      }
      lines.push_back({true, "GetObjectType", {old}});
      lines.push_back({true, "HaveObject", {8, old}});
      expected += "-1\n0\n";
    };
    // While the layer shows the freed object.
    for (const ScriptArg &old : c.stale) useStale(old);
    lines.push_back({true, "GetAttribute", {8, 0.0, 60}});  // text objects in the list
    expected += "2\n";
    // A new object under the number, with data of its own; then the layer goes and the old
    // object with it.
    lines.insert(lines.end(), {{false, "CreateTextObject", {1, "abcd"}},
                               {false, "SetObjectData", {8, 1, "k", "new"}},
                               {false, "RemoveLayer", {1}},
                               {true, "GetAttribute", {8, 0.0, 60}}});
    expected += "2\n";
    for (const ScriptArg &old : c.stale)
      if (!old.global.empty()) useStale(old);  // the number 1 names the new object now
    lines.insert(lines.end(), {{true, "GetObjectData", {8, 1, "k"}},
                               {false, "CopyObjectData", {8, 1, 8, 2}},
                               {true, "GetObjectData", {8, 2, "k"}},
                               ObjectWidth(1),
                               {true, "GetLastError", {}}});
    expected += "new\nnew\n32\n0\n";
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

// Layout seen through the size of text object pictures: wrapping at the width (a word wider
// than the width stays first on its line and overflows it whole), no wrapping at 0,
// trailing blanks kept for LEFT and dropped for RIGHT and under an underline, a tab as a blank,
// runs split by tags.
TEST(E2eText, LayoutShowsInTheSizeOfTextObjects) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
      {false, "CreateTextObject", {1, "aaa bbb ccc", -90000, 60}}, ObjectWidth(1), ObjectHeight(1),
      {false, "CreateTextObject", {2, "aaa bbb ccc", -90000, 0.0}}, ObjectWidth(2), ObjectHeight(2),
      {false, "CreateTextObject", {3, "abcdefghijk lm", -90000, 40}}, ObjectWidth(3), ObjectHeight(3),
      {false, "CreateTextObject", {4, "ab  \\ncd", -80000}}, ObjectWidth(4),
      {false, "CreateTextObject", {5, "ab  \\ncd", -90000}}, ObjectWidth(5),
      {false, "CreateTextObject", {6, "a\\tb"}}, ObjectWidth(6),
      {false, "CreateTextObject", {7, "[b]ab[/b] cd ef", -90000, 30}}, ObjectWidth(7), ObjectHeight(7),
      {false, "CreateTextObject", {8, "[u]ab  [/u]"}}, ObjectWidth(8),  // underlined: blanks go
      {false, "CreateTextObject", {9, "[u]ab[/u]  "}}, ObjectWidth(9),
      // Only blanks, right-aligned: no run is left, and the picture is 1 pixel by one line.
      {false, "CreateTextObject", {10, "   ", -80000}}, ObjectWidth(10), ObjectHeight(10),
      // A word split by a tag and wider than the width moves to the next line even when it is
      // first on its line, leaving that line empty; the same word without tags stays.
      {false, "CreateTextObject", {11, "[b]abc[/b]defghij", -90000, 40}}, ObjectHeight(11),
      {false, "CreateTextObject", {12, "abcdefghij", -90000, 40}}, ObjectHeight(12),
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "60\n17\n88\n9\n96\n17\n16\n32\n24\n24\n25\n16\n32\n1\n8\n17\n9\n");
}

// A word wider than the wrap width stays first on its line and overflows the width whole: the
// picture is then as wide as its widest line (a LEFT line with its trailing blank, as without
// wrapping), while text whose ink fits keeps to the wrap width even when a trailing blank would
// reach beyond it. Text objects show it in their sizes, a text layer in its width, and TextOut
// and Print into a brush in their ink: topaz 8 inks every letter inside its own 8 x 8 cell, so
// each cell of a line that holds a letter has ink and every other cell has none.
TEST(E2eText, WordWiderThanTheWrapWidthOverflows) {
  PlayerDir d;
  const double kLeft = -90000, kRight = -80000;
  const ScriptArg wrap40 = ScriptArg::Table({{"wordwrap", 40}});
  std::vector<ScriptLine> lines = {
      {false, "CreateTextObject", {1, "aaaaaaaaaa", kLeft, 40}}, ObjectWidth(1), ObjectHeight(1),
      {false, "CreateTextObject", {2, "aaaaaaaaaa bb", kLeft, 40}}, ObjectWidth(2), ObjectHeight(2),
      {false, "CreateTextObject", {3, "bb aaaaaaaaaa", kRight, 40}}, ObjectWidth(3), ObjectHeight(3),
      {false, "CreateTextObject", {4, "aaaaa bbbb", kLeft, 40}}, ObjectWidth(4), ObjectHeight(4),
      // 13 cells across, three lines: TextOut's two, then Print's one between margins 40 apart.
      {false, "CreateBrush", {1, 104, 24, 0.0}},
      {false, "SelectBrush", {1}},
      {false, "TextOut", {0.0, 0.0, "aaaaaaaaaa bb", wrap40}},
      {false, "SetMargins", {8, 47}},
      {false, "Locate", {8, 16}},
      {false, "Print", {"aaaaaaaaaa"}},
  };
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 104; x++) lines.push_back({true, "ReadPixel", {double(x), double(y)}});
  lines.push_back({false, "EndSelect", {}});
  lines.push_back({false, "EnableLayers", {}});
  lines.push_back({false, "TextOut", {0.0, 0.0, "aaaaaaaaaa bb", wrap40}});
  lines.push_back({true, "GetAttribute", {22, 1, 0.0}});
  lines.push_back({true, "GetAttribute", {22, 1, 1}});
  PlayerResult r = RunLines(d, lines);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> values;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    values.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(values.size(), 8 + 104 * 24 + 2u) << r.out;
  // Ten letters of 80, "aaaaaaaaaa " of 88 over "bb", "aaaaaaaaaa" of 80 under "bb" moved right;
  // "aaaaa " reaches 48 with its blank, cut to 40. Each picture is one pixel higher than its lines.
  EXPECT_EQ(std::vector<std::string>(values.begin(), values.begin() + 8),
            (std::vector<std::string>{"80", "9", "88", "17", "80", "17", "40", "17"}));
  std::string cells[3];
  for (int line = 0; line < 3; line++)
    for (int cell = 0; cell < 13; cell++) {
      bool ink = false;
      for (int y = line * 8; y < line * 8 + 8; y++)
        for (int x = cell * 8; x < cell * 8 + 8; x++) ink = ink || values[8 + size_t(y) * 104 + size_t(x)] != "0";
      cells[line] += ink ? '#' : '.';
    }
  EXPECT_EQ(cells[0], "##########...") << "TextOut, first line";
  EXPECT_EQ(cells[1], "##...........") << "TextOut, second line";
  EXPECT_EQ(cells[2], ".##########..") << "Print from the left margin at 8";
  EXPECT_EQ(values[8 + 104 * 24], "88") << "the text layer's width";
  EXPECT_EQ(values[8 + 104 * 24 + 1], "17") << "the text layer's height";
}

// TextOut's "wordwraptable" breaks before the words it names whatever their width, and
// overrides "wordwrap"; without it the width decides. The text layers' sizes show the lines.
TEST(E2eText, WordWrapTableReplaysBreaks) {
  PlayerDir d;
  // TextOut(0, 0.0, "aa bb cc dd ee", {wordwraptable = {[0] = 1, 3}, wordwrap = 100}), then the
  // first layer's width and height; TextOut with wordwrap 100 alone, and its layer's width.
  qmtools::WriteBytes(d / "t.qma", AppletOf(R"(
.func source="f.qms" maxstack=16
  .k "enablelayers" "textout" 0 "aa bb cc dd ee" "wordwraptable" 1 3 "debugprint" "getattribute" 22 1 "wordwrap" 100 2
      GETGLOBAL 0 k0 @1
      CALL      0 1 1
      GETGLOBAL 0 k1 @2
      LOADK     1 k2
      LOADK     2 k2
      LOADK     3 k3
      NEWTABLE  4 0 2
      NEWTABLE  5 2 0
      SETTABLE  5 k2 k5
      SETTABLE  5 k5 k6
      SETTABLE  4 k4 5
      SETTABLE  4 k11 k12
      CALL      0 5 1
      GETGLOBAL 0 k7 @3
      GETGLOBAL 1 k8
      LOADK     2 k9
      LOADK     3 k10
      LOADK     4 k2
      CALL      1 4 0
      CALL      0 0 1
      GETGLOBAL 0 k7 @4
      GETGLOBAL 1 k8
      LOADK     2 k9
      LOADK     3 k10
      LOADK     4 k5
      CALL      1 4 0
      CALL      0 0 1
      GETGLOBAL 0 k1 @5
      LOADK     1 k2
      LOADK     2 k2
      LOADK     3 k3
      NEWTABLE  4 0 1
      SETTABLE  4 k11 k12
      CALL      0 5 1
      GETGLOBAL 0 k7 @6
      GETGLOBAL 1 k8
      LOADK     2 k9
      LOADK     3 k13
      LOADK     4 k2
      CALL      1 4 0
      CALL      0 0 1
      RETURN    0 1 @7
.end
)"));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Lines "aa ", "bb cc " and "dd ee": 48 wide, three lines; then "aa bb cc dd " and "ee".
  EXPECT_EQ(r.out, "48\n25\n96\n");
}

// What "wordwraptable" takes: a list of word numbers (its breaks outlive a re-render at twice
// the size), any other value is passed over, an entry that is no number is refused, and the
// list holds fewer than 32768 entries. The text layer's width and height show the lines: "aa
// bb cc dd ee" is 112 x 9 on one line and 48 x 25 on three.
TEST(E2eText, WordWrapTableValues) {
  const ScriptLine width = {true, "GetAttribute", {22, 1, 0.0}}, height = {true, "GetAttribute", {22, 1, 1}};
  const auto textOut = [](const ScriptArg &table) {
    return ScriptLine{false, "TextOut", {0.0, 0.0, "aa bb cc dd ee", ScriptArg::Table({{"wordwraptable", table}})}};
  };
  const ScriptArg breaks = ScriptArg::List({1, 3});
  const struct {
    const char *name;
    std::vector<ScriptLine> lines;
    std::string out;
    const char *error;
  } cases[] = {
      {"breaks, then scaled",
       {textOut(breaks), width, height, {false, "SetLayerStyle", {1, ScriptArg::Table({{"scalex", 2}, {"scaley", 2}})}},
        width, height},
       "48\n25\n96\n50\n",
       ""},
      {"a number", {textOut(5), width, height}, "112\n9\n", ""},
      {"a string", {textOut("1 3"), width, height}, "112\n9\n", ""},
      {"an entry that is a string", {textOut(ScriptArg::List({1, "x"}))}, "",
       "Number expected in table argument \"wordwraptable\"!"},
      {"an entry that is a table", {textOut(ScriptArg::List({1, ScriptArg::List({3})}))}, "",
       "Number expected in table argument \"wordwraptable\"!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    std::vector<ScriptLine> lines = {{false, "EnableLayers", {}}};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, *c.error ? 1 : 0) << r.err;
    // The report of an error goes to the debug device, after what was printed.
    EXPECT_EQ(r.out, c.out + (*c.error ? "f.qms:2: " + std::string(c.error) + "\n" : ""));
  }
  // Lists of 32767 and 32768 entries, each 1, made by a loop: the first breaks before "bb" and
  // nowhere else (two lines), the second is refused.
  for (int entries : {32767, 32768}) {
    SCOPED_TRACE(entries);
    PlayerDir d;
    qmtools::WriteBytes(d / "big.qma", AppletOf(R"(
.func source="f.qms" maxstack=16
  .k "enablelayers" "textout" 0 "aa bb cc dd ee" "wordwraptable" 1 -1 )" + std::to_string(entries - 1) + R"( "debugprint" "getattribute" 22
      GETGLOBAL 0 k0 @1
      CALL      0 1 1
      NEWTABLE  10 0 0
      LOADK     1 k6
      LOADK     2 k7
      LOADK     3 k5
      JMP       step
fill: SETTABLE  10 1 k5
step: FORLOOP   1 fill
      GETGLOBAL 0 k1 @2
      LOADK     1 k2
      LOADK     2 k2
      LOADK     3 k3
      NEWTABLE  4 0 1
      SETTABLE  4 k4 10
      CALL      0 5 1
      GETGLOBAL 0 k8 @3
      GETGLOBAL 1 k9
      LOADK     2 k10
      LOADK     3 k5
      LOADK     4 k5
      CALL      1 4 0
      CALL      0 0 1
      RETURN    0 1 @4
.end
)"));
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "big.qma"});
    if (entries == 32767) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "17\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("f.qms:2: Internal limit encountered!"), std::string::npos) << r.out << r.err;
    }
  }
}

// The built-in TrueType faces by their aliases: the size is the line height; the face name is
// the family; kerning needs two characters and a valid encoding.
TEST(E2eText, BuiltinFacesByAlias) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
      {false, "SetFont", {":::default_serif", 20}},
      {true, "TextHeight", {"a"}},
      {true, "GetAttribute", {21, 0.0, 32}},
      {true, "GetKerningPair", {"", "V"}},
      {true, "GetKerningPair", {"A", "VA"}},
      {false, "SetFontStyle", {16}},
      {false, "TextOut", {0.0, 0.0, "abc"}},
      {false, "SetFont", {":::default_mono", 10, }},
      {true, "GetAttribute", {21, 0.0, 32}},
      {true, "GetKerningPair", {"A", "V", 2}},
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "20\nBitstream Vera Serif\n0\n0\nBitstream Vera Sans Mono\nf.qms:10: " + kWrongUsage + "\n");
}

// Bitmap ".font" files found through AddFontPath (the fixtures of the text tests): fixed and
// proportional widths, a code outside the font drawn as its last glyph, the size files listed,
// an entry marked incomplete, synthetic styles on a colour font, and broken files refused.
TEST(E2eText, BitmapFontsFromAFontPath) {
  PlayerDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 " QM_SOURCE_DIR "/tests/text/make_font_fixtures.py " + d / "fx").c_str()), 0);
  const ScriptLine addPath{false, "AddFontPath", {d / "fx"}};
  PlayerResult r = RunLines(d, {
      addPath,
      {false, "SetFont", {"plain", 8}},
      {true, "TextWidth", {"AB"}},  // XSize 6
      {true, "TextHeight", {""}},
      {false, "SetFont", {"plain.FONT", 11}},
      {true, "TextHeight", {""}},
      {false, "SetFont", {"incomplete", 11}},  // its 11 is the plain one
      {false, "SetFont", {"prop", 9}},
      {true, "TextWidth", {"AB"}},  // kerning 1 and -1, spacing 4 and 7
      {true, "TextWidth", {"Z"}},   // the last glyph: spacing 3
      {false, "CreateTextObject", {1, "AB"}}, ObjectWidth(1),
      {false, "SetFont", {"color", 7}},
      {true, "TextWidth", {"AA"}},
      {false, "SetFontStyle", {2}},
      {false, "CreateTextObject", {2, "A"}}, ObjectWidth(2),
      {false, "SetFontColor", {double(0x80FFFFFFu)}},
      {false, "SetFontStyle", {12}},
      {false, "TextOut", {0.0, 0.0, "[shadow]A[edge]B"}},
      {false, "Print", {"AAA"}},
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "12\n8\n11\n11\n3\n11\n8\n5\n");
  struct Case {
    const char *name;
    int size;
  } refused[] = {{"plain", 9}, {"incomplete", 8}, {"outline", 8}, {"corrupt", 8}, {"hugecolor", 7}};
  for (const Case &c : refused) {
    r = RunLines(d, {addPath, {false, "SetFont", {c.name, double(c.size)}}});
    EXPECT_EQ(r.status, 1) << c.name << r.err;
    EXPECT_EQ(r.out, "f.qms:2: Cannot open font " + std::string(c.name) + " with size " + std::to_string(c.size) + "!\n");
  }
}

// A colour bitmap font keeps its own pixels (its letter A has the palette colours 0 to 3 in its
// four columns; colour 0 is see-through), and still gets the synthetic underline in the text
// colour, the italic slant of one pixel per two rows, and the fade of a transparent text colour.
TEST(E2eText, ColourFontsUnderlineSlantAndFade) {
  PlayerDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 " QM_SOURCE_DIR "/tests/text/make_font_fixtures.py " + d / "fx").c_str()), 0);
  std::vector<ScriptLine> lines = {
      {false, "AddFontPath", {d / "fx"}},
      {false, "SetFont", {"color", 7}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {0.0, 0.0, 40, 40, double(0x808080)}},
      {false, "TextOut", {10, 0.0, "[u]A"}},
      {false, "SetFontStyle", {4}},
      {false, "TextOut", {10, 10, "A"}},
      {false, "SetFontStyle", {1}},
      {false, "TextOut", {10, 20, "[color=$80FFFFFF]A"}},
  };
  const uint32_t grey = 0x808080;
  // Baseline 5 of 7 rows: the bar lies on row 6; italic moves row 0 right by 2 and row 6 left
  // by 1. Opacity 127 blends each channel as 128 + (((c - 128) * 127) >> 8).
  struct Pixel {
    int x, y;
    uint32_t colour;
  } pixels[] = {
      {10, 0, grey}, {11, 0, 0xFF0000}, {12, 0, 0x00FF00}, {13, 0, 0x0000FF},  // the glyph as it is
      {10, 6, 0xFFFFFF}, {11, 6, 0xFFFFFF}, {13, 6, 0xFFFFFF}, {14, 6, grey},  // the bar over it
      {12, 10, grey}, {13, 10, 0xFF0000}, {10, 16, 0xFF0000}, {12, 16, 0x0000FF}, {13, 16, grey},
      {10, 20, grey}, {11, 20, 0xBF4040}, {13, 20, 0x4040BF},
  };
  std::string expected;
  for (const Pixel &p : pixels) {
    lines.push_back({true, "ReadPixel", {double(p.x), double(p.y)}});
    expected += std::to_string(p.colour) + "\n";
  }
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, expected);
}

// Fonts declared by the applet are opened before the script runs, as OpenFont would open them:
// the built-in bitmap font and a built-in TrueType face through its alias and engine 4.
TEST(E2eText, DeclaredFontsOpenAtStartUp) {
  PlayerDir d;
  auto font = [](uint32_t id, const char *name, uint32_t size, uint32_t engine) {
    qmtools::AppletDecl f;
    f.type = 9;  // a font
    f.id = id;
    f.name = name;
    f.line = 1;
    f.param1 = size;
    f.param2 = engine;
    return f;
  };
  const std::string script = ScriptOf({
      {false, "UseFont", {2}},
      {true, "TextHeight", {""}},
      {true, "GetAttribute", {43, 2, 32}},
      {false, "UseFont", {1}},
      {true, "TextWidth", {"abc"}},
      {true, "GetAttribute", {43, 1, 32}},
  });
  qmtools::AppletBuilder a;
  a.Version(5, 2).Includes({{1, 100, 0, "f.qms"}})
      .Declarations({font(1, "topaz", 8, 0), font(2, ":::default_sans", 20, 4)})
      .Bytecode(ChunkOf(script));
  qmtools::WriteBytes(d / "t.qma", a.Bytes());
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "20\nBitstream Vera Sans\n24\ntopaz\n");
}

// SetFont(name, 10, {engine = 4}) and then the face name and the line height. A name FreeType
// cannot open is tried again on engine 0, whose error is reported; a file path and a name of
// the system font list open on FreeType (the face name is the family, plus a style that is not
// a regular one); built-in names need no particular capitals.
TEST(E2eText, FontsOnTheTrueTypeEngine) {
  PlayerDir d;
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"nosuch", "f.qms:1: Cannot open font nosuch with size 10!\n"},
      {"/nonexistent/x.ttf", "f.qms:1: Cannot open font /nonexistent/x.ttf with size 10!\n"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans 10\n"},
      {"DejaVu Sans", "DejaVu Sans 10\n"},
      {"DejaVu Sans Bold", "DejaVu Sans Bold 10\n"},
      {"bitstream vera SERIF", "Bitstream Vera Serif 10\n"},
  };
  for (const Case &c : cases) {
    qmtools::WriteBytes(d / "t.qma", AppletOf(R"(
.func source="f.qms" maxstack=16
  .k "setfont" ")" + c.name + R"(" 10 "engine" 4 "debugprint" "getattribute" 21 0 32 "textheight" ""
      GETGLOBAL 0 k0 @1
      LOADK     1 k1
      LOADK     2 k2
      NEWTABLE  3 0 1
      SETTABLE  3 k3 k4
      CALL      0 4 1
      GETGLOBAL 0 k5 @2
      GETGLOBAL 1 k6
      LOADK     2 k7
      LOADK     3 k8
      LOADK     4 k9
      CALL      1 4 2
      GETGLOBAL 2 k10
      LOADK     3 k11
      CALL      2 2 2
      CALL      0 3 1
      RETURN    0 1 @3
.end
)"));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
    EXPECT_EQ(r.out, c.expected) << c.name << r.err;
  }
}

// The system engine (an installed face by its full name, no engine asked for): the longest text
// it measures or draws, malformed UTF-8, and a name no installed face has. Each command's code
// is read back through GetLastError.
TEST(E2eText, SystemEngineLimits) {
  PlayerDir d;
  const std::string longest(16383, 'i'), tooLong(16384, 'i');
  struct Case {
    const char *what;
    int encoding;
    ScriptLine line;
    const char *code;
  } cases[] = {
      {"16,383 characters measured", 0, {false, "TextWidth", {longest}}, "0"},
      {"16,384 characters measured", 0, {false, "TextWidth", {tooLong}}, "1066"},
      {"16,384 characters drawn", 0, {false, "TextOut", {0.0, 0.0, tooLong}}, "1066"},
      {"a cut UTF-8 sequence measured", 1, {false, "TextWidth", {"a\\xc3"}}, "1303"},
      {"a cut UTF-8 sequence drawn", 1, {false, "TextOut", {0.0, 0.0, "a\\xc3"}}, "1303"},
      {"a lone continuation byte", 1, {false, "TextWidth", {"\\xa9"}}, "1303"},
      {"a whole UTF-8 sequence", 1, {false, "TextWidth", {"\\xc3\\xa9"}}, "0"},
      {"Latin-1 needs no decoding", 0, {false, "TextWidth", {"a\\xc3"}}, "0"},
  };
  for (const Case &c : cases) {
    const PlayerResult r = RunLines(d, {{false, "SetFont", {"DejaVu Sans", 20}},
                                        {false, "ExitOnError", {0.0}},
                                        {false, "SetDefaultEncoding", {double(c.encoding)}},
                                        c.line,
                                        {true, "GetLastError", {}}});
    EXPECT_EQ(r.out, std::string(c.code) + "\n") << c.what << r.err;
  }
  const PlayerResult r = RunLines(d, {{false, "SetFont", {"No Such Installed Face", 20}}});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Cannot open font No Such Installed Face with size 20!"), std::string::npos) << r.out;
}

// The shadow lies at the distance in its direction, clockwise from north; the glyph itself
// stays where TextOut put it. (21, 24) is ink of topaz "a" drawn at (20, 20).
TEST(E2eText, ShadowDirections) {
  PlayerDir d;
  const int offsets[8][2] = {{0, -4}, {4, -4}, {4, 0}, {4, 4}, {0, 4}, {-4, 4}, {-4, 0}, {-4, -4}};
  std::vector<ScriptLine> lines;
  std::string expected;
  for (int dir = 0; dir < 8; dir++) {
    lines.push_back({false, "Cls", {}});
    lines.push_back({false, "SetFontStyle", {1}});
    lines.push_back({false, "SetFontStyle", {32, double(0xFF0000), 4, double(dir)}});
    lines.push_back({false, "TextOut", {20, 20, "a"}});
    lines.push_back({true, "ReadPixel", {21, 24}});
    lines.push_back({true, "ReadPixel", {double(21 + offsets[dir][0]), double(24 + offsets[dir][1])}});
    expected += std::to_string(0xFFFFFF) + "\n" + std::to_string(0xFF0000) + "\n";
  }
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, expected);
}

// GetAvailableFonts after AddFontPath lists the folder's ".font" files: the family, whether
// it is a bitmap font and how many distinct sizes its contents file lists (plain.font lists
// 8, 11 and 8; outline.font is a contents file without sizes).
TEST(E2eText, AvailableFontsIncludeTheFontPath) {
  PlayerDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 " QM_SOURCE_DIR "/tests/text/make_font_fixtures.py " + d / "fx").c_str()), 0);
  // t = GetAvailableFonts(); for i = 0, ListItems(t) - 1: when t[i].family is "plain",
  // "outline" or "prop", DebugPrint(t[i].name, t[i].bitmap, ListItems(t[i].sizes)).
  qmtools::WriteBytes(d / "t.qma", AppletOf(R"(
.func source="f.qms" maxstack=16
  .k "addfontpath" ")" + d / "fx" + R"(" "getavailablefonts" "debugprint" "family" "plain" "bitmap" "sizes" 0 1 2 "name" "listitems" "outline" "prop"
      GETGLOBAL 0 k0 @1
      LOADK     1 k1
      CALL      0 2 1
      GETGLOBAL 0 k2 @2
      CALL      0 1 2
      GETGLOBAL 1 k12
      MOVE      2 0
      CALL      1 2 2
      LOADK     11 k8
      SUB       1 1 k9
      JMP       test
body: GETTABLE  2 0 11 @3
      GETTABLE  3 2 k4
      EQ        0 3 k5
      JMP       n2
      JMP       show
n2:   EQ        0 3 k13
      JMP       n3
      JMP       show
n3:   EQ        0 3 k14
      JMP       next
show: GETGLOBAL 4 k3
      GETTABLE  5 2 k11
      GETTABLE  6 2 k6
      GETTABLE  10 2 k7
      GETGLOBAL 7 k12
      MOVE      8 10
      CALL      7 2 2
      CALL      4 4 1
next: ADD       11 11 k9
test: LE        1 11 1
      JMP       body
      RETURN    0 1 @4
.end
)"));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The folder is listed in the order its entries come.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"outline 0 0", "plain 1 2", "prop 1 1"})) << r.out;
}

// The font folder "Library/Fonts" in the user's home folder is scanned: its face opens by its
// family name and is listed, and so is a contents file of an outline font that holds its
// two identifier bytes alone.
TEST(E2eText, FontsInTheHomeFolderAreFound) {
  PlayerDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 " QM_SOURCE_DIR "/tests/text/make_font_fixtures.py " + d / "fx").c_str()), 0);
  // t = GetAvailableFonts(); for i = 0, ListItems(t) - 1: when t[i].family is "tiny" or
  // "Quenhome", DebugPrint(t[i].name, t[i].bitmap, ListItems(t[i].sizes)). Then
  // SetFont("Quenhome", 20, {engine = #FONTENGINE_INBUILT}) and
  // DebugPrint(GetAttribute(#FONT, 0, #ATTRFONTNAME)).
  qmtools::WriteBytes(d / "t.qma", AppletOf(R"(
.func source="f.qms" maxstack=16
  .k "getavailablefonts" "debugprint" "family" "tiny" "Quenhome" "bitmap" "sizes" 0 1 "name" "listitems" "setfont" 20 "getattribute" 21 32 "engine" 4
      GETGLOBAL 0 k0 @1
      CALL      0 1 2
      GETGLOBAL 1 k10
      MOVE      2 0
      CALL      1 2 2
      LOADK     11 k7
      SUB       1 1 k8
      JMP       test
body: GETTABLE  2 0 11 @2
      GETTABLE  3 2 k2
      EQ        0 3 k3
      JMP       n2
      JMP       show
n2:   EQ        0 3 k4
      JMP       next
show: GETGLOBAL 4 k1
      GETTABLE  5 2 k9
      GETTABLE  6 2 k5
      GETTABLE  10 2 k6
      GETGLOBAL 7 k10
      MOVE      8 10
      CALL      7 2 2
      CALL      4 4 1
next: ADD       11 11 k8
test: LE        1 11 1
      JMP       body
      GETGLOBAL 0 k11 @3
      LOADK     1 k4
      LOADK     2 k12
      NEWTABLE  3 0 0
      SETTABLE  3 k16 k17
      CALL      0 4 1
      GETGLOBAL 0 k1 @4
      GETGLOBAL 1 k13
      LOADK     2 k14
      LOADK     3 k7
      LOADK     4 k15
      CALL      1 4 0
      CALL      0 0 1
      RETURN    0 1 @5
.end
)"));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"}, {"HOME=" + d / "fx/home"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines[0], "Quenhome Regular 0 0");
  EXPECT_EQ(lines[1], "tiny 0 0");
  EXPECT_NE(lines[2].find("Quenhome"), std::string::npos) << lines[2];
}

// A TrueType file linked into the applet opens on the system engine from its window, named by
// the file's own full name (as fc-query reads it), not by the name it was linked under.
TEST(E2eText, LinkedFontTakesItsOwnFullName) {
  PlayerDir d;
  const std::string file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (access(file.c_str(), R_OK) != 0) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  FILE *p = popen(("fc-query -f '%{fullname[0]}' " + file).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char name[256] = {};
  ASSERT_NE(fgets(name, sizeof name, p), nullptr);
  pclose(p);
  qmtools::AppletBuilder b;
  b.Version(5, 2).Includes({{1, 100, 0, "f.qms"}});
  b.LinkedFiles({{"inside.ttf", ReadWholeFile(file)}});
  b.Bytecode(ChunkOf(ScriptOf({{false, "SetFont", {"inside.ttf", 20}},
                               {true, "GetAttribute", {21, 0.0, 32}},
                               {true, "GetAttribute", {21, 0.0, 33}}})));
  qmtools::WriteBytes(d / "t.qma", b.Bytes());
  const PlayerResult r = d.Run({"-QUIET", d / "t.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, std::string(name) + "\n20\n");
}

// The TrueType engine sizes a face so that the size asked for is the line height: the pixel size
// comes from the largest ink of the codes 33 to 255 at 100 pixels per em, and each advance (with
// its kerning) is scaled by that size and cut. The figures were worked out with FreeType itself
// by those rules (one-bit glyphs, as plain text measures): ink box of the letters and advance.
// The faces are the built-in ones, one of them linked into the applet (read from the applet's
// own file at an offset), and an installed one opened by its path.
TEST(E2eText, TrueTypeEngineMeasuresByItsSizingRule) {
  const std::string vera = "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf";
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  struct Case {
    const char *what;
    std::string face, linkFrom;
    int size;
    const char *text;
    const char *expected;  // minx maxx miny maxy width height
  } cases[] = {
      {"built-in sans", "Bitstream Vera Sans", "", 20, "Hg", "2 21 -12 3 22 20"},
      {"built-in sans, kerned pairs", "BITSTREAM VERA sans", "", 33, "AVAg", "0 65 -20 6 67 33"},
      {"built-in serif", "Bitstream Vera Serif", "", 17, "Wave", "0 34 -9 0 35 17"},
      {"linked file", "inside.ttf", vera, 20, "Hg", "2 21 -12 3 22 20"},
      {"installed file", dejavu, "", 30, "Hg", "2 31 -18 5 33 30"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.linkFrom.empty() ? c.face : c.linkFrom;
    if (file[0] == '/' && access(file.c_str(), R_OK) != 0) {
      std::printf("skipped %s: %s is not installed\n", c.what, file.c_str());
      continue;
    }
    // SetFont(face, size, {engine = #FONTENGINE_INBUILT}); e = TextExtent(text);
    // DebugPrint(e.minx, e.maxx, e.miny, e.maxy, e.width, e.height)
    const std::string chunk = R"(
.func source="f.qms" maxstack=16
  .k "setfont" ")" + c.face + R"(" )" + std::to_string(c.size) + R"( "engine" 4 "textextent" ")" + c.text + R"(" "debugprint" "minx" "maxx" "miny" "maxy" "width" "height"
      GETGLOBAL 0 k0 @1
      LOADK     1 k1
      LOADK     2 k2
      NEWTABLE  3 0 1
      SETTABLE  3 k3 k4
      CALL      0 4 1
      GETGLOBAL 0 k5 @2
      LOADK     1 k6
      CALL      0 2 2
      GETGLOBAL 1 k7 @3
      GETTABLE  2 0 k8
      GETTABLE  3 0 k9
      GETTABLE  4 0 k10
      GETTABLE  5 0 k11
      GETTABLE  6 0 k12
      GETTABLE  7 0 k13
      CALL      1 7 1
      RETURN    0 1 @4
.end
)";
    qmtools::AppletBuilder b;
    b.Version(5, 2).Includes({{1, 100, 0, "f.qms"}});
    if (!c.linkFrom.empty()) b.LinkedFiles({{c.face, ReadWholeFile(c.linkFrom)}});
    b.Bytecode(ChunkOf(chunk));
    qmtools::WriteBytes(d / "t.qma", b.Bytes());
    const PlayerResult r = d.Run({"-QUIET", d / "t.qma"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string(c.expected) + "\n") << r.err;
  }
}

// On a display that scales its layers the TrueType engine sets the glyphs through a FreeType
// transform of the scale and takes the baseline anew from the scaled test letters, so a text layer
// is drawn at the scaled size from the scaled position. The ink box of a letter H of the built-in
// sans at size 20, written at 10, 60, was worked out with FreeType by those rules: scale 1 at
// 12..19 x 64..75, scale 1.5 at 17..30 x 96..113, scale 2 at 23..40 x 128..151 (display pixels).
// A layer scaled by its style on an unscaled display goes the same way, each axis by itself:
// scalex 2 at 13..30 x 64..75, scaley 2 at 12..19 x 68..91. Each corner of the box is ink and
// the pixel beyond it is not.
TEST(E2eText, TrueTypeEngineSetsScaledTextLayersByItsTransform) {
  struct Case {
    int scaledWidth;  // 0: the display does not scale
    double scaleX, scaleY;  // the layer's style
    int left, top, right, bottom;
  } cases[] = {{0, 1, 1, 12, 64, 19, 75},
               {480, 1, 1, 17, 96, 30, 113},
               {640, 1, 1, 23, 128, 40, 151},
               {0, 2, 1, 13, 64, 30, 75},
               {0, 1, 2, 12, 68, 19, 91}};
  const std::string ink = "0 -1\n", paper = std::to_string(0xFFFFFF) + " -1\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.scaledWidth) + " " + std::to_string(c.scaleX) + " " + std::to_string(c.scaleY));
    std::vector<ScriptLine> lines = {{false, "CreateBGPic", {10, 320, 240, double(0xFFFFFF)}},
                                     {false, "DisplayBGPic", {10}},
                                     {false, "EnableLayers", {}}};
    if (c.scaledWidth)
      lines.push_back({false, "SetDisplayAttributes",
                       {ScriptArg::Table({{"scalemode", 2},
                                          {"scalewidth", double(c.scaledWidth)},
                                          {"scaleheight", double(c.scaledWidth * 3 / 4)}})}});
    lines.push_back({false, "SetFont", {"Bitstream Vera Sans", 20, ScriptArg::Table({{"engine", 4}})}});
    lines.push_back({false, "SetFontColor", {0.0}});
    lines.push_back({false, "TextOut", {10, 60, "H"}});
    if (c.scaleX != 1 || c.scaleY != 1)
      lines.push_back({false, "SetLayerStyle", {1, ScriptArg::Table({{"scalex", c.scaleX}, {"scaley", c.scaleY}})}});
    lines.push_back({false, "SaveSnapshot", {"s.bmp", 1}});
    lines.push_back({false, "LoadBrush", {90, "s.bmp"}});
    std::string want;
    const double l = c.left, t = c.top, r = c.right, b = c.bottom;
    for (const auto &[x, y, isInk] : std::vector<std::tuple<double, double, bool>>{{l, t, true},
                                                                                    {r, b, true},
                                                                                    {l, b, true},
                                                                                    {r, t, true},
                                                                                    {l - 1, t, false},
                                                                                    {l, t - 1, false},
                                                                                    {r + 1, b, false},
                                                                                    {r, b + 1, false}}) {
      lines.push_back({true, "ReadBrushPixel", {90, x, y}});
      want += isInk ? ink : paper;
    }
    PlayerDir d;
    const PlayerResult res = RunLines(d, lines);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, want) << res.err;
  }
}

namespace {

// An applet that calls the lines in turn, then prints for each brush its width and height and
// every word of BrushToRGBArray (0xAARRGGBB, row by row), one per line.
std::vector<uint8_t> BrushDumpApplet(const std::vector<ScriptLine> &lines, const std::vector<int> &brushes) {
  AsmConstants k;
  auto constant = [&](const ScriptArg &a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", a.n);
    return k(a.text ? "\"" + a.s + "\"" : std::string(buf));
  };
  std::string code;
  int at = 1;
  for (const ScriptLine &l : lines) {
    std::string lower;
    for (char c : l.name) lower += char(std::tolower(uint8_t(c)));
    code += "      GETGLOBAL 0" + k("\"" + lower + "\"") + " @" + std::to_string(at++) + "\n";
    for (size_t i = 0; i < l.args.size(); i++) code += "      LOADK " + std::to_string(i + 1) + constant(l.args[i]) + "\n";
    code += "      CALL 0 " + std::to_string(l.args.size() + 1) + " 1\n";
  }
  for (int b : brushes) {
    const std::string id = constant(double(b)), n = std::to_string(b);
    code += "      GETGLOBAL 0" + k("\"brushtorgbarray\"") + " @" + std::to_string(at++) + "\n";
    code += "      LOADK 1" + id + "\n      CALL 0 2 2\n";
    for (int side = 0; side < 2; side++)
      code += "      GETGLOBAL " + std::to_string(1 + side) + k("\"getattribute\"") + "\n      LOADK " +
              std::to_string(2 + side) + constant(3.0) + "\n      LOADK " + std::to_string(3 + side) + id +
              "\n      LOADK " + std::to_string(4 + side) + constant(double(side)) + "\n      CALL " +
              std::to_string(1 + side) + " 4 2\n";
    code += "      GETGLOBAL 3" + k("\"debugprint\"") + "\n      MOVE 4 1\n      MOVE 5 2\n      CALL 3 3 1\n";
    code += "      MUL 3 1 2\n      SUB 3 3" + constant(1.0) + "\n      LOADK 4" + constant(0.0) + "\n      JMP t" + n + "\n";
    code += "b" + n + ":   GETGLOBAL 5" + k("\"debugprint\"") + "\n      GETTABLE 6 0 4\n      CALL 5 2 1\n      ADD 4 4" +
            constant(1.0) + "\n";
    code += "t" + n + ":   LE 1 4 3\n      JMP b" + n + "\n";
  }
  code += "      RETURN 0 1 @" + std::to_string(at) + "\n";
  return AppletOf(".func source=\"f.qms\" maxstack=16\n" + k.Line() + "\n" + code + ".end\n");
}

// A picture read back: its size, colours (0xRRGGBB) and alpha bytes.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;
  std::vector<int> alpha;
};

std::vector<Pixels> ParseBrushDump(const std::string &out) {
  std::vector<Pixels> pictures;
  std::istringstream in(out);
  Pixels p;
  while (in >> p.w >> p.h) {
    p.rgb.assign(size_t(p.w * p.h), 0);
    p.alpha.assign(size_t(p.w * p.h), 0);
    for (size_t i = 0; i < p.rgb.size(); i++) {
      double word = 0;
      in >> word;
      p.rgb[i] = uint32_t(word) & 0xFFFFFF;
      p.alpha[i] = int(uint32_t(word) >> 24);
    }
    pictures.push_back(p);
  }
  return pictures;
}

// Runs the lines and dumps the brushes: their pictures, or none when the script failed or dumped
// another number of them (the failure carries its output).
std::vector<Pixels> DumpBrushes(const std::vector<ScriptLine> &lines, const std::vector<int> &brushes) {
  PlayerDir d;
  qmtools::WriteBytes(d / "t.qma", BrushDumpApplet(lines, brushes));
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<Pixels> got = ParseBrushDump(r.out);
  EXPECT_EQ(got.size(), brushes.size()) << r.out.substr(0, 500);
  return got.size() == brushes.size() ? got : std::vector<Pixels>{};
}

// Where a text picture's glyphs lie, with an edge of e and a shadow in direction dir (-1: none)
// at the distance: the box grows by the edge on every side and by the shadow's displacement on
// its side. (dx, dy) is the displacement, (gx, gy) the glyphs' place.
struct TextBox {
  int dx = 0, dy = 0, gx = 0, gy = 0, w = 0, h = 0;
  TextBox(const Pixels &glyphs, int e, int dir, int distance) {
    static const int kX[8] = {0, 1, 1, 1, 0, -1, -1, -1}, kY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    if (dir >= 0) dx = kX[dir] * distance, dy = kY[dir] * distance;
    gx = e + std::max(0, -dx), gy = e + std::max(0, -dy);
    w = glyphs.w + 2 * e + std::abs(dx), h = glyphs.h + 2 * e + std::abs(dy);
  }
};

// The composition rules of anti-aliased text worked out on a model picture: the colour
// kernels step each channel by ((s - d) * c) >> 8 (arithmetic shift); the alpha kernels
// combine bytes as stated per mode.
struct Model {
  int w, h;
  std::vector<uint32_t> rgb;
  std::vector<int> alpha;
  Model(int w_, int h_) : w(w_), h(h_), rgb(size_t(w_ * h_), 0), alpha(size_t(w_ * h_), 0) {}
  static uint32_t Blend(uint32_t d, uint32_t s, int c) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int dc = int(d >> shift & 0xFF), sc = int(s >> shift & 0xFF);
      out |= uint32_t(dc + (((sc - dc) * c) >> 8)) << shift;
    }
    return out;
  }
  // Calls f(picture index, coverage) for every covered pixel of the coverage placed at (x, y).
  template <class F>
  void Each(const Pixels &cov, int x, int y, F f) {
    for (int v = 0; v < cov.h; v++)
      for (int u = 0; u < cov.w; u++) {
        const int c = cov.alpha[size_t(v * cov.w + u)];
        if (c && x + u >= 0 && x + u < w && y + v >= 0 && y + v < h) f(size_t((y + v) * w + x + u), c);
      }
  }
  // Alone on the picture: the coverage (scaled by the opacity) into the alpha, the colour into
  // every covered pixel.
  void Plain(const Pixels &cov, int x, int y, uint32_t color) {
    const int tt = int(color >> 24);
    Each(cov, x, y, [&](size_t i, int c) {
      alpha[i] = tt ? c * (255 - tt) / 255 : c;
      rgb[i] = color & 0xFFFFFF;
    });
  }
  // Over what is there: the alpha moves toward the level by the coverage, and the colour comes
  // in by the paint's share of the result, level x c against a x (255 - c), to the nearest of
  // 255, halves up (wholly at 255, not at all at 0). Opaque over opaque keeps the alpha at 255;
  // level 0 cuts the alpha and leaves the colour.
  void Over(const Pixels &cov, int x, int y, uint32_t color, int level) {
    Each(cov, x, y, [&](size_t i, int c) {
      const int a = alpha[i], paint = level * c, kept = a * (255 - c);
      const int share = paint + kept ? int(std::floor(255.0 * paint / (paint + kept) + 0.5)) : 0;
      if (share == 255) rgb[i] = color & 0xFFFFFF;
      else if (share) rgb[i] = Blend(rgb[i], color, share);
      alpha[i] = a + (level - a) * c / 255;
    });
  }
  // The coverage stamped at every offset 0..2e from (x, y): the colour painted into every pixel
  // a stamp covers, the stamps summed, divided by 2e + 1 and cut to 255: that plane, which the
  // alpha takes scaled by the opacity.
  Pixels Widen(const Pixels &cov, int x, int y, int e, uint32_t color) {
    Pixels sums{w, h, std::vector<uint32_t>(size_t(w * h), 0), std::vector<int>(size_t(w * h), 0)};
    for (int j = 0; j <= 2 * e; j++)
      for (int i = 0; i <= 2 * e; i++) {
        Each(cov, x + i, y + j, [&](size_t p, int c) {
          rgb[p] = color & 0xFFFFFF;
          sums.alpha[p] += c;
        });
      }
    const int tt = int(color >> 24);
    for (size_t p = 0; p < sums.alpha.size(); p++) {
      sums.alpha[p] = std::min(sums.alpha[p] / (2 * e + 1), 255);
      if (sums.alpha[p]) alpha[p] = tt ? sums.alpha[p] * (255 - tt) / 255 : sums.alpha[p];
    }
    return sums;
  }
};

}  // namespace

// Synthetic styles on the TrueType engine, one-bit: FreeType slants (or emboldens) the glyph
// itself, and the text renderer then leans each row by floor((baseline - 1 - row) / 2) pixels for
// italic, or sets every ink pixel once more one column to the right for bold. The letter H of the
// built-in sans at size 20 (baseline 16), written at 0, 0 on a white display, was worked out with
// FreeType by those rules; the display is read back pixel by pixel.
TEST(E2eText, TrueTypeSyntheticItalicAndBoldFollowTheirRules) {
  struct Case {
    const char *what;
    double style;
    std::vector<std::string> rows;  // 24 x 20, '#' black
  } cases[] = {
      {"italic",
       4,
       {
           "........................",
           "........................",
           "........................",
           "........................",
           ".........##.....##......",
           ".........#......##......",
           "........#......#........",
           ".......##......#........",
           "......##.....##.........",
           "......#########.........",
           ".....#......##..........",
           ".....#......#...........",
           "...##......#............",
           "...##.....##............",
           "..#......##.............",
           "..#......##.............",
           "........................",
           "........................",
           "........................",
           "........................",
       }},
      {"bold",
       2,
       {
           "........................",
           "........................",
           "........................",
           "..###....###............",
           "..###....###............",
           "..###....###............",
           "..###....###............",
           "..###....###............",
           "..##########............",
           "..##########............",
           "..###....###............",
           "..###....###............",
           "..###....###............",
           "..###....###............",
           "..###....###............",
           "..###....###............",
           "........................",
           "........................",
           "........................",
           "........................",
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {10, 320, 240, double(0xFFFFFF)}},
        {false, "DisplayBGPic", {10}},
        {false, "SetFont", {"Bitstream Vera Sans", 20, ScriptArg::Table({{"engine", 4}})}},
        {false, "SetFontColor", {0.0}},
        {false, "SetFontStyle", {c.style}},
        {false, "TextOut", {0.0, 0.0, "H"}},
    };
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 24; x++) lines.push_back({true, "ReadPixel", {double(x), double(y)}});
    PlayerDir d;
    const PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::string> seen(20);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 24; x++) {
        double colour = -1;
        in >> colour;
        seen[size_t(y)] += colour == 0 ? '#' : '.';
      }
    EXPECT_EQ(seen, c.rows);
  }
}

// Anti-aliased text with an edge, a shadow or both, in opaque and transparent colours, read
// back pixel by pixel from a brush made of the text object and checked against the model. The
// glyph coverage is the alpha of the same text drawn alone in an opaque colour.
TEST(E2eText, AntiAliasedTextOverItsEdgeAndShadow) {
  const uint32_t kText = 0x80C040, kEdge = 0xFF2010, kShadow = 0x2040FF;
  struct Case {
    const char *name;
    uint32_t color;
    int edge;  // size, 0: none
    uint32_t edgeColor;
    int shadowDir;  // -1: none
    int shadowDistance;
    uint32_t shadowColor;
  } cases[] = {
      {"edge", kText, 1, kEdge, -1, 0, 0},
      {"edge, transparent text", 0x80000000 | kText, 3, kEdge, -1, 0, 0},
      {"transparent edge", kText, 2, 0x40000000 | kEdge, -1, 0, 0},
      {"wholly transparent text over an edge", 0xFF000000 | kText, 1, kEdge, -1, 0, 0},
      {"text over a wholly transparent edge", kText, 1, 0xFF000000 | kEdge, -1, 0, 0},
      {"shadow", kText, 0, 0, 3, 3, kShadow},
      {"shadow, transparent text", 0x80000000 | kText, 0, 0, 3, 3, kShadow},
      {"transparent shadow, west", kText, 0, 0, 6, 2, 0x60000000 | kShadow},
      {"edged transparent shadow", kText, 1, kEdge, 3, 2, 0x60000000 | kShadow},
      {"edged shadow north-west, transparent text and edge", 0x80000000 | kText, 2, 0x30000000 | kEdge, 7, 3,
       kShadow},
      {"transparent text alone", 0xC0000000 | kText, 0, 0, -1, 0, 0},
  };
  std::vector<ScriptLine> lines = {{false, "SetFont", {":::default_sans", 16}},
                                   {false, "SetFontStyle", {16}},
                                   {false, "SetFontColor", {double(kText)}},
                                   {false, "CreateTextObject", {1, "o.g"}},
                                   {false, "ConvertToBrush", {8, 1, 100}}};
  std::vector<int> brushes = {100};
  int id = 2;
  for (const Case &c : cases) {
    lines.push_back({false, "SetFontStyle", {1}});
    lines.push_back({false, "SetFontStyle", {16}});
    lines.push_back({false, "SetFontColor", {double(c.color)}});
    if (c.edge) lines.push_back({false, "SetFontStyle", {64, double(c.edgeColor), double(c.edge)}});
    if (c.shadowDir >= 0)
      lines.push_back(
          {false, "SetFontStyle", {32, double(c.shadowColor), double(c.shadowDistance), double(c.shadowDir)}});
    lines.push_back({false, "CreateTextObject", {double(id), "o.g"}});
    lines.push_back({false, "ConvertToBrush", {8, double(id), double(100 + id)}});
    brushes.push_back(100 + id++);
  }
  const std::vector<Pixels> got = DumpBrushes(lines, brushes);
  ASSERT_FALSE(got.empty());
  const Pixels &glyphs = got[0];
  int shaded = 0;
  for (int a : glyphs.alpha) shaded += a > 0 && a < 255;
  ASSERT_GT(shaded, 20) << "the plain text should be anti-aliased";
  for (size_t n = 0; n < std::size(cases); n++) {
    const Case &c = cases[n];
    const Pixels &p = got[n + 1];
    const int e = c.edge;
    const TextBox box(glyphs, e, c.shadowDir, c.shadowDistance);
    ASSERT_EQ(p.w, box.w) << c.name;
    ASSERT_EQ(p.h, box.h) << c.name;
    const int dx = box.dx, dy = box.dy, gx = box.gx, gy = box.gy;
    Model m(p.w, p.h);
    Pixels sums;
    if (c.shadowDir >= 0 && e) sums = m.Widen(glyphs, gx + dx - e, gy + dy - e, e, c.shadowColor);
    else if (c.shadowDir >= 0) m.Plain(glyphs, gx + dx, gy + dy, c.shadowColor);
    if (e && c.shadowDir >= 0) m.Over(sums, -dx, -dy, c.edgeColor, 255 - int(c.edgeColor >> 24));
    else if (e) m.Widen(glyphs, gx - e, gy - e, e, c.edgeColor);
    const int tt = int(c.color >> 24);
    if (!e && c.shadowDir < 0) m.Plain(glyphs, gx, gy, c.color);
    else m.Over(glyphs, gx, gy, c.color, 255 - tt);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
        const size_t i = size_t(y * p.w + x);
        // Where the alpha is 0 the colour does not show.
        const bool same = p.alpha[i] == m.alpha[i] && (m.alpha[i] == 0 || p.rgb[i] == m.rgb[i]);
        if (same) continue;
        if (!wrong++) {
          char buf[160];
          std::snprintf(buf, sizeof buf, "first at (%d, %d): %06x alpha %d, expected %06x alpha %d", x, y, p.rgb[i],
                        p.alpha[i], m.rgb[i], m.alpha[i]);
          first = buf;
        }
      }
    EXPECT_EQ(wrong, 0) << c.name << ": " << wrong << " of " << p.w * p.h << " pixels differ, " << first;
  }
}

// An edge is averaged over its stamps, so under thin strokes and small punctuation it stays faint;
// opaque letters over it still come out at least as opaque as they are alone (an edge left at its
// own alpha under them made a 9 pixel dash see-through).
TEST(E2eText, OpaqueLettersAreNoFainterOverTheirEdge) {
  const std::string kText = "-.,:;!=|";
  const std::vector<ScriptLine> lines = {{false, "SetFont", {":::default_sans", 9}},
                                         {false, "SetFontStyle", {16}},
                                         {false, "SetFontColor", {double(0xFF8040)}},
                                         {false, "CreateTextObject", {1, kText}},
                                         {false, "ConvertToBrush", {8, 1, 101}},
                                         {false, "SetFontStyle", {64, double(0x0000FF), 2}},
                                         {false, "CreateTextObject", {2, kText}},
                                         {false, "ConvertToBrush", {8, 2, 102}}};
  const std::vector<Pixels> got = DumpBrushes(lines, {101, 102});
  ASSERT_FALSE(got.empty());
  const Pixels &alone = got[0], &edged = got[1];
  ASSERT_EQ(edged.w, alone.w + 4);
  ASSERT_EQ(edged.h, alone.h + 4);
  int covered = 0, fainter = 0;
  std::string first;
  for (int y = 0; y < alone.h; y++)
    for (int x = 0; x < alone.w; x++) {
      const int c = alone.alpha[size_t(y * alone.w + x)], a = edged.alpha[size_t((y + 2) * edged.w + x + 2)];
      if (!c) continue;
      covered++;
      if (a < c && !fainter++)
        first = "first at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a) +
                ", the letters alone " + std::to_string(c);
    }
  EXPECT_GT(covered, 25);
  EXPECT_EQ(fainter, 0) << fainter << " pixels fainter, " << first;
}

// Text drawn without anti-aliasing makes a mask picture: its shadow, its edge and its glyphs are
// stamped in that order, each in its colour, and each keeps the mask bits of what came before
// (the edge between a letter's stems stays). Read back from a brush made of the text object and
// checked pixel by pixel against the stamps of the plain text's glyph mask.
TEST(E2eText, HardTextOverItsEdgeAndShadowKeepsThem) {
  const uint32_t kText = 0xFF8040, kEdge = 0x0000FF, kShadow = 0x20C020;
  struct Case {
    const char *name;
    int edge;       // size, 0: none
    int shadowDir;  // -1: none
    int shadowDistance;
  } cases[] = {
      {"edge", 2, -1, 0},
      {"shadow", 0, 3, 3},
      {"edge and shadow", 1, 7, 2},
  };
  std::vector<ScriptLine> lines = {{false, "SetFont", {":::default_sans", 24}},
                                   {false, "SetFontColor", {double(kText)}},
                                   {false, "CreateTextObject", {1, "Hg"}},
                                   {false, "ConvertToBrush", {8, 1, 100}}};
  std::vector<int> brushes = {100};
  int id = 2;
  for (const Case &c : cases) {
    lines.push_back({false, "SetFontStyle", {1}});
    if (c.edge) lines.push_back({false, "SetFontStyle", {64, double(kEdge), double(c.edge)}});
    if (c.shadowDir >= 0)
      lines.push_back({false, "SetFontStyle", {32, double(kShadow), double(c.shadowDistance), double(c.shadowDir)}});
    lines.push_back({false, "CreateTextObject", {double(id), "Hg"}});
    lines.push_back({false, "ConvertToBrush", {8, double(id), double(100 + id)}});
    brushes.push_back(100 + id++);
  }
  const std::vector<Pixels> got = DumpBrushes(lines, brushes);
  ASSERT_FALSE(got.empty());
  const Pixels &glyphs = got[0];
  int set = 0;
  for (size_t i = 0; i < glyphs.alpha.size(); i++) {
    ASSERT_TRUE(glyphs.alpha[i] == 0 || glyphs.alpha[i] == 255) << "a mask picture, at " << i;
    set += glyphs.alpha[i] == 255;
  }
  ASSERT_GT(set, 50);
  for (size_t n = 0; n < std::size(cases); n++) {
    const Case &c = cases[n];
    const Pixels &p = got[n + 1];
    const int e = c.edge;
    const TextBox box(glyphs, e, c.shadowDir, c.shadowDistance);
    ASSERT_EQ(p.w, box.w) << c.name;
    ASSERT_EQ(p.h, box.h) << c.name;
    const int dx = box.dx, dy = box.dy, gx = box.gx, gy = box.gy;
    // 0: nothing; else the colour last stamped.
    std::vector<uint32_t> want(size_t(p.w * p.h), 0);
    auto stamp = [&](int x, int y, int grow, uint32_t color) {
      for (int j = 0; j <= 2 * grow; j++)
        for (int i = 0; i <= 2 * grow; i++)
          for (int v = 0; v < glyphs.h; v++)
            for (int u = 0; u < glyphs.w; u++)
              if (glyphs.alpha[size_t(v * glyphs.w + u)]) want[size_t((y + j + v) * p.w + x + i + u)] = color | 1u << 24;
    };
    if (c.shadowDir >= 0) stamp(gx + dx - e, gy + dy - e, e, kShadow);
    if (e) stamp(gx - e, gy - e, e, kEdge);
    stamp(gx, gy, 0, kText);
    int wrong = 0;
    std::string first;
    for (size_t i = 0; i < want.size(); i++) {
      const bool on = want[i] != 0;
      if ((p.alpha[i] == 255) == on && (!on || p.rgb[i] == (want[i] & 0xFFFFFF))) continue;
      if (!wrong++)
        first = "first at (" + std::to_string(i % p.w) + ", " + std::to_string(i / p.w) + "): alpha " +
                std::to_string(p.alpha[i]) + (on ? ", expected a set bit" : ", expected a clear bit");
    }
    EXPECT_EQ(wrong, 0) << c.name << ": " << wrong << " of " << p.w * p.h << " pixels differ, " << first;
  }
}

namespace {

// A snapshot of the window as the peer decodes it: colours 0xRRGGBB, black outside.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? rgb[size_t(y * w + x)] : 0; }
};

Shot ReadShot(const PlayerDir &d, const std::string &name) {
  PeerPicture p;
  Shot s;
  if (!PeerDecode(d / (name + ".bmp"), d / (name + ".ref"), &p)) return s;
  s.w = p.width, s.h = p.height;
  for (size_t i = 0; i < size_t(s.w) * size_t(s.h); i++) {
    const auto *b = reinterpret_cast<const uint8_t *>(p.rgba.data()) + 4 * i;
    s.rgb.push_back(uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]);
  }
  return s;
}

// The box (edges included) of the pixels for which the test holds; left > right when none.
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  template <class F>
  Box(const Shot &s, F f) {
    for (int y = 0; y < s.h; y++)
      for (int x = 0; x < s.w; x++)
        if (f(s.At(x, y))) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                           bottom = std::max(bottom, y);
  }
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

std::string Describe(const Box &b) {
  return std::to_string(b.left) + ".." + std::to_string(b.right) + " x " + std::to_string(b.top) + ".." +
         std::to_string(b.bottom);
}

// Pixel checks of an enlarged picture against the picture before, the model being the
// picture enlarged by the whole factor f about (ax, ay): a pixel whose neighbours within 1 are
// all glyph lies in glyph after, over all f x f pixels it became; one with nothing but black
// within r stays black. Counts what was looked at and what differed.
struct Enlarged {
  int inside = 0, outside = 0, wrong = 0;
  std::string first;
  Enlarged(const Shot &before, const Shot &after, int f, int ax, int ay, uint32_t glyph, int r) {
    auto all = [&](int x, int y, int reach, auto test) {
      for (int v = -reach; v <= reach; v++)
        for (int u = -reach; u <= reach; u++)
          if (!test(before.At(x + u, y + v))) return false;
      return true;
    };
    for (int y = 1; y + 1 < before.h; y++)
      for (int x = 1; x + 1 < before.w; x++) {
        const bool in = all(x, y, 1, [&](uint32_t c) { return c == glyph; });
        const bool out = !in && all(x, y, r, [](uint32_t c) { return c == 0; });
        if (!in && !out) continue;
        (in ? inside : outside)++;
        for (int j = 0; j < f; j++)
          for (int i = 0; i < f; i++) {
            const int X = ax + f * (x - ax) + i, Y = ay + f * (y - ay) + j;
            if (X >= after.w || Y >= after.h || ((after.At(X, Y) == glyph) == in && (in || after.At(X, Y) == 0)))
              continue;
            if (!wrong++)
              first = "(" + std::to_string(X) + ", " + std::to_string(Y) + ") from (" + std::to_string(x) + ", " +
                      std::to_string(y) + ") is " + std::to_string(after.At(X, Y)) + (in ? ", expected glyph" : ", expected black");
          }
      }
  }
};

}  // namespace

// A text layer scaled by SetLayerStyle is set again at the scaled font size (scalable fonts),
// then only placed: its letters grow with their advances. Each case is drawn at (10, 100) on a
// 320 x 240 display in white, read back from the window before and after the scale: the
// glyphs (white pixels) must cover the box of the glyphs before, scaled about the layer's
// corner, and be as tall as the same text drawn at the scaled font size with layers off (the
// capital of the system engine's DejaVu Sans Bold is as tall as the size); at a whole factor,
// the pixels deep inside the letters and far from them must be where the enlarged picture has
// them. An edge and a shadow become the layer's border and shadow and keep their size. A
// bitmap font cannot be set at another size: its picture is enlarged, pixel for pixel. TextOut
// scaled by its own tags with layers off is set at the scaled size the same way.
TEST(E2eText, ScaledTextLayersAreSetAtTheScaledSize) {
  PlayerDir d;
  const std::string kBold = "DejaVu Sans Bold";
  const ScriptArg kDouble = ScriptArg::Table({{"scalex", 2}, {"scaley", 2}});
  struct Case {
    const char *name;
    std::string font;
    std::vector<ScriptLine> style;
    bool object;
    ScriptArg scale;
    double factor;
    bool plain;  // no edge or shadow: the same text at the scaled size is the reference
    int engine = 0;
    bool reference = true;
    bool layers = true;  // else TextOut's own tags scale the block, with layers off
  } cases[] = {
      {"plain", kBold, {}, false, kDouble, 2, true},
      {"plain at 1.5", kBold, {}, false, ScriptArg::Table({{"scalex", 1.5}, {"scaley", 1.5}}), 1.5, true},
      {"anti-aliased, by width and height", kBold, {{false, "SetFontStyle", {16}}}, false,
       ScriptArg::Table({{"width", "200%"}, {"height", "200%"}}), 2, true},
      {"edged", kBold, {{false, "SetFontStyle", {64, double(0xFF0000), 2}}}, false, kDouble, 2, false},
      {"shadowed", kBold, {{false, "SetFontStyle", {32, double(0x00FF00), 3, 3}}}, false, kDouble, 2, false},
      {"text object", kBold, {}, true, kDouble, 2, true},
      // Its pixel size is one below the size's share of the em, a pixel that the scale doubles:
      // no reference at the scaled size.
      {"on the TrueType engine", kBold, {}, false, kDouble, 2, true, 4, false},
      {"TextOut's tags, layers off", kBold, {}, false, kDouble, 2, true, 0, true, false},
      {"TextOut's tags at 1.5, anti-aliased, layers off", kBold, {{false, "SetFontStyle", {16}}}, false,
       ScriptArg::Table({{"scalex", 1.5}, {"scaley", 1.5}}), 1.5, true, 0, true, false},
  };
  const uint32_t kWhite = 0xFFFFFF;
  std::vector<ScriptLine> lines = {{false, "ChangeDisplaySize", {320, 240}}, {false, "SetFontColor", {double(kWhite)}}};
  auto draw = [&](const Case &c, double size, const ScriptArg *tags = nullptr) {
    lines.push_back({false, "SetFont", {c.font, size, ScriptArg::Table({{"engine", double(c.engine)}})}});
    for (const ScriptLine &l : c.style) lines.push_back(l);
    if (c.object) {
      lines.push_back({false, "CreateTextObject", {1, "Tx plain"}});
      lines.push_back({false, "DisplayTextObject", {1, 10, 100}});
    } else if (tags) {
      lines.push_back({false, "TextOut", {10, 100, "Tx plain", *tags}});
    } else {
      lines.push_back({false, "TextOut", {10, 100, "Tx plain"}});
    }
  };
  auto shot = [&](const std::string &name) { lines.push_back({false, "SaveSnapshot", {d / (name + ".bmp"), 1}}); };
  for (size_t n = 0; n < std::size(cases); n++) {
    const Case &c = cases[n];
    if (!c.plain || !c.reference) continue;
    lines.push_back({false, "Cls", {}});
    draw(c, 20 * c.factor);
    shot("ref" + std::to_string(n));
  }
  for (size_t n = 0; n < std::size(cases); n++) {
    if (cases[n].layers) continue;
    lines.push_back({false, "Cls", {}});
    draw(cases[n], 20);
    shot("before" + std::to_string(n));
    lines.push_back({false, "Cls", {}});
    draw(cases[n], 20, &cases[n].scale);
    shot("after" + std::to_string(n));
  }
  lines.push_back({false, "Cls", {}});
  lines.push_back({false, "EnableLayers", {}});
  for (size_t n = 0; n < std::size(cases); n++) {
    if (!cases[n].layers) continue;
    draw(cases[n], 20);
    shot("before" + std::to_string(n));
    lines.push_back({false, "SetLayerStyle", {1, cases[n].scale}});
    shot("after" + std::to_string(n));
    lines.push_back({false, "RemoveLayer", {1}});
  }
  // The built-in topaz 8.
  lines.push_back({false, "SetFont", {":::default_bitmap", 8}});
  lines.push_back({false, "TextOut", {10, 100, "Tx plain"}});
  shot("topaz1");
  lines.push_back({false, "SetLayerStyle", {1, kDouble}});
  shot("topaz2");
  qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  auto white = [&](uint32_t c) { return c == kWhite; };
  for (size_t n = 0; n < std::size(cases); n++) {
    const Case &c = cases[n];
    const std::string i = std::to_string(n);
    const Shot before = ReadShot(d, "before" + i), after = ReadShot(d, "after" + i);
    ASSERT_EQ(before.w, 320) << c.name;
    ASSERT_EQ(after.w, 320) << c.name;
    const Box b(before, white), a(after, white);
    ASSERT_GT(b.Width(), 50) << c.name;
    // Scaled about the corner (10, 100); each advance is the unscaled one scaled and cut to
    // whole pixels, so the line may come out a little shorter.
    const double f = c.factor;
    const int slack = f == 2 ? 2 : 5;
    EXPECT_NEAR(a.left, 10 + f * (b.left - 10), 2) << c.name << ": " << Describe(a) << " from " << Describe(b);
    EXPECT_NEAR(a.right, 10 + f * (b.right + 1 - 10) - 1, slack) << c.name << ": " << Describe(a) << " from " << Describe(b);
    EXPECT_NEAR(a.top, 100 + f * (b.top - 100), 2) << c.name << ": " << Describe(a) << " from " << Describe(b);
    EXPECT_NEAR(a.bottom, 100 + f * (b.bottom + 1 - 100) - 1, 2) << c.name << ": " << Describe(a) << " from " << Describe(b);
    if (c.plain && c.reference) {
      const Shot ref = ReadShot(d, "ref" + i);
      const Box want(ref, [](uint32_t v) { return v != 0; });
      // The engines size a font by its capital or its line height, in whole pixels.
      EXPECT_NEAR(a.Height(), want.Height(), std::max(1.0, want.Height() * 0.05)) << c.name << ": " << Describe(a) << ", drawn at the size " << Describe(want);
      EXPECT_NEAR(a.top, want.top, 1) << c.name << ": " << Describe(a) << ", drawn at the size " << Describe(want);
    }
    if (f == 2) {
      const Enlarged e(before, after, 2, 10, 100, kWhite, 3);
      EXPECT_GT(e.inside, 40) << c.name;
      EXPECT_GT(e.outside, 1000) << c.name;
      EXPECT_EQ(e.wrong, 0) << c.name << ": " << e.wrong << " pixels differ, first " << e.first;
      // Set at the size rather than its pixels doubled: glyph edges fall inside the 2 x 2
      // squares the unscaled pixels became.
      int split = 0;
      for (int y = a.top; y < a.bottom; y++)
        for (int x = a.left; x < a.right; x++)
          if ((x - 10) % 2 == 0 && (y - 100) % 2 == 0)
            split += !(after.At(x, y) == after.At(x + 1, y) && after.At(x, y) == after.At(x, y + 1) &&
                       after.At(x, y) == after.At(x + 1, y + 1));
      EXPECT_GT(split, 20) << c.name;
    }
    if (!c.plain) {
      // The border and the shadow stand beside the scaled letters at their own size.
      auto any = [](uint32_t v) { return v != 0; };
      const Box was(before, any), is(after, any);
      EXPECT_EQ(a.left - is.left, b.left - was.left) << c.name;
      EXPECT_EQ(is.bottom - a.bottom, was.bottom - b.bottom) << c.name;
      EXPECT_EQ(is.right - a.right, was.right - b.right) << c.name;
      EXPECT_GT(was.bottom - b.bottom, 1) << c.name;
    }
  }
  const Shot t1 = ReadShot(d, "topaz1"), t2 = ReadShot(d, "topaz2");
  ASSERT_EQ(t2.w, 320);
  const Box tb(t1, white);
  ASSERT_EQ(tb.Height(), 7);  // the glyphs of "Tx plain" in topaz
  int wrong = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 320; x++)
      wrong += t2.At(x, y) != (x < 10 || y < 100 ? 0u : t1.At(10 + (x - 10) / 2, 100 + (y - 100) / 2));
  EXPECT_EQ(wrong, 0) << "topaz enlarged pixel for pixel";
}

// On a display that scales its layers (scale mode LAYER, a 320 x 240 picture in a 640 x 480
// window) a text layer is set at the window's size: its glyphs are those of the picture before
// the display scaled, enlarged twice about the window's corner, and as tall as the same text
// drawn at twice the font size.
TEST(E2eText, TextLayersOnADisplayThatScalesLayersAreSetAtItsSize) {
  PlayerDir d;
  const uint32_t kWhite = 0xFFFFFF;
  std::vector<ScriptLine> lines = {
      {false, "ChangeDisplaySize", {320, 240}},
      {false, "SetFontColor", {double(kWhite)}},
      {false, "SetFont", {"DejaVu Sans Bold", 40}},
      {false, "TextOut", {10, 10, "Tx plain"}},
      {false, "SaveSnapshot", {d / "ref.bmp", 1}},
      {false, "Cls", {}},
      {false, "EnableLayers", {}},
      {false, "SetFont", {"DejaVu Sans Bold", 20}},
      {false, "TextOut", {10, 100, "Tx plain"}},
      {false, "SetFontStyle", {16}},
      {false, "TextOut", {10, 150, "Tx plain"}},
      {false, "SaveSnapshot", {d / "before.bmp", 1}},
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 640}, {"scaleheight", 480}})}},
      {false, "SaveSnapshot", {d / "after.bmp", 1}},
  };
  qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Shot ref = ReadShot(d, "ref"), before = ReadShot(d, "before"), after = ReadShot(d, "after");
  ASSERT_EQ(before.w, 320);
  ASSERT_EQ(after.w, 640);
  ASSERT_EQ(after.h, 480);
  auto white = [&](uint32_t c) { return c == kWhite; };
  const Box want(ref, white);
  // The plain line, then the anti-aliased one, each in its band of rows.
  for (int band : {0, 1}) {
    Shot b = before, a = after;
    for (int y = 0; y < b.h; y++)
      for (int x = 0; x < b.w; x++)
        if ((y >= 140) != bool(band)) b.rgb[size_t(y * b.w + x)] = 0;
    for (int y = 0; y < a.h; y++)
      for (int x = 0; x < a.w; x++)
        if ((y >= 280) != bool(band)) a.rgb[size_t(y * a.w + x)] = 0;
    const Box bb(b, white), ab(a, white);
    ASSERT_GT(bb.Width(), 50) << band;
    EXPECT_NEAR(ab.Height(), want.Height(), std::max(1.0, want.Height() * 0.05)) << band << ": " << Describe(ab) << ", drawn at the size " << Describe(want);
    EXPECT_NEAR(ab.left, 2 * bb.left, 2) << band << ": " << Describe(ab) << " from " << Describe(bb);
    EXPECT_NEAR(ab.right, 2 * bb.right + 1, 2) << band << ": " << Describe(ab) << " from " << Describe(bb);
    const Enlarged e(b, a, 2, 0, 0, kWhite, 3);
    EXPECT_GT(e.inside, 40) << band;
    EXPECT_EQ(e.wrong, 0) << band << ": " << e.wrong << " pixels differ, first " << e.first;
  }
}

// TextOut's own "width" and "height" tags size the block as its scale tags do, from the size the
// block has unscaled (the size its layer keeps): with layers on and off, {width = w, height = h}
// shows exactly what {scalex = w / w0, scaley = h / h0} shows, and a side not given keeps its
// size. As a layer its style reads the asked size back, and it shows what SetLayerStyle with
// the same keys makes of a plain TextOut layer. The glyphs grow with the factor (scalable font).
TEST(E2eText, TextOutTakesItsWidthAndHeightTags) {
  PlayerDir d;
  const uint32_t kWhite = 0xFFFFFF;
  const std::vector<ScriptLine> start = {{false, "ChangeDisplaySize", {320, 240}},
                                         {false, "SetFontColor", {double(kWhite)}},
                                         {false, "SetFont", {"DejaVu Sans Bold", 20}}};
  // The block's own size, as its layer holds it.
  std::vector<ScriptLine> probe = start;
  probe.push_back({false, "EnableLayers", {}});
  probe.push_back({false, "TextOut", {10, 100, "Tx plain"}});
  probe.push_back({true, "GetAttribute", {22, 1, 0.0}});
  probe.push_back({true, "GetAttribute", {22, 1, 1}});
  const PlayerResult p = RunLines(d, probe);
  int w0 = 0, h0 = 0;
  ASSERT_EQ(std::sscanf(p.out.c_str(), "%d\n%d", &w0, &h0), 2) << p.out << p.err;
  ASSERT_GT(w0, 50);
  ASSERT_GT(h0, 10);
  struct Case {
    const char *name;
    int width, height;  // 0: not given
  } cases[] = {{"doubled", 2 * w0, 2 * h0}, {"wider", w0 + 31, 0}, {"taller", 0, h0 * 3 / 2}};
  auto sized = [&](const Case &c) {
    std::vector<std::pair<std::string, ScriptArg>> f;
    if (c.width) f.push_back({"width", double(c.width)});
    if (c.height) f.push_back({"height", double(c.height)});
    return ScriptArg::Table(f);
  };
  auto scaled = [&](const Case &c) {
    return ScriptArg::Table({{"scalex", c.width ? double(c.width) / w0 : 1.0},
                             {"scaley", c.height ? double(c.height) / h0 : 1.0}});
  };
  std::vector<ScriptLine> lines = start;
  auto shot = [&](const std::string &name) { lines.push_back({false, "SaveSnapshot", {d / (name + ".bmp"), 1}}); };
  lines.push_back({false, "TextOut", {10, 100, "Tx plain"}});
  shot("plain");
  for (size_t n = 0; n < std::size(cases); n++) {
    const std::string i = std::to_string(n);
    lines.push_back({false, "Cls", {}});
    lines.push_back({false, "TextOut", {10, 100, "Tx plain", sized(cases[n])}});
    shot("off-sized" + i);
    lines.push_back({false, "Cls", {}});
    lines.push_back({false, "TextOut", {10, 100, "Tx plain", scaled(cases[n])}});
    shot("off-scaled" + i);
  }
  lines.push_back({false, "Cls", {}});
  lines.push_back({false, "EnableLayers", {}});
  for (size_t n = 0; n < std::size(cases); n++) {
    const std::string i = std::to_string(n);
    lines.push_back({false, "TextOut", {10, 100, "Tx plain", sized(cases[n])}});
    shot("on-sized" + i);
    lines.push_back({false, "GetLayerStyle", {1}, "s"});
    lines.push_back({false, "DebugPrint", {ScriptArg::Field("s", "width"), ScriptArg::Field("s", "height")}});
    lines.push_back({false, "RemoveLayer", {1}});
    lines.push_back({false, "TextOut", {10, 100, "Tx plain", scaled(cases[n])}});
    shot("on-scaled" + i);
    lines.push_back({false, "RemoveLayer", {1}});
    lines.push_back({false, "TextOut", {10, 100, "Tx plain"}});
    lines.push_back({false, "SetLayerStyle", {1, sized(cases[n])}});
    shot("on-styled" + i);
    lines.push_back({false, "RemoveLayer", {1}});
  }
  const PlayerResult r = RunLines(d, lines);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string want;
  for (const Case &c : cases) want += std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
  EXPECT_EQ(r.out, want);

  auto white = [&](uint32_t c) { return c == kWhite; };
  const Shot plain = ReadShot(d, "plain");
  ASSERT_EQ(plain.w, 320);
  const Box b(plain, white);
  ASSERT_GT(b.Height(), 10);
  for (size_t n = 0; n < std::size(cases); n++) {
    const Case &c = cases[n];
    const std::string i = std::to_string(n);
    const double fx = c.width ? double(c.width) / w0 : 1.0, fy = c.height ? double(c.height) / h0 : 1.0;
    const Shot offSized = ReadShot(d, "off-sized" + i), offScaled = ReadShot(d, "off-scaled" + i);
    const Shot onSized = ReadShot(d, "on-sized" + i), onScaled = ReadShot(d, "on-scaled" + i),
               onStyled = ReadShot(d, "on-styled" + i);
    for (const Shot *s : {&offSized, &offScaled, &onSized, &onScaled, &onStyled}) ASSERT_EQ(s->w, 320) << c.name;
    EXPECT_EQ(offSized.rgb, offScaled.rgb) << c.name << ", layers off";
    EXPECT_EQ(onSized.rgb, onScaled.rgb) << c.name << ", layers on";
    EXPECT_EQ(onSized.rgb, onStyled.rgb) << c.name << ", layers on, against SetLayerStyle";
    for (const Shot *s : {&offSized, &onSized}) {
      // Scaled about the corner (10, 100), each advance cut to whole pixels.
      const Box a(*s, white);
      EXPECT_NEAR(a.Height(), b.Height() * fy, 2 + 0.05 * b.Height() * fy) << c.name << ": " << Describe(a) << " from " << Describe(b);
      EXPECT_NEAR(a.Width(), b.Width() * fx, 4 + 0.05 * b.Width() * fx) << c.name << ": " << Describe(a) << " from " << Describe(b);
    }
  }
}

// A line of many short runs draws every run as it draws alone: the same styled letters set one
// by one at their pens give the same pixels, also where a slanted, edged or shadowed letter
// reaches into its neighbours and where the line leaves the picture at both sides. Anti-aliased
// letters stand a blank apart (their soft rims would blend twice where they overlap), in styles
// that keep the advance of the monospaced face.
TEST(E2eText, ManyRunsDrawAsTheirLettersAlone) {
  struct Case {
    const char *name;
    std::vector<ScriptLine> font;
    const char *gap;
    std::vector<std::string> letters;
  } cases[] = {
      {"topaz", {}, "",
       {"[b]W[/b]", "I", "[i]W[/i]", "[u]M[/u]", "[edge=$FF0000,2]X[/edge]", "[shadow=$00FF00,3,3]O[/shadow]",
        "[i][b]k[/b][/i]"}},
      {"anti-aliased", {{false, "SetFont", {"DejaVu Sans Mono", 14}}, {false, "SetFontStyle", {16}}}, " ",
       {"[color=$FFFF00]W[/color]", "I", "[u]M[/u]", "[edge=$FF0000,2]X[/edge]", "[shadow=$00FF00,3,3]O[/shadow]",
        "[shadow=$0000FF,2,5][edge=$FF00FF,1]k[/edge][/shadow]"}},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    std::vector<ScriptLine> probe = c.font;
    probe.push_back({true, "TextWidth", {std::string("W") + c.gap}});
    const PlayerResult w = RunLines(d, probe);
    ASSERT_EQ(w.status, 0) << c.name << w.out << w.err;
    const int pen = std::atoi(w.out.c_str());
    ASSERT_GT(pen, 0) << c.name;
    const int count = 63;  // more than the 320 pixels of the display hold
    std::string line;
    for (int i = 0; i < count; i++) line += c.letters[size_t(i) % c.letters.size()] + c.gap;
    std::vector<ScriptLine> lines = {{false, "ChangeDisplaySize", {320, 60}}};
    lines.insert(lines.end(), c.font.begin(), c.font.end());
    lines.push_back({false, "TextOut", {-4, 10, line}});
    lines.push_back({false, "SaveSnapshot", {d / "line.bmp", 1}});
    lines.push_back({false, "Cls", {}});
    for (int i = 0; i < count; i++)
      lines.push_back({false, "TextOut", {double(-4 + pen * i), 10, c.letters[size_t(i) % c.letters.size()]}});
    lines.push_back({false, "SaveSnapshot", {d / "alone.bmp", 1}});
    const PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    const Shot whole = ReadShot(d, "line"), alone = ReadShot(d, "alone");
    ASSERT_EQ(whole.w, 320) << c.name;
    ASSERT_EQ(alone.w, 320) << c.name;
    int differ = 0, inked = 0;
    for (int y = 0; y < whole.h; y++)
      for (int x = 0; x < whole.w; x++) {
        differ += whole.At(x, y) != alone.At(x, y);
        inked += whole.At(x, y) != 0;
      }
    EXPECT_EQ(differ, 0) << c.name;
    EXPECT_GT(inked, 1000) << c.name;  // the line is there
  }
}

// RotateTextObject by whole quarter turns moves the object's pixels one to one, as a turn of
// a bitmap by 90 degrees does: the turned picture's glyph pixels, taken relative to their box,
// are the unturned ones turned about the origin (a positive angle turns counter-clockwise on
// the screen, as the "rotate" tag does), none smeared into their neighbours. The peer decodes
// each snapshot; the model turns the pixel set of the unturned object.
TEST(E2eText, TextObjectsTurnedByQuarterTurnsKeepTheirPixels) {
  PlayerDir d;
  const uint32_t kRed = 0xFF0000;
  struct Case {
    double angle;
    int quarters;  // counter-clockwise quarter turns the angle makes
  } cases[] = {{90, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}, {-180, 2}};
  std::vector<ScriptLine> lines = {{false, "SetFontColor", {double(kRed)}},
                                   {false, "CreateTextObject", {1, "Rb Lq"}},
                                   {false, "DisplayTextObject", {1, 100, 100}},
                                   {false, "SaveSnapshot", {d / "base.bmp", 1}}};
  for (size_t n = 0; n < std::size(cases); n++) {
    lines.push_back({false, "Cls", {}});
    lines.push_back({false, "CreateTextObject", {1, "Rb Lq"}});
    lines.push_back({false, "RotateTextObject", {1, cases[n].angle}});
    lines.push_back({false, "DisplayTextObject", {1, 100, 100}});
    lines.push_back({false, "SaveSnapshot", {d / ("turn" + std::to_string(n) + ".bmp"), 1}});
  }
  const PlayerResult r = RunLines(d, lines);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  using Set = std::vector<std::pair<int, int>>;
  auto normalised = [](Set s) {
    int mx = INT_MAX, my = INT_MAX;
    for (auto [x, y] : s) mx = std::min(mx, x), my = std::min(my, y);
    for (auto &[x, y] : s) x -= mx, y -= my;
    std::sort(s.begin(), s.end());
    return s;
  };
  auto glyphs = [&](const std::string &name) {
    const Shot s = ReadShot(d, name);
    Set set;
    for (int y = 0; y < s.h; y++)
      for (int x = 0; x < s.w; x++)
        if (s.At(x, y) == kRed) set.push_back({x, y});
    return normalised(set);
  };
  const Set base = glyphs("base");
  ASSERT_GT(base.size(), 40u);
  for (size_t n = 0; n < std::size(cases); n++) {
    Set model = base;
    for (int q = 0; q < cases[n].quarters; q++)
      for (auto &[x, y] : model) std::tie(x, y) = std::make_pair(y, -x);
    const Set seen = glyphs("turn" + std::to_string(n));
    EXPECT_EQ(seen.size(), base.size()) << cases[n].angle;
    EXPECT_TRUE(seen == normalised(model)) << "turned by " << cases[n].angle;
  }
}
