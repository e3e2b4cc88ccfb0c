// Videos on a display whose scaling goes off, on a hidden display, and in snapshots. The window
// is read back from a real X server (Xvfb) with xwd.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/display/display/window_dump.h"
#include "tests/media/image/image_test_util.h"
#include "tests/media/videocore/cdxl_fixture.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
// Last: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// A clip of one colour, 20 x 15 (each video is shown at 40 x 30, twice its own size).
void MakeClip(const std::string &file, const char *colour, double seconds) {
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=" + std::string(colour) + ":s=20x15:r=10:d=" +
                         std::to_string(seconds) + " -c:v ffv1 " + file)
                            .c_str()),
            0);
}

// Where a colour lies in the window: its pixel count and the box around them.
struct Area {
  int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool Is(int x, int y, int w, int h) const {
    return count == w * h && left == x && top == y && right == x + w && bottom == y + h;
  }
};

Area AreaOf(const WindowDump &dump, bool (*is)(uint32_t)) {
  Area a;
  for (uint32_t y = 0; y < dump.height; y++)
    for (uint32_t x = 0; x < dump.width; x++) {
      if (!is(dump.At(x, y))) continue;
      a.count++;
      a.left = std::min(a.left, int(x)), a.top = std::min(a.top, int(y));
      a.right = std::max(a.right, int(x) + 1), a.bottom = std::max(a.bottom, int(y) + 1);
    }
  return a;
}

// The clips' colours after the codec's round trip, each channel within a few steps.
bool Near(uint32_t c, uint32_t want) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((c >> shift) & 255) - int((want >> shift) & 255);
    if (d > 8 || d < -8) return false;
  }
  return true;
}
bool IsRed(uint32_t c) { return Near(c, 0xFF0000); }
bool IsGreen(uint32_t c) { return Near(c, 0x00FF00); }
bool IsBlue(uint32_t c) { return Near(c, 0x0000FF); }

// The script of the lines, which first makes DebugPrint the handler of the event (each prints
// its message table): WaitEvent then returns once such an event came.
std::string ScriptPrintingEvents(const std::vector<ScriptLine> &lines, const std::string &event) {
  std::string script = ScriptOf(lines);
  const size_t kLine = script.find("\n  .k") + 1, kEnd = script.find('\n', kLine);
  // The constants' count: quoted texts and the numbers between them.
  int n = 0;
  for (size_t i = kLine + 4; i < kEnd; n++) {
    while (i < kEnd && script[i] == ' ') i++;
    if (i >= kEnd) break;
    i = script[i] == '"' ? script.find('"', i + 1) + 1 : script.find(' ', i);
    if (i == std::string::npos) i = kEnd;
  }
  auto k = [&](int i) { return " k" + std::to_string(n + i); };
  const std::string install = "      GETGLOBAL 0" + k(0) + "\n      NEWTABLE 1 0 0\n      GETGLOBAL 2" + k(2) +
                              "\n      SETTABLE 1" + k(1) + " 2\n      CALL 0 2 1\n";
  script.insert(kEnd + 1, install);
  script.insert(kEnd, " \"installeventhandler\" \"" + event + "\" \"debugprint\"");
  return script;
}

std::string Describe(const Area &a) {
  return std::to_string(a.count) + " pixels in " + std::to_string(a.left) + ", " + std::to_string(a.top) + " - " +
         std::to_string(a.right) + ", " + std::to_string(a.bottom);
}

}  // namespace

