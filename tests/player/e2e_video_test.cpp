// Videos through the real player: a video declared by the applet, one declared with its bytes
// inside the applet and ones the script opens by the names of files linked into the applet: CDXL
// files made beside the test, whose pictures must show the fixture's colours, and a clip of
// ffmpeg's in one colour.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/display/display/window_dump.h"
#include "tests/media/image/image_test_util.h"
#include "tests/media/videocore/cdxl_fixture.h"
#include "tests/media/videocore/video_test_util.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"

namespace {

CdxlFixture Clip() {
  CdxlFixture fx;
  fx.width = 16;
  fx.height = 4;
  fx.frames = 3;
  return fx;
}

qmtools::AppletDecl VideoDecl(uint32_t id, const std::string &name) {
  qmtools::AppletDecl v;
  v.type = 11;  // a video
  v.id = id;
  v.name = name;
  v.line = 1;
  return v;
}

// Frames, then the colour of the second picture at (4, 1) and the brush's -1 for no mask.
std::vector<ScriptLine> AskVideo(double id) {
  return {{true, "GetAttribute", {50, id, 11}},
          {false, "GetVideoFrame", {id, id, 2}},
          {true, "ReadBrushPixel", {id, 4, 1}}};
}

std::string Answers(const CdxlFixture &fx) {
  return "3\n" + std::to_string(fx.Color(fx.index(1, 4, 1))) + " -1\n";
}

}  // namespace

