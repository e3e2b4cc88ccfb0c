// Every command of every library and of the test plug-ins, called with a value of the wrong type
// (a boolean, a table wrong in every field, nil, a function, a light user datum) in one argument
// position at a time (the other positions plain numbers, for the ids and sizes most commands
// take first, or the numbers that lead a command into one of its forms). The command may fail
// however its arguments make it fail, but it never crashes and never leaves memory behind: a
// handler reads its arguments before it allocates, or holds what it allocated in an owner that
// the raise releases. One test per library and world (layers off or on), so that each stays short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "io/fileobject.h"
#include "player/plugin_api.h"
#include "player/pluginmanager.h"
#include "player/plugins.h"
#include "runtime/errcodes.h"
#include "runtime/objtypes.h"
#include "runtime/vm/vm_gc.h"
#include "tests/media/videocore/cdxl_fixture.h"
#include "tests/platform/tempdir.h"
#include "platform/audio.h"
#include "player/wiring.h"
#include "runtime/context.h"
#include "runtime/vm/vm_api.h"
#include "tests/player/player_vm.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QM_SWEEP_LEAKS 1
#endif

namespace {

// Commands the sweep leaves out, each for a reason of its own: they wait for the user or for
// time to pass with arguments that read as valid, or end the process.
const std::set<std::string> kLeftOut = {
    "WaitEvent",   // waits for an event that never comes
    "WaitKeyDown", "WaitLeftMouse", "WaitRightMouse", "WaitMidMouse", "WaitTimer", "WaitPatternPosition",
    "WaitSampleEnd", "End", "Exit",
};

// Commands that wait for the user once their arguments read as valid, as they do when nil
// stands for an argument left out: nil is not tried on them.
const std::set<std::string> kWaitWithoutArguments = {"InKeyStr"};

// Commands that do not end with an argument error when the first value is a boolean, each for
// a reason of its own.
const std::set<std::string> kFirstNotChecked = {
    // They take a value of any type first.
    "Assert", "DebugPrint", "DebugStr", "DebugVal", "GetMetaTable", "GetType", "NPrint", "Print", "RawEqual",
    "ToString", "RaiseOnError",
    // It takes any type but refuses a boolean with its own wrong-type error.
    "IIf",
    // They read no argument at all: what they are given is ignored (a plug-in's command too).
    "GetVersion", "ShowPointer", "TextHeight", "SetMasterVolume", "TpDate", "TpSleep",
    // The number the sweep puts second (1, not 0) is itself refused before the layer is read.
    "SetLayerFilter",
    // They answer that no music callback is there or running before they read.
    "CreateMusic", "FillMusicBuffer",
};

// Commands that refuse a call of too few arguments as a usage error (1055), not as a missing
// argument: the sweep starts them at the least count they take.
const std::map<std::string, int> kLeastArguments = {{"MixSample", 6}};

// The largest number of arguments any command reads (DisplayBGPicPartFX).
constexpr int kPositions = 11;

#ifdef QM_SWEEP_LEAKS
// The leak reports of a check, one text per leaked block (its size line and its stack), that no
// earlier check reported: a block leaked once stays unreachable, and every later check would
// name it again.
std::vector<std::string> NewLeaks(std::set<std::string> *known, const std::string &file) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  __lsan_do_recoverable_leak_check();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::vector<std::string> found;
  std::string text = ReadWholeFile(file), leak;
  // Every block reported is the command's: what the libraries below keep for themselves is
  // suppressed by name (the test program's suppressions), and a block a library made for our
  // code shows no frame of ours when the fast stack stops in that library.
  auto flush = [&] {
    if (!leak.empty() && known->insert(leak).second) found.push_back(leak);
    leak.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.find("leak of") != std::string::npos) {
      flush();
      // The stack alone names the block: the byte count of an indirect leak changes with what hangs on it.
      leak = line.substr(0, line.find(' '));
    } else if (!leak.empty() && line.find("    #") == 0) {
      leak += "\n" + line;
    } else {
      flush();
    }
  }
  flush();
  return found;
}
#endif

// A table that answers `true` for every field it is asked: a wrong type in every option of an
// option table at once.
uint32_t AnswerTrue(VmState *L) {
  vm_pushboolean(L, 1);
  return 1;
}
void PushWrongEverywhere(VmState *L) {
  vm_newtable(L);
  vm_newtable(L);
  vm_pushstring(L, "__index");
  vm_pushcfunction(L, AnswerTrue);
  vm_settable(L, -3);
  vm_setmetatable(L, -2);
}