// A 200 x 150 display shows three videos at 40 x 30: a red one playing at 20, 15, a green one
// that ends at 120, 15 (started once the display is scaled) and a blue one at 20, 90 that is paused. The display is scaled to
// 400 x 300 and then not scaled any more: every video is back at its own rectangle (the playing
// one kept its doubled one, the ended one's last picture covered the window, the paused one's
// picture was lost), and a box drawn over the paused video leaves its picture.
TEST(E2eVideoWindow, ScalingSwitchedOffPutsVideosBackAtTheirRectangles) {
  XPlayer x;
  PlayerDir d;
  ASSERT_NO_FATAL_FAILURE(MakeClip(d / "red.mkv", "red", 60));
  ASSERT_NO_FATAL_FAILURE(MakeClip(d / "green.mkv", "lime", 0.3));
  ASSERT_NO_FATAL_FAILURE(MakeClip(d / "blue.mkv", "blue", 60));
  std::vector<ScriptLine> lines = {
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"width", 200}, {"height", 150}})}},
      {false, "SetFillStyle", {1}},
  };
  const struct {
    double id;
    const char *file;
    double x, y;
  } videos[] = {{1, "red.mkv", 20, 15}, {2, "green.mkv", 120, 15}, {3, "blue.mkv", 20, 90}};
  for (const auto &v : videos) {
    lines.push_back({false, "OpenVideo", {v.id, d / v.file}});
    lines.push_back({false, "SetVideoSize", {v.id, 40, 30}});
    if (v.id != 2) lines.push_back({false, "PlayVideo", {v.id, v.x, v.y}});
  }
  // The short green clip starts once the window is scaled, so that it ends on the scaled window
  // however long a busy machine takes to make it.
  const std::vector<ScriptLine> rest = {
      {false, "SetDisplayAttributes",
       {ScriptArg::Table({{"scalemode", 1}, {"scalewidth", 400}, {"scaleheight", 300}})}},
      {false, "PlayVideo", {2, 120, 15}},
      {false, "WaitEvent", {}},  // the green video's end
      {false, "DebugPrint", {"ended"}},
      {false, "WaitKeyDown", {"a"}},
      {false, "PauseVideo", {3}},
      {true, "IsVideoPlaying", {2}},
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"scalemode", 0}})}},
      {false, "DebugPrint", {"unscaled"}},
      {false, "WaitKeyDown", {"b"}},
      {false, "Box", {10, 80, 60, 50, double(kWhite)}},
      {false, "DebugPrint", {"boxed"}},
      {false, "Wait", {1500}},  // 30 s, ended by the test once it has looked
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  if (const std::string why = x.Start(AppletOf(ScriptPrintingEvents(lines, "onvideoend"))); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";

  const std::string path = d / "window.xwd";
  WindowDump dump;
  auto look = [&](uint32_t width) {
    x.Shell("xwd -silent -name Quenmoor -out " + path);
    return dump.Read(path) && dump.width == width;
  };
  // Scaled: each video at twice its place and size, the green one ended.
  Area red, green, blue;
  auto scaled = [&] {
    if (x.Out().find("ended\n") == std::string::npos || !look(400)) return false;
    red = AreaOf(dump, IsRed), green = AreaOf(dump, IsGreen), blue = AreaOf(dump, IsBlue);
    return red.Is(40, 30, 80, 60) && green.Is(240, 30, 80, 60) && blue.Is(40, 180, 80, 60);
  };
  ASSERT_TRUE(XPlayer::Within(30000, scaled))
      << "red " << Describe(red) << ", green " << Describe(green) << ", blue " << Describe(blue) << "\n"
      << dump.width << " x " << dump.height << "\n" << x.Out() << x.Err();
  ASSERT_TRUE(x.TypeUntil("key a", "unscaled\n")) << x.Out() << x.Err();
  EXPECT_NE(x.Out().find("\n0\nunscaled\n"), std::string::npos) << x.Out();  // the green one ended
  auto unscaled = [&] {
    if (!look(200)) return false;
    red = AreaOf(dump, IsRed), green = AreaOf(dump, IsGreen), blue = AreaOf(dump, IsBlue);
    return red.Is(20, 15, 40, 30) && green.Is(120, 15, 40, 30) && blue.Is(20, 90, 40, 30);
  };
  ASSERT_TRUE(XPlayer::Within(30000, unscaled))
      << "red " << Describe(red) << ", green " << Describe(green) << ", blue " << Describe(blue);
  ASSERT_TRUE(x.TypeUntil("key b", "boxed\n")) << x.Out() << x.Err();
  // The box reached the window around the paused video, which keeps its picture.
  auto boxed = [&] { return look(200) && dump.At(12, 82) == kWhite && dump.At(65, 125) == kWhite; };
  ASSERT_TRUE(XPlayer::Within(30000, boxed)) << "the box did not reach the window";
  EXPECT_TRUE(AreaOf(dump, IsBlue).Is(20, 90, 40, 30)) << Describe(AreaOf(dump, IsBlue));
}