TEST(E2eVideo, DeclaredAndLinkedVideosOpenBeforeTheScript) {
  PlayerDir d;
  const CdxlFixture fx = Clip();
  const std::string bytes = fx.File();
  WriteFile(d / "clip.cdxl", bytes);
  // Videos 1 and 2 are declared; the script opens video 3 by the linked file's name.
  std::vector<ScriptLine> lines;
  for (double id : {1, 2, 3}) {
    if (id == 3) lines.push_back({false, "OpenVideo", {3, "clip.cdxl"}});
    std::vector<ScriptLine> more = AskVideo(id);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  // A file only the FFmpeg back end reads plays from a copy of the linked bytes.
  lines.push_back({true, "IsVideo", {"red.mkv"}});
  lines.push_back({false, "OpenVideo", {4, "red.mkv"}});
  lines.push_back({false, "GetVideoFrame", {4, 4, 2}});
  lines.push_back({true, "ReadBrushPixel", {4, 3, 1}});
  lines.push_back({false, "PlayVideo", {3}});
  lines.push_back({false, "CloseVideo", {2}});

  qmtools::AppletBuilder b;
  b.Version(5, 2).Includes({{1, 100, 0, "v.qms"}});
  // The declared linked video's bytes sit in a skip section; the declaration points at them.
  const uint32_t inside = uint32_t(b.Size() + 5);
  b.Skip(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  qmtools::AppletDecl linked = VideoDecl(2, "inside.cdxl");
  linked.dataOffset = inside;
  linked.dataLength = uint32_t(bytes.size());
  b.Declarations({VideoDecl(1, d / "clip.cdxl"), linked});
  const std::string red = "ffmpeg -loglevel error -y -f lavfi -i \"color=c=red:s=16x8:r=10:d=0.3,format=rgb24\" "
                          "-c:v png -pix_fmt rgb24 " + d / "red.mkv";
  ASSERT_EQ(std::system(red.c_str()), 0);
  b.LinkedFiles({{"clip.cdxl", bytes}, {"red.mkv", ReadWholeFile(d / "red.mkv")}});
  std::filesystem::remove(d / "red.mkv");
  b.Bytecode(ChunkOf(ScriptOf(lines)));
  qmtools::WriteBytes(d / "v.qma", b.Bytes());
  PlayerResult r = d.Run({"-QUIET", d / "v.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, Answers(fx) + Answers(fx) + Answers(fx) + "1\n16711680 -1\n");
  EXPECT_EQ(d.TempEntries(), 0u) << "the copies of linked videos go with their videos";
}

// A video plug-in is a source of the own engine: tvid.qmp's pictures (one colour each) are
// grabbed, played, and dumped to PNG files that PIL reads back.
TEST(E2eVideo, PluginDecodesForTheOwnEngine) {
  PlayerDir d({"tvid.qmp"});
  const uint32_t colors[] = {0x102030, 0xF08000, 0x00FF7F};
  std::string file = "TVID";
  file += {char(12), 0, char(6), 0};
  for (uint32_t c : colors) file += {char(c >> 16), char(c >> 8), char(c)};
  WriteFile(d / "clip.tvid", file);
  const std::string base = d / "out";
  const std::string script = ScriptOf({
      {false, "ForceVideoDriver", {1}},
      {true, "IsVideo", {d / "clip.tvid"}},
      {false, "OpenVideo", {1, d / "clip.tvid"}},
      {true, "GetAttribute", {50, 1, 11}},
      {true, "GetAttribute", {50, 1, 14}},
      {false, "GetVideoFrame", {2, 1, 3}},
      {true, "ReadBrushPixel", {2, 11, 5}},
      {false, "GetVideoFrame", {2, 1, 150, 1}},
      {true, "ReadBrushPixel", {2, 0.0, 0.0}},
      {false, "DumpVideo", {1, 0.0, 0.0, base, 1}},
      {false, "SetVideoSize", {1, 48, 24}},
      {false, "PlayVideo", {1}},
      {false, "StopVideo", {1}},
  });
  qmtools::WriteBytes(d / "p.qma", AppletOf(script));
  PlayerResult r = d.Run({"-QUIET", d / "p.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1\n3\n300\n" + std::to_string(colors[2]) + " -1\n" + std::to_string(colors[1]) + " -1\n");
  for (int f = 0; f < 3; f++) {
    PeerPicture pic;
    ASSERT_TRUE(PeerDecode(base + std::to_string(f) + ".png", d / "ref", &pic)) << f;
    ASSERT_EQ(pic.width, 12);
    ASSERT_EQ(pic.height, 6);
    const auto *p = reinterpret_cast<const uint8_t *>(pic.rgba.data()) + (5 * 12 + 11) * 4;
    EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], colors[f]);
  }
  EXPECT_EQ(ReadWholeFile(base + ".wav").size(), 44u);
}

namespace {

// n = 0; ForceVideoDriver(driver); InstallEventHandler({onvideoend = ended})
// OpenVideo(1, "a"); OpenVideo(2, "b")
// DebugPrint(GetAttribute(#VIDEO, 1, #ATTRFORMAT), GetAttribute(#VIDEO, 2, #ATTRFORMAT))
// PlayVideo(1); PlayVideo(2); repeat WaitEvent() forever
// ended(msg): n = n + 1; DebugPrint(msg.action, msg.id)
//             if n == 2 then PlayVideo(1) end; if n == 3 then End() end
std::string EndEventsApplet(int driver, const std::string &a, const std::string &b) {
  return R"(
.func source="end.qms" maxstack=10
  .k "n" 0 "forcevideodriver" )" + std::to_string(driver) + R"( "installeventhandler" "onvideoend" "openvideo" 1 ")" + a +
         R"(" 2 ")" + b + R"(" "debugprint" "getattribute" 50 19 "playvideo" "waitevent"
      LOADK     0 k1        @1
      SETGLOBAL 0 k0
      GETGLOBAL 0 k2
      LOADK     1 k3
      CALL      0 2 1
      GETGLOBAL 0 k4
      NEWTABLE  1 0 1
      CLOSURE   2 p0
      SETTABLE  1 k5 2
      CALL      0 2 1
      GETGLOBAL 0 k6        @2
      LOADK     1 k7
      LOADK     2 k8
      CALL      0 3 1
      GETGLOBAL 0 k6
      LOADK     1 k9
      LOADK     2 k10
      CALL      0 3 1
      GETGLOBAL 0 k11       @3
      GETGLOBAL 1 k12
      LOADK     2 k13
      LOADK     3 k7
      LOADK     4 k14
      CALL      1 4 2
      GETGLOBAL 2 k12
      LOADK     3 k13
      LOADK     4 k9
      LOADK     5 k14
      CALL      2 4 2
      CALL      0 3 1
      GETGLOBAL 0 k15       @4
      LOADK     1 k7
      CALL      0 2 1
      GETGLOBAL 0 k15
      LOADK     1 k9
      CALL      0 2 1
loop: GETGLOBAL 0 k16
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
  .func params=1 maxstack=6 line=5
    .k "n" 1 "debugprint" "action" "id" 2 "playvideo" 3 "end"
      GETGLOBAL 1 k0        @6
      ADD       1 1 k1
      SETGLOBAL 1 k0
      GETGLOBAL 2 k2        @7
      GETTABLE  3 0 k3
      GETTABLE  4 0 k4
      CALL      2 3 1
      EQ        0 1 k5      @8
      JMP       three
      GETGLOBAL 2 k6
      LOADK     3 k1
      CALL      2 2 1
three: EQ       0 1 k7      @9
      JMP       done
      GETGLOBAL 2 k8
      CALL      2 1 1
done: RETURN    0 1
  .end
.end
)";
}

}  // namespace

// Every video that plays to its end sends one end event, silent or with sound, on the system's
// back end and on the own engine; the system's back end names its format "QuickTime movie".
TEST(E2eVideo, EveryFinishedVideoSendsItsEndEvent) {
  PlayerDir d;
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=16x8:r=10:d=0.4 -c:v png " +
                         d / "silent.mkv").c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=blue:s=16x8:r=10:d=0.4 -f lavfi -i "
                         "sine=f=440:d=0.4 -c:v png -c:a pcm_s16le -shortest " + d / "sound.mkv").c_str()),
            0);
  CdxlFixture fx = Clip();
  WriteFile(d / "silent.cdxl", fx.File());
  fx.soundSize = 64;
  WriteFile(d / "sound.cdxl", fx.File());
  const struct {
    int driver;
    const char *silent, *sound, *format;
  } cases[] = {{0, "silent.mkv", "sound.mkv", "QuickTime movie"}, {1, "silent.cdxl", "sound.cdxl", "CDXL"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    qmtools::WriteBytes(d / "end.qma", AppletOf(EndEventsApplet(c.driver, d / c.silent, d / c.sound)));
    // Nothing to wait for but the program's own end: a missing event fails at the deadline.
    PlayerResult r = d.Run({"-QUIET", d / "end.qma"}, {"SDL_AUDIODRIVER=dummy"}, "", [] { return false; });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string names = std::string(c.format) + " " + c.format + "\n";
    ASSERT_EQ(r.out.substr(0, names.size()), names) << r.out;
    std::string events = r.out.substr(names.size());
    // The two first ends come in either order; the replayed silent video ends last.
    EXPECT_TRUE(events == "OnVideoEnd 1\nOnVideoEnd 2\nOnVideoEnd 1\n" ||
                events == "OnVideoEnd 2\nOnVideoEnd 1\nOnVideoEnd 1\n")
        << events;
  }
}