// The sweep runs in the sanitized build alone: elsewhere its helpers stand unused.
[[maybe_unused]] bool ArgumentError(uint32_t code) {
  switch (code) {
    case ERR_NUMEXPECTED: case ERR_STREXPECTED: case ERR_TABEXPECTED: case ERR_STRORNUM:
    case ERR_FUNCEXPECTED: case ERR_UDEXPECTED: case ERR_NUMTABLEARG: case ERR_STRTABLEARG:
      return true;
    default: return false;
  }
}

// The wrong values tried in each position; then the two ends of the 32-bit integers, which
// every integer a command reads may be and which must never overflow its arithmetic.
enum class Wrong { BOOLEAN, TABLE, NIL, FUNCTION, LIGHT, LOWEST, HIGHEST };
constexpr Wrong kWrongs[] = {Wrong::BOOLEAN, Wrong::TABLE, Wrong::NIL, Wrong::FUNCTION, Wrong::LIGHT};
constexpr Wrong kIntegerEnds[] = {Wrong::LOWEST, Wrong::HIGHEST};
[[maybe_unused]] const char *WrongName(Wrong w) {
  switch (w) {
    case Wrong::BOOLEAN: return "boolean";
    case Wrong::TABLE: return "table";
    case Wrong::NIL: return "nil";
    case Wrong::FUNCTION: return "function";
    case Wrong::LIGHT: return "light user datum";
    case Wrong::LOWEST: return "-2147483648";
    case Wrong::HIGHEST: return "2147483647";
  }
  return "?";
}
[[maybe_unused]] void PushWrong(VmState *L, Wrong w) {
  static int datum;
  switch (w) {
    case Wrong::BOOLEAN: vm_pushboolean(L, 1); break;
    case Wrong::TABLE: PushWrongEverywhere(L); break;
    case Wrong::NIL: vm_pushnil(L); break;
    case Wrong::FUNCTION: vm_pushcfunction(L, AnswerTrue); break;
    case Wrong::LIGHT: vm_pushlightuserdata(L, &datum); break;
    case Wrong::LOWEST: vm_pushnumber(L, -2147483648.0); break;
    case Wrong::HIGHEST: vm_pushnumber(L, 2147483647.0); break;
  }
}

// The loopback port of a listener that takes every connection the set-up opens.
int gListenPort = 0;

// A value the set-up hands a command: a number, a text, a list of that many zeros, or the
// listener's port.
struct SetupArg {
  enum Kind { NUM, STR, LIST, PORT } kind = NUM;
  double num = 0;
  const char *str = nullptr;
  SetupArg(double v) : num(v) {}  // NOLINT: rows read as plain numbers
  SetupArg(int v) : num(v) {}     // NOLINT
  SetupArg(const char *s) : kind(STR), str(s) {}  // NOLINT
  static SetupArg List(int count) {
    SetupArg a(count);
    a.kind = LIST;
    return a;
  }
  static SetupArg Port() {
    SetupArg a(0);
    a.kind = PORT;
    return a;
  }
};

const qmCommandEntry *FindCommand(const qmLibrary *const *libraries, const std::string &name) {
  for (const qmLibrary *const *lib = libraries; *lib; lib++)
    for (const qmCommandEntry *c = (*lib)->commands; c->name; c++)
      if (name == c->name) return c;
  return nullptr;
}

uint32_t CallCommand(PlayerVm &vm, const char *name, const std::vector<SetupArg> &args) {
  const qmCommandEntry *c = FindCommand(vm.libraries, name);
  if (!c) {
    ADD_FAILURE() << name << " is not a command";
    return ~0u;
  }
  VmState *L = vm.L;
  vm_settop(L, 0);
  vm_pushcfunction(L, c->handler);
  for (const SetupArg &a : args) {
    switch (a.kind) {
      case SetupArg::NUM: vm_pushnumber(L, a.num); break;
      case SetupArg::STR: vm_pushstring(L, a.str); break;
      case SetupArg::PORT: vm_pushnumber(L, gListenPort); break;
      case SetupArg::LIST:
        vm_newtable(L);
        for (int k = 0; k < int(a.num); k++) {
          vm_pushnumber(L, 0);
          vm_rawseti(L, -2, k);
        }
        break;
    }
  }
  const uint32_t code = vm_pcall(L, int(args.size()), 0, 0);
  vm_settop(L, 0);
  return code;
}