// A short clip whose last picture is green ends while its display is rescaled again and again:
// however the end falls among the rescales, the pictures queued or in hand are scaled to the
// new size rather than dropped, so the green picture stays at the video's last rectangle.
TEST(E2eVideoWindow, AVideoEndingWhileItsDisplayRescalesKeepsItsLastPicture) {
  XPlayer x;
  PlayerDir d;
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i 'color=c=red:s=20x15:r=10:d=0.3,drawbox=c=lime:t=fill:"
                         "enable=eq(n\\,2)' -c:v ffv1 " + d / "last.mkv")
                            .c_str()),
            0);
  std::vector<ScriptLine> lines = {
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"width", 200}, {"height", 150}})}},
      {false, "OpenVideo", {1, d / "last.mkv"}},
      {false, "SetVideoSize", {1, 40, 30}},
      {false, "PlayVideo", {1, 20, 15}},
  };
  for (int i = 0; i < 40; i++)
    lines.push_back({false, "SetDisplayAttributes",
                     {ScriptArg::Table({{"scalemode", 1}, {"scalewidth", i % 2 ? 400 : 300}, {"scaleheight", i % 2 ? 300 : 225}})}});
  lines.push_back({false, "WaitEvent", {}});  // the end
  lines.push_back({false, "DebugPrint", {"ended"}});
  lines.push_back({false, "Wait", {1500}});  // 30 s, ended by the test once it has looked
  if (const std::string why = x.Start(AppletOf(ScriptPrintingEvents(lines, "onvideoend"))); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";
  const std::string path = d / "window.xwd";
  WindowDump dump;
  Area green, red;
  auto ended = [&] {
    if (x.Out().find("ended\n") == std::string::npos) return false;
    x.Shell("xwd -silent -name Quenmoor -out " + path);
    if (!dump.Read(path) || dump.width != 400) return false;
    green = AreaOf(dump, IsGreen), red = AreaOf(dump, IsRed);
    return green.Is(40, 30, 80, 60);
  };
  EXPECT_TRUE(XPlayer::Within(30000, ended)) << "green " << Describe(green) << ", red " << Describe(red) << "\n"
                                             << x.Out() << x.Err();
}

// HideDisplay holds the display's videos back: a playing video no longer counts as playing and
// cannot be paused, a paused one stays paused; ShowDisplay gives each its state again.
TEST(E2eVideoWindow, HiddenDisplayHoldsItsVideosBack) {
  PlayerDir d;
  ASSERT_NO_FATAL_FAILURE(MakeClip(d / "red.mkv", "red", 60));
  const std::vector<ScriptLine> lines = {
      {false, "OpenVideo", {1, d / "red.mkv"}},
      {false, "OpenVideo", {2, d / "red.mkv"}},
      {false, "PlayVideo", {1, 0.0, 0.0}},
      {false, "PlayVideo", {2, 100, 0.0}},
      {false, "PauseVideo", {2}},
      {false, "HideDisplay", {}},
      {true, "IsVideoPlaying", {1}},
      {false, "ShowDisplay", {}},
      {true, "IsVideoPlaying", {1}},
      {true, "IsVideoPlaying", {2}},
      {false, "ResumeVideo", {2}},
      {true, "IsVideoPlaying", {2}},
      {false, "HideDisplay", {}},
      {false, "PauseVideo", {1}},
  };
  qmtools::WriteBytes(d / "hide.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "hide.qma"}, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "0\n1\n0\n1\nf.qms:14: Video is not currently playing!\n") << r.err;
}

// PlayVideo on a hidden display holds the video back from its start, as HideDisplay holds back
// one that plays: neither a system movie nor one of the own engine counts as playing, PauseVideo
// and a second PlayVideo are refused as for a playing video, and the system movie stands still
// (its position the same after the own engine's half-second clip has run to its end). The own
// engine's clip that ended meanwhile shows as ended at ShowDisplay, the movie plays; a stopped
// movie is rewound to 0.
TEST(E2eVideoWindow, AVideoPlayedOnAHiddenDisplayWaitsForTheWindow) {
  PlayerDir d;
  ASSERT_NO_FATAL_FAILURE(MakeClip(d / "red.mkv", "red", 60));
  CdxlFixture clip;
  clip.frameSize = 12800;  // 12 pictures a second: six make half a second
  clip.frames = 6;
  WriteFile(d / "short.cdxl", clip.File());
  const std::vector<ScriptLine> lines = {
      {false, "ExitOnError", {0.0}},
      {false, "OpenVideo", {1, d / "red.mkv"}},
      {false, "OpenVideo", {2, d / "short.cdxl"}},
      {false, "HideDisplay", {}},
      {false, "PlayVideo", {1, 0.0, 0.0}},
      {false, "PlayVideo", {2, 40, 0.0}},
      {true, "IsVideoPlaying", {1}},
      {true, "IsVideoPlaying", {2}},
      {false, "PauseVideo", {1}},
      {true, "GetLastError", {}},
      {false, "PlayVideo", {1}},
      {true, "GetLastError", {}},
      {true, "GetAttribute", {50, 1, 18}},  // VIDEO, ATTRPOSITION
      {false, "WaitEvent", {}},             // the short clip's end
      {true, "GetAttribute", {50, 1, 18}},
      {false, "ShowDisplay", {}},
      {true, "IsVideoPlaying", {1}},
      {true, "IsVideoPlaying", {2}},
      {false, "StopVideo", {1}},
      {true, "GetAttribute", {50, 1, 18}},
  };
  qmtools::WriteBytes(d / "hidden.qma", AppletOf(ScriptPrintingEvents(lines, "onvideoend")));
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "hidden.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  ASSERT_EQ(out.size(), 10u) << r.out;
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 4), (std::vector<std::string>{"0", "0", "1451", "1501"}))
      << r.out;
  EXPECT_EQ(out[5].rfind("Table: ", 0), 0u) << r.out;  // the end event's message
  EXPECT_EQ(out[6], out[4]) << "the held movie moved on";
  EXPECT_EQ(std::vector<std::string>(out.begin() + 7, out.end()), (std::vector<std::string>{"1", "0", "0"})) << r.out;
}