// DumpVideo from a script: three CDXL pictures with a sound byte each, dumped as ILBM files
// (netpbm reads them back) and a WAVE file whose 6 bytes of 16-bit sound are padded to 8; the
// sizes in its header count the padding in the RIFF size only.
TEST(E2eVideo, DumpWritesIlbmPicturesAndAPaddedWave) {
  PlayerDir d;
  CdxlFixture fx = Clip();
  fx.soundSize = 1;
  WriteFile(d / "clip.cdxl", fx.File());
  const std::string base = d / "out";
  const std::string script = ScriptOf({
      {false, "ForceVideoDriver", {1}},  // the own engine, which dumps
      {false, "OpenVideo", {1, d / "clip.cdxl"}},
      {false, "DumpVideo", {1, -3, -1, base, 4}},
      {false, "DumpVideo", {1}},  // shown only: no file is written
  });
  qmtools::WriteBytes(d / "d.qma", AppletOf(script));
  PlayerResult r = d.Run({"-QUIET", d / "d.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string wave = ReadWholeFile(base + ".wav");
  ASSERT_EQ(wave.size(), 44u + 8u);
  EXPECT_EQ(wave.substr(0, 4), "RIFF");
  EXPECT_EQ(FileLe32(wave, 4), 44u);
  EXPECT_EQ(FileLe32(wave, 40), 6u);
  // The 8-bit sample of each frame, widened to 16 bits, then the two padding bytes.
  for (int f = 0; f < 3; f++) EXPECT_EQ(int8_t(wave[44 + 2 * f + 1]), int8_t(f - 40)) << f;
  EXPECT_EQ(wave.substr(50), std::string(2, '\0'));
  EXPECT_TRUE(ReadWholeFile(base + "3.iff").empty());
  if (!HasCommand("ilbmtoppm")) GTEST_SKIP() << "netpbm is missing";
  for (int f = 0; f < 3; f++) {
    PeerPicture pic;
    ASSERT_TRUE(PeerDecode(base + std::to_string(f) + ".iff", d / "ref", &pic)) << f;
    ASSERT_EQ(pic.width, fx.width);
    ASSERT_EQ(pic.height, fx.height);
    for (int y = 0; y < fx.height; y++)
      for (int x = 0; x < fx.width; x++) {
        const auto *p = reinterpret_cast<const uint8_t *>(pic.rgba.data()) + (size_t(y) * fx.width + size_t(x)) * 4;
        EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], fx.Color(fx.index(f, x, y)))
            << f << ": " << x << "," << y;
      }
  }
}