// An object of id 1 of every kind the commands take, so that a command finds what its
// numbers name and goes on to read the value that is wrong. Made again before every command:
// the command before may have freed or changed it. Creating with a number in use replaces the
// object, so this holds nothing twice.
struct SetupCall {
  const char *name;
  std::vector<SetupArg> args;
  bool mayFail;  // what the dummy drivers or the machine may not give
};
const std::vector<SetupCall> &ObjectsOfIdOne() {
  static const std::vector<SetupCall> calls = {
      {"EndSelect", {}, true},  // output back on the display, after a command chose a picture
      {"SelectDisplay", {1}, false},
      {"CreateBrush", {1, 32, 32}, false},
      {"CreateBGPic", {2, 32, 32}, false},  // 1 is the display's own; replacing it would take the layers
      {"CreateAnim", {1, 1, 16, 16, 2, 2}, false},
      {"CreateTextObject", {1, "Sweep"}, false},
      {"CreateSprite", {1, int(QMTYPE_BRUSH), 1}, false},
      {"AllocMem", {1, 256}, false},
      {"CreateSample", {1, SetupArg::List(64), 8000}, true},
      {"CreateSample", {2, SetupArg::List(64), 8000}, true},
      {"OpenMusic", {1, "sweep.wav"}, false},
      {"OpenVideo", {1, "sweep.cdxl"}, false},
      {"StartPath", {1}, false},
      {"MoveTo", {1, 0, 0}, false},
      {"LineTo", {1, 10, 10}, false},
      {"CreateClipRegion", {1, int(QMTYPE_BOX), 0, 0, 10, 10}, false},
      {"StartTimer", {1}, false},
      {"OpenFont", {1, ":::default_serif", 12}, false},
      {"OpenFile", {1, "sweep.txt", DOS_MODE_READWRITE}, true},
      {"OpenDirectory", {1, "."}, false},
      {"CreateButton", {1, 0, 0, 10, 10}, false},
      {"CreateKeyDown", {1, "A"}, false},
      {"CreatePointer", {1, int(QMTYPE_BRUSH), 1}, false},
      // A receive that waits for the silent peer ends soon.
      {"SetNetworkTimeout", {50}, false},
      {"CreateServer", {1, 0, "127.0.0.1"}, false},
      {"OpenConnection", {1, "127.0.0.1", SetupArg::Port()}, false},
      {"CreateUDPObject", {1, 0, "127.0.0.1"}, false},
  };
  return calls;
}

// The same with layers on: a brush on layer 1, a text object on layer 2 and an anim on layer 3.
const std::vector<SetupCall> &LayersOfIdOne() {
  static const std::vector<SetupCall> calls = {
      {"EnableLayers", {}, false},
      {"FreeLayers", {0}, false},
      {"DisplayBrush", {1, 0, 0}, false},
      {"DisplayTextObject", {1, 0, 0}, false},
      {"DisplayAnimFrame", {1, 0, 0, 1}, false},
  };
  return calls;
}

[[maybe_unused]] void MakeObjects(PlayerVm &vm, bool layers, std::set<std::string> *refused) {
  for (int part = 0; part < (layers ? 2 : 1); part++)
    for (const SetupCall &c : part ? LayersOfIdOne() : ObjectsOfIdOne()) {
      const uint32_t code = CallCommand(vm, c.name, c.args);
      if (std::getenv("QM_SWEEP_TRACE")) std::fprintf(stderr, "  set-up %s: %u\n", c.name, code);
      if (code && !c.mayFail && refused->insert(c.name).second)
        ADD_FAILURE() << "the set-up call " << c.name << " fails with " << code;
    }
  if (!layers) CallCommand(vm, "DisableLayers", {});
}