// A window that the user minimises holds its videos back as HideDisplay does (under a window
// manager, which minimises it).
TEST(E2eVideoWindow, AWindowMinimisedByTheUserHoldsItsVideosBack) {
  XPlayer x;
  PlayerDir d;
  ASSERT_NO_FATAL_FAILURE(MakeClip(d / "red.mkv", "red", 60));
  const std::vector<ScriptLine> lines = {
      {false, "OpenVideo", {1, d / "red.mkv"}},
      {false, "PlayVideo", {1, 10, 10}},
      {false, "DebugPrint", {"playing"}},
      {false, "WaitEvent", {}},  // the window was minimised
      {true, "IsVideoPlaying", {1}},
      {false, "DebugPrint", {"looked"}},
      {false, "Wait", {1500}},  // 30 s, ended by the test
  };
  if (const std::string why = x.Start(AppletOf(ScriptPrintingEvents(lines, "hidewindow")), {}, true); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("playing\n", 30000)) << x.Out() << x.Err();
  x.Xdo("windowminimize");
  ASSERT_TRUE(x.Saw("looked\n", 30000)) << x.Out() << x.Err();
  EXPECT_NE(x.Out().find("\n0\nlooked\n"), std::string::npos) << x.Out();
}

// SaveSnapshot while a video shows its picture in the window, 80 x 60 at 40, 30 of a 320 x 240
// display painted 204060. The clip is colour bars for a minute, then the same bars mirrored.
// The window and desktop snapshots hold the picture the window shows: while it plays (taken
// once the server shows the bars), and paused then sought into the mirrored half and snapped
// at once, before any event pass (the sought picture was handed to the window but not yet
// there, so the grab held the old one). The pictures come from ffmpeg's decoding of the clip;
// the desktop snapshot holds the window snapshot where the server shows the window, and the one
// taken last is what the server still shows (xwd). The display snapshot is the display's
// picture, which the video is not drawn into: it holds the display's colour there.
TEST(E2eVideoWindow, SnapshotsHoldTheVideosPictureWhereTheWindowShowsIt) {
  XPlayer x;
  PlayerDir d;
  const std::string clip = d / "bars.mkv";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i smptebars=s=80x60:r=10:d=60 -f lavfi -i "
                         "smptebars=s=80x60:r=10:d=60,hflip -filter_complex '[0][1]concat=n=2:v=1' -c:v ffv1 " + clip)
                            .c_str()),
            0);
  PeerPicture plain, mirrored;
  for (auto [at, pic] : {std::pair<const char *, PeerPicture *>{"0.5", &plain}, {"90", &mirrored}}) {
    const std::string png = d / (std::string("at") + at + ".png");
    const std::string decode = "ffmpeg -loglevel error -y -ss " + std::string(at) + " -i " + clip + " -frames:v 1 " + png;
    ASSERT_EQ(std::system(decode.c_str()), 0);
    ASSERT_TRUE(PeerDecode(png, png + ".ref", pic));
    ASSERT_EQ(pic->width, 80);
  }
  ASSERT_NE(plain.Rgb(2, 2), mirrored.Rgb(2, 2)) << "the halves look alike";
  constexpr uint32_t kPaint = 0x204060;
  auto snap = [&](const char *name, int type) {
    return ScriptLine{false, "SaveSnapshot", {d / (std::string(name) + ".bmp"), double(type)}};
  };
  const std::vector<ScriptLine> lines = {
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"width", 320}, {"height", 240}})}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {0.0, 0.0, 320, 240, double(kPaint)}},
      {false, "OpenVideo", {1, clip}},
      {false, "PlayVideo", {1, 40, 30}},
      {false, "DebugPrint", {"playing"}},
      {false, "WaitKeyDown", {"a"}},
      snap("playwindow", 0), snap("playdesktop", 2), snap("playdisplay", 1),
      {false, "DebugPrint", {"played"}},
      {false, "PauseVideo", {1}},
      {false, "SeekVideo", {1, 90000}},
      snap("seekwindow", 0), snap("seekdesktop", 2), snap("seekdisplay", 1),
      {false, "DebugPrint", {"saved"}},
      {false, "Wait", {1500}},  // 30 s, ended by the test once it has looked
  };
  if (const std::string why = x.Start(AppletOf(ScriptOf(lines))); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";

  // The picture at 40, 30 of a picture whose display begins at (left, top), within the codec's
  // round trip; elsewhere the display's colour.
  auto shows = [&](const auto &at, int left, int top, const PeerPicture &video) {
    for (int y = 0; y < 240; y++)
      for (int xx = 0; xx < 320; xx++) {
        const bool in = xx >= 40 && xx < 120 && y >= 30 && y < 90;
        const uint32_t is = at(left + xx, top + y);
        if (in ? !Near(is, video.Rgb(xx - 40, y - 30)) : is != kPaint) return false;
      }
    return true;
  };
  const std::string window = d / "window.xwd";
  WindowDump dump;
  auto barsShown = [&] {
    x.Shell("xwd -silent -name Quenmoor -out " + window);
    return dump.Read(window) && dump.width == 320 &&
           shows([&](int px, int py) { return dump.At(uint32_t(px), uint32_t(py)); }, 0, 0, plain);
  };
  ASSERT_TRUE(x.Saw("playing\n", 30000)) << x.Out() << x.Err();
  ASSERT_TRUE(XPlayer::Within(30000, barsShown)) << "the window does not show the bars";
  ASSERT_TRUE(x.TypeUntil("key a", "saved\n")) << x.Out() << x.Err();
  const std::string root = d / "root.xwd";
  x.Shell("xwd -silent -root -out " + root);
  WindowDump screen;
  ASSERT_TRUE(screen.Read(root));

  const struct {
    const char *row;
    const PeerPicture &video;
  } rows[] = {{"play", plain}, {"seek", mirrored}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.row);
    PeerPicture win, desk, disp;
    ASSERT_TRUE(PeerDecode(d / (std::string(r.row) + "window.bmp"), d / "w.ref", &win));
    ASSERT_TRUE(PeerDecode(d / (std::string(r.row) + "desktop.bmp"), d / "k.ref", &desk));
    ASSERT_TRUE(PeerDecode(d / (std::string(r.row) + "display.bmp"), d / "p.ref", &disp));
    ASSERT_EQ(win.width, 320);
    ASSERT_EQ(win.height, 240);
    EXPECT_TRUE(shows([&](int px, int py) { return win.Rgb(px, py); }, 0, 0, r.video));
    // Where the window stands on the desktop: the one place that holds the window snapshot.
    ASSERT_EQ(desk.width, int(screen.width));
    ASSERT_EQ(desk.height, int(screen.height));
    int found = 0, left = 0, top = 0;
    for (int y = 0; y + 240 <= desk.height; y++)
      for (int xx = 0; xx + 320 <= desk.width; xx++) {
        if (desk.Rgb(xx, y) != win.Rgb(0, 0)) continue;
        bool same = true;
        for (int j = 0; j < 240 && same; j++)
          for (int i = 0; i < 320 && same; i++) same = desk.Rgb(xx + i, y + j) == win.Rgb(i, j);
        if (same) found++, left = xx, top = y;
      }
    EXPECT_EQ(found, 1) << "the window snapshot is not on the desktop once";
    EXPECT_TRUE(shows([&](int px, int py) { return desk.Rgb(px, py); }, left, top, r.video));
    EXPECT_TRUE(PixelsAsModel(disp, [](int, int) { return kPaint; }));
  }
  // The paused picture stays: the server still shows what the last desktop snapshot holds.
  PeerPicture desk;
  ASSERT_TRUE(PeerDecode(d / "seekdesktop.bmp", d / "k.ref", &desk));
  EXPECT_TRUE(PixelsAsModel(desk, [&](int px, int py) { return screen.At(uint32_t(px), uint32_t(py)); }));
}