// Single pictures of the system's back end: a lossless movie whose frame n has red 25 n, green
// 255 - 25 n and blue 128 (ffmpeg's geq draws it), in a QuickTime file and in an AVI (whose
// stream counts time in whole frames). Frames come by number in any order (the same one twice, a
// later one, an earlier one after it) and by time, the frame in view at that time (499 ms is
// still the fifth frame, the video's last millisecond its last frame), and a number after a time
// counts from the movie's start; past the last frame is 1457. The system's back end dumps no
// frames (1055) and takes no file without pictures (1450).
TEST(E2eVideo, SystemBackEndGrabsFramesByNumberAndTime) {
  PlayerDir d;
  for (const char *clip : {"clip.mov", "clip.avi"})
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i \"color=black:s=32x16:r=10:d=1,format=rgb24,"
                           "geq=r='N*25':g='255-N*25':b=128\" -c:v png " + d / clip).c_str()),
              0);
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=0.5 " + d / "tone.mp3").c_str()), 0);
  auto color = [](int n) { return std::to_string((25 * n) << 16 | (255 - 25 * n) << 8 | 128) + " -1\n"; };
  struct Case {
    const char *what;
    double position, mode;
    std::string answer;
  } cases[] = {
      {"frame 1", 1, 0, color(0)},
      {"frame 1 again", 1, 0, color(0)},
      {"the last frame", 10, 0, color(9)},
      {"frame 6 after frame 10", 6, 0, color(5)},
      {"450 ms", 450, 1, color(4)},
      {"499 ms", 499, 1, color(4)},
      {"999 ms, the last millisecond", 999, 1, color(9)},
      {"frame 2 after a time", 2, 0, color(1)},
      {"0 ms", 0, 1, color(0)},
  };
  for (const char *clip : {"clip.mov", "clip.avi"}) {
    SCOPED_TRACE(clip);
    std::vector<ScriptLine> lines = {{false, "ForceVideoDriver", {0.0}},
                                     {false, "OpenVideo", {1, d / clip}},
                                     {true, "GetAttribute", {50, 1, 75}},
                                     {true, "GetAttribute", {50, 1, 11}}};
    std::string expected = "0\n10\n";
    for (size_t i = 0; i < std::size(cases); i++) {
      const Case &c = cases[i];
      lines.push_back({false, "GetVideoFrame", {double(10 + i), 1, c.position, c.mode}});
      lines.push_back({true, "ReadBrushPixel", {double(10 + i), 16, 8}});
      expected += c.answer;
    }
    lines.push_back({false, "ExitOnError", {0.0}});
    lines.push_back({false, "GetVideoFrame", {30, 1, 11}});
    lines.push_back({true, "GetLastError", {}});
    lines.push_back({false, "DumpVideo", {1}});
    lines.push_back({true, "GetLastError", {}});
    lines.push_back({false, "OpenVideo", {2, d / "tone.mp3"}});
    lines.push_back({true, "GetLastError", {}});
    lines.push_back({true, "IsVideo", {d / "tone.mp3"}});
    expected += "1457\n1055\n1450\n0\n";
    qmtools::WriteBytes(d / "grab.qma", AppletOf(ScriptOf(lines)));
    const PlayerResult r = d.Run({"-QUIET", d / "grab.qma"}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

namespace {

// ForceVideoDriver(driver); OpenVideo(7, file); PlayVideo(7, 100, 100)
// for i = 200, 2, -1 do CheckEvent(); VWait() end   -- frames, not time: no pump on the way
// DebugPrint("looked"); repeat VWait() forever
std::string FramePacedApplet(int driver, const std::string &file) {
  return R"(
.func source="paced.qms" maxstack=8
  .k "forcevideodriver" )" + std::to_string(driver) + R"( "openvideo" 7 ")" + file +
         R"(" "playvideo" 100 "debugprint" "checkevent" "vwait" 201 2 -1 "looked"
      GETGLOBAL 0 k0        @1
      LOADK     1 k1
      CALL      0 2 1
      GETGLOBAL 0 k2
      LOADK     1 k3
      LOADK     2 k4
      CALL      0 3 1
      GETGLOBAL 0 k5        @2
      LOADK     1 k3
      LOADK     2 k6
      LOADK     3 k6
      CALL      0 4 1
      LOADK     0 k10
      LOADK     1 k11
      LOADK     2 k12
      JMP       test
body: GETGLOBAL 3 k8        @3
      CALL      3 1 1
      GETGLOBAL 3 k9
      CALL      3 1 1
test: FORLOOP   0 body
      GETGLOBAL 0 k7        @4
      LOADK     1 k13
      CALL      0 2 1
rest: GETGLOBAL 0 k9        @5
      CALL      0 1 1
      JMP       rest
      RETURN    0 1
.end
)";
}

// The red pixels of the screen and the box around them.
struct RedArea {
  int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

RedArea RedOf(const WindowDump &dump) {
  RedArea a;
  for (uint32_t y = 0; y < dump.height; y++)
    for (uint32_t x = 0; x < dump.width; x++) {
      const uint32_t c = dump.At(x, y);
      // H.264's 4:2:0 red comes back within a few steps of pure red.
      if ((c >> 16) < 0xE0 || ((c >> 8) & 0xFF) > 0x20 || (c & 0xFF) > 0x20) continue;
      a.count++;
      a.left = std::min(a.left, int(x)), a.top = std::min(a.top, int(y));
      a.right = std::max(a.right, int(x) + 1), a.bottom = std::max(a.bottom, int(y) + 1);
    }
  return a;
}

}  // namespace

// A game loop paced by VWait and never waiting otherwise still sees its video: the pictures of
// a 64 x 48 red clip reach a real X server's screen whole, an H.264 clip of ffmpeg's on the
// system's back end and a CDXL clip on the own engine.
TEST(E2eVideo, AVideoReachesTheWindowOfALoopPacedByFrames) {
  int number = 0;
  ServerGuard server{StartXvfb(&number)};
  if (server.pid < 0) GTEST_SKIP() << "Xvfb cannot start here";
  if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";
  const std::string display = ":" + std::to_string(number);
  PlayerDir d;
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=64x48:r=25:d=30 -c:v libx264 "
                         "-pix_fmt yuv420p " + d / "red.mp4").c_str()),
            0);
  CdxlFixture fx;
  fx.width = 64, fx.height = 48, fx.planes = 1, fx.frames = 30;
  fx.palette = {0x0F00, 0x0F00};
  WriteFile(d / "red.cdxl", fx.File());
  const struct {
    int driver;
    const char *file;
  } cases[] = {{0, "red.mp4"}, {1, "red.cdxl"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    qmtools::WriteBytes(d / "paced.qma", AppletOf(FramePacedApplet(c.driver, d / c.file)));
    // The sign: 200 frames have passed (the player is interrupted then); the screen is dumped
    // at once, before the event check that runs every few hundred loop edges could present.
    const std::string shot = d / "screen.xwd";
    std::filesystem::remove(shot);
    WindowDump dump;
    bool dumped = false;
    auto looked = [&] {
      if (ReadWholeFile(d / "stdout.txt").find("looked") == std::string::npos) return false;
      dumped = DumpScreen(display, shot, &dump);
      return true;
    };
    // A script error would wait in a requester on this server: timeout ends the player then.
    const PlayerResult r =
        d.Run({"-s", "KILL", "200", d.player(), "-QUIET", d / "paced.qma"},
              {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
              "/usr/bin/timeout", looked);
    EXPECT_EQ(r.out, "looked\n") << r.err;
    ASSERT_TRUE(dumped) << "no screen dump";
    const RedArea red = RedOf(dump);
    EXPECT_EQ(red.count, 64 * 48);
    EXPECT_EQ(red.right - red.left, 64);
    EXPECT_EQ(red.bottom - red.top, 48);
    EXPECT_GE(red.left, 100);  // inside the window, at the position asked for
    EXPECT_GE(red.top, 100);
  }
}

// Planar 4:2:0 pictures of the system's back end are converted by the integer BT.601 rule of
// video range, written out here: a raw clip of eight 2 x 2 blocks, each of one (Y, U, V), read
// back pixel by pixel from a grabbed frame. White (235, 128, 128) is 255 in every channel and
// Y = 100 is 98, where libswscale's conversion gave 253 and 96.
TEST(E2eVideo, YuvPicturesConvertByTheIntegerRule) {
  PlayerDir d;
  const int yuv[8][3] = {{235, 128, 128}, {100, 128, 128}, {16, 128, 128}, {81, 90, 240},
                         {145, 54, 34},   {41, 240, 110},  {210, 16, 146}, {128, 200, 60}};
  // One frame of 16 x 2: the Y plane, then U and V at half width and height.
  std::string raw;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 16; x++) raw += char(yuv[x / 2][0]);
  for (int plane = 1; plane <= 2; plane++)
    for (int x = 0; x < 8; x++) raw += char(yuv[x][plane]);
  std::string frames;
  for (int f = 0; f < 3; f++) frames += raw;
  WriteFile(d / "clip.yuv", frames);
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 16x2 -r 10 -i " + d / "clip.yuv" +
                         " -c:v rawvideo -pix_fmt yuv420p " + d / "clip.avi").c_str()),
            0);
  auto channel = [](int64_t n, int64_t d) { return int(std::clamp<int64_t>(n / d, 0, 255)); };
  std::vector<ScriptLine> lines = {{false, "ForceVideoDriver", {0.0}},
                                   {false, "OpenVideo", {1, d / "clip.avi"}},
                                   {false, "GetVideoFrame", {2, 1, 1}}};
  std::string expected;
  for (int b = 0; b < 8; b++) {
    const int64_t y = yuv[b][0], u = yuv[b][1], v = yuv[b][2];
    const int red = channel(1904000 * y + 2609823 * v - 363703744, 1635200);
    const int green = channel(3827562 * y - 1287801 * u - 2672387 * v + 447306710, 3287200);
    const int blue = channel(952000 * y + 1649289 * u - 225932192, 817600);
    for (int py = 0; py < 2; py++) {
      lines.push_back({true, "ReadBrushPixel", {2, double(2 * b + 1), double(py)}});
      expected += std::to_string(red << 16 | green << 8 | blue) + " -1\n";
    }
  }
  qmtools::WriteBytes(d / "yuv.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "yuv.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(expected.substr(0, expected.find(' ')), std::to_string(0xFFFFFF)) << "the rule's own figures";
}