// The numbers that lead a command into each of its forms, for the first positions (1 in every
// other): a command whose first numbers choose a kind of object refuses the plain 1 before it
// reads the rest.
[[maybe_unused]] const std::map<std::string, std::vector<std::vector<double>>> &Forms() {
  // Collision's own kinds for a brush, a sprite or a layer against a box.
  constexpr double kBrushVsBox = 46, kLayerVsBox = 47, kSpriteVsBox = 48;
  static const std::map<std::string, std::vector<std::vector<double>>> forms = {
      {"Collision",
       {{QMTYPE_BRUSH}, {kBrushVsBox}, {QMTYPE_BOX}, {QMTYPE_SPRITE}, {kSpriteVsBox}, {QMTYPE_LAYER}, {kLayerVsBox}}},
      {"CreateSprite", {{1, QMTYPE_BRUSH}, {1, QMTYPE_ANIM}, {1, QMTYPE_TEXTOBJECT}, {1, QMTYPE_SPRITE}}},
      {"CreatePointer", {{1, QMTYPE_BRUSH}, {1, QMTYPE_SPRITE}, {1, QMTYPE_POINTER}}},
      {"CreateClipRegion", {{1, QMTYPE_BOX}, {1, QMTYPE_MASK}}},
      // Data kept on an object names the object by its type first.
      {"GetObjectData", {{QMTYPE_BRUSH, 1}}},
      {"SetObjectData", {{QMTYPE_BRUSH, 1}}},
      {"ClearObjectData", {{QMTYPE_BRUSH, 1}}},
      {"CopyObjectData", {{QMTYPE_BRUSH, 1, QMTYPE_TEXTOBJECT, 1}}},
      // Picture 1 is the display's own, not one of the script's.
      {"DisplayBGPic", {{2}}},
      {"ScaleBGPic", {{2}}},
      {"GetAttribute", {{QMTYPE_BGPIC, 2}}},
      // Undoing what was drawn of brush 1 (the layer the set-up shows) at a level.
      {"Undo", {{QMTYPE_BRUSH, 1}}},
      // A sample goes into another, and a mix wants a rate a sound can have.
      {"InsertSample", {{1, 2}}},
      {"MixSample", {{1, 64, 8000}}},
  };
  return forms;
}

// A command as the sweep calls it: a library's handler, or a plug-in's command found by its
// registered name.
struct SweptCommand {
  std::string name;
  VmCFunction handler = nullptr;
  std::string base;  // the plug-in's base table; empty: a global
};

void PushCommand(VmState *L, const SweptCommand &c) {
  if (c.handler) {
    vm_pushcfunction(L, c.handler);
    return;
  }
  std::string lower;
  for (char ch : c.name) lower += char(std::tolower(uint8_t(ch)));
  if (c.base.empty()) {
    vm_pushstring(L, lower.c_str());
    vm_gettable(L, VM_GLOBALSINDEX);
    return;
  }
  vm_pushstring(L, c.base.c_str());
  vm_gettable(L, VM_GLOBALSINDEX);
  vm_pushstring(L, lower.c_str());
  vm_gettable(L, -2);
  vm_remove(L, -2);
}

// Calls the command with `count` arguments: the value `what` at `wrong`, the form's numbers
// in the first positions, 1 in the others.
[[maybe_unused]] uint32_t CallWith(PlayerVm &vm, const SweptCommand &c, const std::vector<double> &form, int wrong,
                                   int count, Wrong what) {
  vm_settop(vm.L, 0);
  PushCommand(vm.L, c);
  for (int i = 1; i <= count; i++) {
    if (i == wrong) PushWrong(vm.L, what);
    else vm_pushnumber(vm.L, size_t(i) <= form.size() ? form[size_t(i - 1)] : 1);
  }
  const uint32_t code = vm_pcall(vm.L, count, 0, 0);
  vm_settop(vm.L, 0);
  return code;
}

// The commands of the loaded plug-ins that register any.
[[maybe_unused]] std::vector<SweptCommand> PluginCommands() {
  std::vector<SweptCommand> out;
  for (qmPlugin *p = GetPluginList(); p; p = p->next) {
    if (!p->handle || !(p->features & PLUGINFEAT_LIBRARY)) continue;
    qmPluginLibraryEntries lib = GetLibraryEntries(GetPluginSymbols(p->handle));
    const char *base = lib.getBaseTable();
    if (const qmPluginCommand *commands = lib.getCommands())
      for (const qmPluginCommand *c = commands; c->name; c++) out.push_back({c->name, nullptr, base ? base : ""});
  }
  return out;
}

// A WAVE file of 8-bit mono sound, and a CDXL video of three pictures: the music and the
// video of id 1.
[[maybe_unused]] void WriteMediaFiles(const TempDir &dir) {
  std::string wav = "RIFF....WAVEfmt ";
  auto le = [&wav](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) wav += char(v >> (8 * i));
  };
  le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
  wav += "data";
  le(4000, 4);
  for (int i = 0; i < 4000; i++) wav += char(128 + (i % 32) - 16);
  const uint32_t riff = uint32_t(wav.size() - 8);
  for (int i = 0; i < 4; i++) wav[size_t(4 + i)] = char(riff >> (8 * i));
  WriteFile(dir / "sweep.wav", wav);
  WriteFile(dir / "sweep.cdxl", CdxlFixture{}.File());
}

// A listener on a loopback port that takes the connections the set-up opens and keeps the last
// few open (the older ones go as new ones come).
struct Listener {
  int fd = -1;
  std::thread taker;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    gListenPort = ntohs(a.sin_port);
    taker = std::thread([this] {
      std::vector<int> open;
      for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) {
        open.push_back(c);
        if (open.size() > 8) {
          close(open.front());
          open.erase(open.begin());
        }
      }
      for (int c : open) close(c);
    });
  }
  ~Listener() {
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);  // ends the accept
    if (taker.joinable()) taker.join();
    close(fd);
  }
};

// What the sweep of one library in one world goes over: the library's index in the player's
// table (the table's length: the commands of the test plug-ins), layers on or off, and the share
// of its commands (every shares-th command from the share-th on).
struct SweepPart {
  int library;
  bool layers;
  int share, shares;
};

// How a part shows in the test's listing.
[[maybe_unused]] void PrintTo(const SweepPart &p, std::ostream *os) {
  *os << "library " << p.library << (p.layers ? " with layers" : "") << ", share " << p.share + 1 << " of "
      << p.shares;
}

int LibraryCount() {
  int n = 0;
  while (kPlayerLibraries[n]) n++;
  return n;
}

// Libraries whose commands take long under the sanitizer (a transition runs its frames, a
// brush command works on whole pictures) are swept in shares.
int SharesOf(int library) {
  static const std::map<std::string, int> shares = {{"transitionfx", 4}, {"brush", 2}, {"system", 2}};
  if (library >= LibraryCount()) return 1;
  const auto found = shares.find(kPlayerLibraries[library]->name);
  return found == shares.end() ? 1 : found->second;
}

std::vector<SweepPart> SweepParts() {
  std::vector<SweepPart> parts;
  for (int i = 0; i <= LibraryCount(); i++)
    for (bool layers : {false, true})
      for (int share = 0; share < SharesOf(i); share++) parts.push_back({i, layers, share, SharesOf(i)});
  return parts;
}

std::string PartName(const ::testing::TestParamInfo<SweepPart> &info) {
  const SweepPart &p = info.param;
  std::string name = p.library < LibraryCount() ? kPlayerLibraries[p.library]->name : "plugins";
  for (char &ch : name)
    if (!std::isalnum(uint8_t(ch))) ch = '_';
  if (p.layers) name += "_layers";
  if (p.shares > 1) name += "_" + std::to_string(p.share + 1) + "of" + std::to_string(p.shares);
  return name;
}

class ArgumentSweep : public ::testing::TestWithParam<SweepPart> {};

// Commands that, given an integer end where a time stands, wait that long (a quit ends them, not
// the passing of the work's steps), or wait for that much typing.
const std::set<std::string> kLongAtIntegerEnds = {
    "Wait", "VWait", "WaitSongPosition", "InKeyStr", "PlayAnim", "PlayAnimDisk",
};

// A command asked for a long work by an integer end (a transition of that many steps, an anim
// played that many times) is asked to quit after a while, as a user would: the sweep looks for
// overflows and leaks on the way in and out, not for the end of the work.
std::chrono::steady_clock::time_point gCallCutAt = std::chrono::steady_clock::time_point::max();
void (*gServiceEvents)(VmState *) = nullptr;
void (*gPollQuit)(VmState *) = nullptr;
void QuitWhenCallRunsLong(VmState *L) {
  if (std::chrono::steady_clock::now() > gCallCutAt) vm_setendrequested(L, 1);
}
[[maybe_unused]] void ServiceThenCut(VmState *L) {
  if (gServiceEvents) gServiceEvents(L);
  QuitWhenCallRunsLong(L);
}
[[maybe_unused]] void PollThenCut(VmState *L) {
  if (gPollQuit) gPollQuit(L);
  QuitWhenCallRunsLong(L);
}