// Frames of a CDXL by time: the frame under the time (frame = ms / 1000 x frames per second,
// truncated) at 0 ms and at 100 ms, the same pictures that playing and dumping show; by number
// the first frame is 1, so 0 is out of range (1457) as is a number past the last frame.
TEST(E2eVideo, CdxlFramesComeByTimeAndByNumber) {
  PlayerDir d;
  CdxlFixture fx = Clip();
  fx.frames = 400;
  WriteFile(d / "clip.cdxl", fx.File());
  const double fps = 153600.0 / fx.Size();  // frames of up to 13,000 bytes
  const int at100 = int(0.1 * fps);
  ASSERT_LT(at100, fx.frames);
  auto color = [&](int f) { return std::to_string(fx.Color(fx.index(f, 4, 1))) + " -1\n"; };
  const std::string script = ScriptOf({
      {false, "ForceVideoDriver", {1}},
      {false, "OpenVideo", {1, d / "clip.cdxl"}},
      {false, "GetVideoFrame", {2, 1, 0.0, 1}},
      {true, "ReadBrushPixel", {2, 4, 1}},
      {false, "GetVideoFrame", {3, 1, 100, 1}},
      {true, "ReadBrushPixel", {3, 4, 1}},
      {false, "GetVideoFrame", {4, 1, double(at100 + 1)}},
      {true, "ReadBrushPixel", {4, 4, 1}},
      {false, "ExitOnError", {0.0}},
      {false, "GetVideoFrame", {5, 1, 0.0}},
      {true, "GetLastError", {}},
      {false, "GetVideoFrame", {5, 1, double(fx.frames + 1)}},
      {true, "GetLastError", {}},
  });
  qmtools::WriteBytes(d / "t.qma", AppletOf(script));
  const PlayerResult r = d.Run({"-QUIET", d / "t.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, color(0) + color(at100) + color(at100) + "1457\n1457\n");
}

// A seek on the system's back end sets the movie's time: with key frames 5 seconds apart the
// decoder starts at the key frame before the time and decodes on to it, pictures and sound, so
// the position never reads less than the time sought: sought before playing, and while playing.
TEST(E2eVideo, SeekingAMovieLandsOnTheTimeNotTheKeyFrame) {
  PlayerDir d;
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=32x16:r=10:d=10 -f lavfi -i "
                         "sine=f=440:d=10 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p "
                         "-c:a pcm_s16le -shortest " + d / "clip.mkv").c_str()),
            0);
  const std::string script = ScriptOf({
      {false, "ForceVideoDriver", {0.0}},
      {false, "OpenVideo", {1, d / "clip.mkv"}},
      {false, "SeekVideo", {1, 4500}},
      {false, "PlayVideo", {1}},
      {true, "GetAttribute", {50, 1, 18}},
      {false, "Wait", {5}},
      {true, "GetAttribute", {50, 1, 18}},
      {false, "SeekVideo", {1, 3500}},
      {true, "GetAttribute", {50, 1, 18}},
      {false, "Wait", {5}},
      {true, "GetAttribute", {50, 1, 18}},
      {false, "StopVideo", {1}},
  });
  qmtools::WriteBytes(d / "s.qma", AppletOf(script));
  const PlayerResult r = d.Run({"-QUIET", d / "s.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<long> positions;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    positions.push_back(std::atol(r.out.substr(at, end - at).c_str()));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  ASSERT_EQ(positions.size(), 4u) << r.out;
  // From the time sought on; the key frames lie at 0 and 5000, a position from one reads less.
  for (int i = 0; i < 2; i++) EXPECT_GE(positions[size_t(i)], 4500) << i;
  for (int i = 2; i < 4; i++) EXPECT_GE(positions[size_t(i)], 3500) << i;
  EXPECT_LT(positions[2], 4500) << "the second seek went back";
}

// DumpVideo services the events between its packets: a quit while a long CDXL is dumped ends
// the dump, the script with it, and takes the cut sound track away; the numbered pictures
// written so far stay.
TEST(E2eVideo, AQuitEndsADump) {
  PlayerDir d;
  CdxlFixture fx = Clip();
  fx.frames = 20000;
  WriteFile(d / "long.cdxl", fx.File());
  const std::string base = d / "out";
  const std::string script = ScriptOf({
      {false, "OpenVideo", {1, d / "long.cdxl"}},
      {true, "StrLen", {"started"}},
      {false, "DumpVideo", {1, 0.0, 0.0, base}},
      {true, "StrLen", {"done"}},
  });
  qmtools::WriteBytes(d / "q.qma", AppletOf(script));
  const PlayerResult r =
      d.Run({"-QUIET", d / "q.qma"}, {"SDL_AUDIODRIVER=dummy"}, "", d.WhenFileExists(base + "3.bmp"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7\n") << "the script ends in the dump";
  EXPECT_TRUE(std::filesystem::exists(base + "3.bmp"));
  EXPECT_FALSE(std::filesystem::exists(base + std::to_string(fx.frames - 1) + ".bmp"));
  EXPECT_FALSE(std::filesystem::exists(base + ".wav"));
}

// BeginDoubleBuffer refuses a display that shows a video only after its other checks: a Select*
// target and layers are named first.
TEST(E2eVideo, DoubleBufferingNamesOtherRefusalsBeforeAShownVideo) {
  PlayerDir d({"tvid.qmp"});
  std::string file = "TVID";
  file += {char(12), 0, char(6), 0};
  file += {char(0x10), char(0x20), char(0x30)};
  WriteFile(d / "clip.tvid", file);
  const std::string script = ScriptOf({
      {false, "ExitOnError", {0.0}},
      {false, "ForceVideoDriver", {1}},
      {false, "OpenVideo", {1, d / "clip.tvid"}},
      {false, "PlayVideo", {1}},
      {false, "PauseVideo", {1}},
      {false, "CreateBrush", {1, 10, 10}},
      {false, "SelectBrush", {1}},
      {false, "BeginDoubleBuffer", {}},
      {true, "GetLastError", {}},
      {false, "EndSelect", {}},
      {false, "EnableLayers", {}},
      {false, "BeginDoubleBuffer", {}},
      {true, "GetLastError", {}},
      {false, "DisableLayers", {}},
      {false, "BeginDoubleBuffer", {}},
      {true, "GetLastError", {}},
      {false, "StopVideo", {1}},
  });
  qmtools::WriteBytes(d / "p.qma", AppletOf(script));
  PlayerResult r = d.Run({"-QUIET", d / "p.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1082\n1162\n1455\n");
}

// A transition to another background picture takes the display's videos away as showing the
// picture without one does: a paused video stops, so a frame can be grabbed from it (a shown
// video refuses with 1456) and it plays again from the start. The picture of the display's own
// size is switched by the transition itself, one of another size by the display library: both
// must stop it.
TEST(E2eVideo, ATransitionToANewPictureStopsTheDisplaysVideos) {
  struct Case {
    const char *name;
    double width, height;
  };
  const Case cases[] = {{"a picture of the display's size", 640, 480}, {"a picture of another size", 320, 240}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    CdxlFixture fx = Clip();
    fx.frameSize = 12000;  // 12.8 frames a second: ten seconds, paused long before its end
    fx.frames = 128;
    WriteFile(d / "clip.cdxl", fx.File());
    const std::string script = ScriptOf({
        {false, "ExitOnError", {0.0}},
        {false, "ForceVideoDriver", {1}},
        {false, "OpenVideo", {1, d / "clip.cdxl"}},
        {false, "PlayVideo", {1}},
        {false, "PauseVideo", {1}},
        {true, "GetLastError", {}},
        {false, "CreateBGPic", {2, c.width, c.height, 0x336699}},
        {false, "DisplayTransitionFX", {2, 115, 50}},  // CROSSFADE
        {true, "GetLastError", {}},
        {false, "GetVideoFrame", {5, 1, 1}},
        {true, "GetLastError", {}},
        {false, "PlayVideo", {1}},
        {true, "GetLastError", {}},
        {false, "StopVideo", {1}},
    });
    qmtools::WriteBytes(d / "p.qma", AppletOf(script));
    PlayerResult r = d.Run({"-QUIET", d / "p.qma"}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n0\n0\n0\n") << "pause, transition, frame grab, play again";
  }
}

namespace {

// A CDXL file written by the independent model of the format (cdxl_peer.py): 32 x 16 pixels in 4
// planes, every pixel of frame f in palette colour f mod 16; fault names a field of the second
// frame's header that disagrees with the first frame's size.
bool PeerCdxl(const std::string &out, int frames, int frameSize, int sound = 0, const std::string &fault = "") {
  return RunQuiet(std::string(kPeerPython) + " " QM_SOURCE_DIR "/tests/media/videocore/cdxl_peer.py '" + out + "' " +
                  std::to_string(frames) + " " + std::to_string(frameSize) + " " + std::to_string(sound) + " " +
                  fault) == 0;
}

// The colour of the model's frame f (palette entry i: red i, green 15 - i, blue 5 i mod 16, each
// 4-bit value times 17), as ReadBrushPixel prints it with the brush's -1 for no mask.
std::string PeerCdxlColor(int f) {
  const int i = f % 16;
  return std::to_string((17 * i) << 16 | (17 * (15 - i)) << 8 | 17 * ((5 * i) & 15)) + " -1\n";
}

// The frame count and the frames per second (a fraction) ffprobe reads from a video.
bool ProbeFrames(const std::string &file, int *frames, int *rateNum, int *rateDen) {
  const std::string probe = CommandOutput("ffprobe -v error -select_streams v -show_entries "
                                          "stream=nb_frames,r_frame_rate -of csv=p=0 '" + file + "'");
  return std::sscanf(probe.c_str(), "%d/%d,%d", rateNum, rateDen, frames) == 3 && *rateNum > 0 && *rateDen > 0;
}

}  // namespace

// The own engine reads frames at multiples of the first frame's size, so the second frame must
// say that size both in its own size field and in its previous-size field: a file where either
// disagrees is no CDXL file (IsVideo 0, OpenVideo 1450), and the same frames with both right open
// and show the model's pictures.
TEST(E2eVideo, CdxlFramesMustAllShareTheFirstFramesSize) {
  PlayerDir d;
  struct Case {
    const char *fault;
    const char *answer;  // IsVideo, then the error of OpenVideo
  } cases[] = {
      {"", "1\n0\n"},
      {"wrong-size", "0\n1450\n"},
      {"wrong-previous", "0\n1450\n"},
  };
  std::vector<ScriptLine> lines = {{false, "ForceVideoDriver", {1}}, {false, "ExitOnError", {0.0}}};
  std::string expected;
  for (size_t i = 0; i < std::size(cases); i++) {
    const std::string file = d / ("clip" + std::to_string(i) + ".cdxl");
    ASSERT_TRUE(PeerCdxl(file, 3, 2400, 0, cases[i].fault)) << "python3 is missing";
    lines.push_back({true, "IsVideo", {file}});
    lines.push_back({false, "OpenVideo", {double(i + 1), file}});
    lines.push_back({true, "GetLastError", {}});
    expected += cases[i].answer;
  }
  for (double frame : {1, 3}) {
    lines.push_back({false, "GetVideoFrame", {10 + frame, 1, frame}});
    lines.push_back({true, "ReadBrushPixel", {10 + frame, 20, 9}});
    expected += PeerCdxlColor(int(frame) - 1);
  }
  qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "t.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, expected);
}

// A CDXL file played by the system's back end: its container states no length, so it lasts its
// frames at the rate that back end times them (ffprobe's count and rate). SeekVideo takes every
// time up to the last millisecond and refuses the length itself, and play goes on from the time
// sought.
TEST(E2eVideo, TheSystemBackEndGivesACdxlFileTheLengthOfItsFrames) {
  PlayerDir d;
  const std::string file = d / "clip.cdxl";
  ASSERT_TRUE(PeerCdxl(file, 24, 12800)) << "python3 is missing";
  int frames = 0, num = 0, den = 0;
  ASSERT_TRUE(ProbeFrames(file, &frames, &num, &den));
  const int length = int((int64_t(frames) * den * 1000 + num / 2) / num);
  const int at = length / 2;
  const std::string script = ScriptOf({
      {false, "ForceVideoDriver", {0.0}},
      {false, "OpenVideo", {1, file}},
      {true, "GetAttribute", {50, 1, 75}},
      {true, "GetAttribute", {50, 1, 14}},
      {false, "ExitOnError", {0.0}},
      {false, "SeekVideo", {1, double(length)}},
      {true, "GetLastError", {}},
      {false, "SeekVideo", {1, double(length - 1)}},
      {true, "GetLastError", {}},
      {false, "SeekVideo", {1, double(at)}},
      {true, "GetLastError", {}},
      {true, "GetAttribute", {50, 1, 18}},
      {false, "PlayVideo", {1}},
      {true, "GetAttribute", {50, 1, 18}},
  });
  qmtools::WriteBytes(d / "t.qma", AppletOf(script));
  const PlayerResult r = d.Run({"-QUIET", d / "t.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string before = "0\n" + std::to_string(length) + "\n1233\n0\n0\n" + std::to_string(at) + "\n";
  ASSERT_EQ(r.out.substr(0, before.size()), before);
  const int playing = std::atoi(r.out.c_str() + before.size());
  EXPECT_GE(playing, at) << "play started over";
  EXPECT_LT(playing, length);
}

// A grab by time is the picture in view at that time on either back end, whatever the accuracy:
// both sources seek to the picture itself, so counting pictures on from the seek would only move
// off it (at 1000 ms a count of 15 would lie past the end of this 2-second video).
TEST(E2eVideo, AGrabByTimeIsThePictureInViewWhateverTheAccuracy) {
  PlayerDir d;
  const std::string file = d / "clip.cdxl";
  ASSERT_TRUE(PeerCdxl(file, 24, 12800)) << "python3 is missing";
  int frames = 0, num = 0, den = 0;
  ASSERT_TRUE(ProbeFrames(file, &frames, &num, &den));
  struct Driver {
    double number;
    int rateNum, rateDen;
  } drivers[] = {
      {1, 153600, 12800},  // the own engine: a CD drive's rate for frames of 13,000 bytes or less
      {0, num, den},       // the system's back end, as ffprobe times the frames
  };
  struct Case {
    double ms, accuracy;  // accuracy 0: left out (15)
  } cases[] = {{1000, 0}, {1000, 1}, {1000, 3}, {1000, 100}, {0, 0}, {0, 7}, {1250, 2}};
  for (const Driver &drv : drivers) {
    SCOPED_TRACE(drv.number);
    std::vector<ScriptLine> lines = {{false, "ForceVideoDriver", {drv.number}}, {false, "OpenVideo", {1, file}}};
    std::string expected;
    for (size_t i = 0; i < std::size(cases); i++) {
      const Case &c = cases[i];
      if (c.accuracy)
        lines.push_back({false, "GetVideoFrame", {double(10 + i), 1, c.ms, 1, c.accuracy}});
      else
        lines.push_back({false, "GetVideoFrame", {double(10 + i), 1, c.ms, 1}});
      lines.push_back({true, "ReadBrushPixel", {double(10 + i), 3, 3}});
      expected += PeerCdxlColor(int(int64_t(c.ms) * drv.rateNum / (int64_t(drv.rateDen) * 1000)));
    }
    qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
    const PlayerResult r = d.Run({"-QUIET", d / "t.qma"}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

// DumpVideo in each picture format (decoded by PIL; JPEG and the GIF's 256 dithered colours
// within a tolerance), the picture shown at an offset, and the sound as a WAVE file that ffprobe
// reads: one channel at the sound size times the frame rate. A video without sound dumps an empty
// track that sound programs open (ffprobe and sox): one channel of 16 bits at the output rate of
// 48,000 Hz; a header of no channels or of rate 0 is one that no reader accepts.
TEST(E2eVideo, DumpsEveryPictureFormatAndASoundTrackThatReadersOpen) {
  PlayerDir d;
  const std::string loud = d / "loud.cdxl", silent = d / "silent.cdxl";
  ASSERT_TRUE(PeerCdxl(loud, 4, 2400, 100)) << "python3 is missing";
  ASSERT_TRUE(PeerCdxl(silent, 2, 2400));
  struct Format {
    double number;
    const char *extension;
    int tolerance;
  } formats[] = {{0, "bmp", 0}, {1, "png", 0}, {2, "jpg", 6}, {3, "gif", 6}};
  std::vector<ScriptLine> lines = {{false, "ForceVideoDriver", {1}}, {false, "OpenVideo", {1, loud}},
                                   {false, "OpenVideo", {2, silent}}};
  for (const Format &f : formats)
    lines.push_back({false, "DumpVideo", {1, 7, 5, d / ("f" + std::to_string(int(f.number))), f.number}});
  lines.push_back({false, "DumpVideo", {2, 0.0, 0.0, d / "quiet", 1}});
  qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "t.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  for (const Format &f : formats) {
    SCOPED_TRACE(f.extension);
    const std::string base = d / ("f" + std::to_string(int(f.number)));
    EXPECT_FALSE(std::filesystem::exists(base + "4." + f.extension));
    for (int frame = 0; frame < 4; frame++) {
      PeerPicture pic;
      ASSERT_TRUE(PeerDecode(base + std::to_string(frame) + "." + f.extension, d / "ref", &pic)) << frame;
      ASSERT_EQ(pic.width, 32);
      ASSERT_EQ(pic.height, 16);
      const uint32_t want = uint32_t(std::stoul(PeerCdxlColor(frame)));
      for (auto [x, y] : {std::pair{0, 0}, {31, 15}, {16, 8}})
        EXPECT_LE(ColorDistance(pic.Rgb(x, y), want), f.tolerance) << frame << ": " << x << "," << y;
    }
    // 100 samples a frame at 153,600 / 2,400 = 64 frames a second.
    EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 '" + base +
                            ".wav'"),
              "6400,1\n");
    EXPECT_EQ(FileLe32(ReadWholeFile(base + ".wav"), 40), 4u * 100u * 2u);
  }

  const std::string quiet = d / "quiet.wav";
  const std::string wave = ReadWholeFile(quiet);
  ASSERT_EQ(wave.size(), 44u);
  EXPECT_EQ(FileLe32(wave, 20), 1u | 1u << 16);  // PCM, one channel
  EXPECT_EQ(FileLe32(wave, 24), 48000u);
  EXPECT_EQ(FileLe32(wave, 28), 96000u);
  EXPECT_EQ(FileLe32(wave, 32), 2u | 16u << 16);  // 2 bytes a frame, 16 bits
  EXPECT_EQ(FileLe32(wave, 40), 0u);
  EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 '" + quiet + "'"),
            "48000,1\n");
  if (!HasCommand("soxi")) GTEST_SKIP() << "sox is missing";
  EXPECT_EQ(CommandOutput("soxi -c '" + quiet + "'") + CommandOutput("soxi -s '" + quiet + "'"), "1\n0\n");
}

// A paused video shows the picture its position names, at once and after a redraw: the pictures
// presented while the pause settles must reach the window, not only the engine's record of what
// was shown (the window then stayed a few pictures behind and jumped ahead when redrawn).
TEST(E2eVideo, APausedVideoShowsThePictureOfItsPosition) {
  PlayerDir d;
  const std::string file = d / "clip.cdxl";
  ASSERT_TRUE(PeerCdxl(file, 24, 12800)) << "python3 is missing";  // 12 pictures a second
  std::vector<ScriptLine> lines = {{false, "ForceVideoDriver", {1}}, {false, "OpenVideo", {1, file}},
                                   {false, "PlayVideo", {1, 0.0, 0.0}}};
  for (const char *at : {"a", "b", "c"}) {
    lines.push_back({false, "Wait", {300, 1}});
    lines.push_back({false, "PauseVideo", {1}});
    lines.push_back({true, "GetAttribute", {50, 1, 18}});
    lines.push_back({false, "SaveSnapshot", {d / (std::string(at) + "paused.bmp")}});
    lines.push_back({false, "SetVideoPosition", {1, 0.0, 0.0}});  // shows the paused picture again
    lines.push_back({false, "Wait", {50, 1}});
    lines.push_back({false, "SaveSnapshot", {d / (std::string(at) + "redrawn.bmp")}});
    lines.push_back({false, "ResumeVideo", {1}});
  }
  qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "t.qma"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<long> positions;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    positions.push_back(std::stol(r.out.substr(at, end - at)));
  ASSERT_EQ(positions.size(), 3u) << r.out;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const std::string at(1, char('a' + i));
    // The position is the shown picture's time stamp, truncated to milliseconds.
    const int frame = int((positions[i] * 12 + 500) / 1000);
    const uint32_t want = uint32_t(std::stoul(PeerCdxlColor(frame)));
    for (const char *shot : {"paused.bmp", "redrawn.bmp"}) {
      PeerPicture pic;
      ASSERT_TRUE(PeerDecode(d / (at + shot), d / "ref", &pic)) << shot;
      EXPECT_EQ(pic.Rgb(3, 3), want) << shot << " at " << positions[i] << " ms";
    }
  }
}