// One library's commands called with the wrong values of the sweep in each position (or with
// the integer ends): never a crash, an overflow or a block left behind.
void SweepLibrary(const SweepPart &part, bool integerEnds) {
#ifndef QM_SWEEP_LEAKS
  (void)part, (void)integerEnds;
  GTEST_SKIP() << "leaks are looked for in the sanitized build";
#else
  const int library = part.library;
  const bool layers = part.layers;
  TempDir dir;  // files the commands make with names from plain numbers land here
  // The folder the program started in comes back however the test ends: the tests after this
  // one run there, and the temporary folder goes.
  struct BackToStart {
    std::string path = std::filesystem::current_path().string();
    ~BackToStart() { std::filesystem::current_path(path); }
  } back;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  WriteMediaFiles(dir);
  Listener listener;
  // Headless: the desktop layer's own drivers, not modules of the machine's window system.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  PlayerVm vm;
  // The window work and the layer engine behind the display commands, as the player wires them.
  WireDisplayServices(vm.L);
  // A sound output that plays into nothing, so that the sound commands get past the device.
  SetAudioSink(&kNullAudioSink);
  // The test plug-in with commands of its own, and the vector plug-in behind the path commands,
  // loaded from a folder of their own as the player loads its plug-ins.
  std::filesystem::create_directory(dir / "plugins");
  std::filesystem::copy_file(std::string(QM_TEST_PLUGIN_DIR) + "/tp.qmp", dir / "plugins/tp.qmp");
  std::filesystem::copy_file(QM_VECTOR_PLUGIN, dir / "plugins/vectorcairo.qmp");
  ScanPluginDirectory((dir / "plugins/player").c_str(), nullptr);
  ASSERT_EQ(RegisterAllPlugins(vm.L), 0u);
  struct PluginsGo {
    PlayerVm &vm;
    ~PluginsGo() {
      if (vm.L) FreePluginLibraries(vm.L);
      vm.Close();
      FreePlugins();
      SetAudioSink(nullptr);
    }
  } pluginsGo{vm};
  // The player always has its first display; many commands draw into it.
  ASSERT_EQ(vm.Run(".func maxstack=4\n  .k \"createdisplay\" 1 \"opendisplay\"\n"
                   "      GETGLOBAL 0 k0\n      LOADK 1 k1\n      CALL 0 2 1\n"
                   "      GETGLOBAL 0 k2\n      LOADK 1 k1\n      CALL 0 2 1\n      RETURN 0 1\n.end\n"),
            0u);
  if (integerEnds) {
    qmPlayerContext *ctx = GetPlayerContext(vm.L);
    gServiceEvents = ctx->serviceEvents;
    gPollQuit = ctx->pollQuit;
    ctx->serviceEvents = ServiceThenCut;
    ctx->pollQuit = PollThenCut;
  }
  std::vector<SweptCommand> commands;
  std::string libraryName = "plug-ins";
  if (library < LibraryCount()) {
    libraryName = kPlayerLibraries[library]->name;
    int index = 0;
    for (const qmCommandEntry *c = kPlayerLibraries[library]->commands; c->name; c++, index++)
      if (index % part.shares == part.share) commands.push_back({c->name, c->handler, ""});
  } else {
    commands = PluginCommands();
    EXPECT_FALSE(commands.empty()) << "the test plug-in's commands";
  }
  std::set<std::string> knownLeaks, refused;
  // What the set-up keeps is not the commands': both set-ups run once before the first check.
  MakeObjects(vm, true, &refused);
  MakeObjects(vm, false, &refused);
  vm_collectgarbage(vm.L);
  NewLeaks(&knownLeaks, dir.path() + "/leaks.txt");
  // A watchdog names a command that does not come back.
  std::atomic<const char *> current{nullptr};
  std::atomic<uint64_t> calls{0};
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    uint64_t seen = ~uint64_t(0);
    while (!done) {
      for (int i = 0; i < 600 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (done) break;
      if (calls.load() == seen) {
        std::fprintf(stderr, "the sweep is stuck in %s\n", current.load() ? current.load() : "?");
        std::abort();
      }
      seen = calls.load();
    }
  });
  int argumentErrors = 0, otherEnds = 0;
  std::set<std::string> firstChecked;
  std::map<std::string, std::string> firstEnds;
  const std::vector<std::vector<double>> plain = {{}};
  for (const SweptCommand &c : commands) {
    if (kLeftOut.count(c.name) || (integerEnds && kLongAtIntegerEnds.count(c.name))) continue;
    // QM_SWEEP_ONLY=name sweeps that command alone, to look at one closely.
    if (const char *only = std::getenv("QM_SWEEP_ONLY"); only && std::string(only) != c.name) continue;
    current = c.name.c_str();
    const auto forms = Forms().find(c.name);
    for (const std::vector<double> &form : forms == Forms().end() ? plain : forms->second) {
      // How many arguments the command wants at least, found with the wrong value first so
      // that nothing is done: the wrong value then goes into each position in turn, the
      // form's numbers or 1 in all the others.
      // A call that ends with an argument error has done nothing; after any other end the
      // objects are made again.
      bool fresh = false;
      auto call = [&](int wrong, int count, Wrong what) {
        if (!fresh) MakeObjects(vm, layers, &refused);
        if (integerEnds) gCallCutAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        const uint32_t code = CallWith(vm, c, form, wrong, count, what);
        gCallCutAt = std::chrono::steady_clock::time_point::max();
        vm_setendrequested(vm.L, 0);
        calls++;
        fresh = ArgumentError(code) || code == ERR_MISSINGPARAMTR || code == ERR_TOOMANYARGS;
        return code;
      };
      const auto given = kLeastArguments.find(c.name);
      int least = given == kLeastArguments.end() ? 1 : given->second;
      uint32_t first = call(1, least, Wrong::BOOLEAN);
      for (; least < kPositions && first == ERR_MISSINGPARAMTR; least++) first = call(1, least + 1, Wrong::BOOLEAN);
      // The first value wrong: a command that takes arguments reads it before it does
      // anything else, and one that takes none refuses it.
      // Without layers, a layer command answers that it needs them before it reads.
      if (ArgumentError(first) || (first == ERR_TOOMANYARGS && least == 1) || (!layers && first == ERR_NOLAYERS))
        firstChecked.insert(c.name);
      else if (!integerEnds) firstEnds[c.name] += std::to_string(first) + " ";
      for (Wrong what : integerEnds ? std::vector<Wrong>(std::begin(kIntegerEnds), std::end(kIntegerEnds))
                                    : std::vector<Wrong>(std::begin(kWrongs), std::end(kWrongs)))
        for (int wrong = what == Wrong::BOOLEAN ? 2 : 1;
             wrong <= kPositions && !(what == Wrong::NIL && kWaitWithoutArguments.count(c.name)); wrong++) {
          // A form may want more arguments than the least the command takes.
          int count = std::max(wrong, least);
          uint32_t code = call(wrong, count, what);
          while (code == ERR_MISSINGPARAMTR && count < kPositions) code = call(wrong, ++count, what);
          if (std::getenv("QM_SWEEP_TRACE"))
            std::fprintf(stderr, "%s%s wrong %d %s: %u\n", c.name.c_str(), layers ? " (layers)" : "", wrong,
                         WrongName(what), code);
          (ArgumentError(code) ? argumentErrors : otherEnds)++;
        }
    }
    vm_settop(vm.L, 0);
    vm_collectgarbage(vm.L);
    for (const std::string &leak : NewLeaks(&knownLeaks, dir.path() + "/leaks.txt"))
      ADD_FAILURE() << libraryName << ": " << c.name << (layers ? " (layers on)" : "") << " leaves a block behind:\n"
                    << leak;
  }
  done = true;
  watchdog.join();
  for (const auto &[name, codes] : firstEnds)
    if (!firstChecked.count(name) && !kFirstNotChecked.count(name))
      ADD_FAILURE() << name << " with a boolean first ends with " << codes << "not an argument error";
  std::printf("%d argument errors, %d other ends\n", argumentErrors, otherEnds);
#endif
}

}  // namespace

TEST_P(ArgumentSweep, WrongTypesFailWithoutCrashOrLeak) { SweepLibrary(GetParam(), false); }

// Under UBSan an overflow ends the program with its place.
TEST_P(ArgumentSweep, IntegerEndsNeverOverflow) { SweepLibrary(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Libraries, ArgumentSweep, ::testing::ValuesIn(SweepParts()), PartName);
