// The host table's guard: a host function that fails answers a neutral value and leaves its
// code for the caller of the plug-in, with the VM put back, even outside any protected call.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "player/plugins.h"
#include "runtime/applet.h"
#include "runtime/errcodes.h"
#include "runtime/rtsupport.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vm/vm_state.h"
#include "runtime/vnames.h"
#include "display/displayhooks.h"
#include "runtime/rttags.h"
#include "tests/display/brush/brush_vm.h"
#include "tests/platform/tempdir.h"
#include "tools/appletwriter.h"
#include "tests/runtime/rt_test_util.h"

namespace {

// Reads entry slot of the VM group in the host table and casts it to F, so F must be the exact
// signature of the function in that slot.
template <typename F>
F Slot(int slot) {
  return reinterpret_cast<F>(GetHostTable()->sub[HOSTSUB_VM][slot]);
}

// Calls the check through the host table's slot, so a failing check records its code where
// SwapHostCallError reads it, instead of ending the call.
double CheckNumber(VmState *L, int i) { return Slot<double (*)(VmState *, int)>(HOSTVM_CHECKNUMBER)(L, i); }

// An __index that fails as a command does.
uint32_t FailingIndex(VmState *) { return ERR_MEM; }

}  // namespace

// Each case runs on a fresh RtVm with the kept failure cleared first. It then checks the answer,
// the kept code, the raised flag, and that the VM is back at its base.
TEST(HostTable, FailingCallsAnswerACode) {
  struct Case {
    const char *name;
    std::function<std::string(VmState *)> call;  // pushes what it needs, calls, gives the answer
    std::string answer;
    // The code expected after the call, 0 when it must succeed; the raised flag is expected
    // exactly when it is non-zero.
    uint32_t code;
  } cases[] = {
      {"a check that passes",
       [](VmState *L) {
         vm_pushnumber(L, 5);
         // std::to_string prints six decimals, so the passing check of 5 reads "5.000000".
         return std::to_string(CheckNumber(L, 1));
       },
       "5.000000", 0},
      {"a number check on a text",
       [](VmState *L) {
         vm_pushstring(L, "x");
         // "x" is no number: the slot answers 0 and returns, so the lambda goes on and gives
         // "0.000000".
         return std::to_string(CheckNumber(L, 1));
       },
       "0.000000", ERR_NUMEXPECTED},
      {"a text check on a table: an empty text",
       [](VmState *L) {
         vm_newtable(L);
         // Preset to 99 so the answer shows the failing check writes 0 into the length.
         size_t len = 99;
         const char *s = Slot<const char *(*)(VmState *, int, size_t *)>(HOSTVM_CHECKSTRING)(L, 1, &len);
         // Building a std::string from a null pointer is undefined, so this line also shows the
         // failing check gives a real, empty text.
         return "'" + std::string(s) + "' " + std::to_string(len);
       },
       "'' 0", ERR_STREXPECTED},
      {"RaiseError returns",
       [](VmState *L) {
         // Any non-zero code does here; the point is that control comes back to the next line.
         Slot<void (*)(VmState *, uint32_t)>(HOSTVM_RAISEERROR)(L, 1234);
         return std::string("back");
       },
       "back", 1234},
      {"the first failure is the one kept",
       [](VmState *L) {
         vm_pushstring(L, "x");
         CheckNumber(L, 1);
         // This second failure is dropped: the kept code stays ERR_NUMEXPECTED from the check
         // above, not 1234.
         Slot<void (*)(VmState *, uint32_t)>(HOSTVM_RAISEERROR)(L, 1234);
         return std::string();
       },
       "", ERR_NUMEXPECTED},
      {"a metamethod failing inside gettable",
       [](VmState *L) {
         vm_newtable(L);
         vm_newtable(L);
         vm_pushstring(L, "__index");
         vm_pushcfunction(L, FailingIndex);
         // The stack is table, metatable, "__index", function; settable at -3 stores the function
         // in the metatable and pops both. Setmetatable then hangs it on the table at index 1.
         vm_settable(L, -3);
         vm_setmetatable(L, 1);
         vm_pushstring(L, "key");
         // "key" is missing from the table at index 1, so the lookup calls FailingIndex, whose
         // ERR_MEM becomes the kept code. The stack is still two deep, as after a lookup that
         // answered.
         Slot<void (*)(VmState *, int)>(HOSTVM_GETTABLE)(L, 1);
         return std::to_string(vm_gettop(L));
       },
       "2", ERR_MEM},
      {"no memory for a new text",
       [](VmState *L) {
         // A limit equal to the blocks in use leaves no room, so pushing a text the VM does not
         // hold yet must fail to allocate. The expected top of 0 shows nothing was pushed.
         G(L)->memlimit = G(L)->nblocks;
         Slot<void (*)(VmState *, const char *)>(HOSTVM_PUSHSTRING)(L, "a text not interned yet");
         // Reset before the checks and the VM's teardown, which would otherwise run under the same
         // limit.
         G(L)->memlimit = 0;
         return std::to_string(vm_gettop(L));
       },
       "0", ERR_MEM},
  };
  for (const Case &c : cases) {
    RtVm vm;
    VmState *L = vm.L;
    // Clears any code left by an earlier test, since only the first failure is kept and a stale
    // one would hide this case's.
    SwapHostCallError({});
    EXPECT_EQ(c.call(L), c.answer) << c.name;
    // Swapping in an empty record both reads the kept failure and clears it for the next case.
    qmHostCallError failure = SwapHostCallError({});
    EXPECT_EQ(failure.code, c.code) << c.name;
    EXPECT_EQ(failure.raised, c.code != 0) << c.name;
    // The VM is back at its base, as a protected call leaves it.
    EXPECT_EQ(L->ci, L->base_ci) << c.name;
    // No jump point is left set, so a later error in this VM cannot jump into a frame that has
    // returned.
    EXPECT_EQ(L->errorJmp, nullptr) << c.name;
  }
}

namespace {

// Like Slot, for any group: sub picks the group, slot the entry, and F must match that entry's
// signature.
template <typename F>
F HostSlot(int sub, int slot) {
  return reinterpret_cast<F>(GetHostTable()->sub[sub][slot]);
}

}  // namespace

// Every group is filled; the last one holds the built-in faces, then their sizes.
TEST(HostTable, EverySlotIsFilled) {
  const qmHostTable *host = GetHostTable();
  EXPECT_EQ(host->version, 5);
  EXPECT_EQ(host->revision, 2);
  // Each group's slot count comes from kHostSubTableSlots, so a group that grows is checked
  // without changing this loop.
  for (int sub = 0; sub < HOSTSUB_COUNT; sub++)
    for (int slot = 0; slot < kHostSubTableSlots[sub]; slot++)
      EXPECT_NE(host->sub[sub][slot], nullptr) << "sub-table " << sub << " slot " << slot;
  // Slots 3 to 5 of the font group hold these sizes as integers, in the order of the data pointers
  // in slots 0 to 2.
  const uintptr_t sizes[3] = {65932, 49224, 60280};
  for (int face = 0; face < 3; face++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host->sub[HOSTSUB_FONTDATA][3 + face]), sizes[face]) << face;
    // A TrueType face begins with the version 1.0 of its table directory.
    const auto *data = static_cast<const uint8_t *>(host->sub[HOSTSUB_FONTDATA][face]);
    // The four bytes include zeros, so both sides are built with an explicit length of 4; a
    // C-string comparison would stop at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), 4), std::string("\0\1\0\0", 4)) << face;
  }
}

// The slots that serve a run answer nothing outside one; the file and picture slots work alone.
TEST(HostTable, SlotsOutsideARun) {
  // Unbinds any run, so every slot below answers as it does with no run at all.
  BindHostRun(nullptr);
  // Preset so the expected "" shows the slot writes an empty text rather than leaving the buffer.
  char date[64] = "unchanged";
  HostSlot<void (*)(char *, size_t)>(HOSTSUB_SYSTEM, HOSTSYS_FORMATCURRENTDATE)(date, sizeof date);
  EXPECT_STREQ(date, "");
  EXPECT_EQ(HostSlot<uint32_t (*)(const char *)>(HOSTSUB_SYSTEM, HOSTSYS_REGISTERUSEREVENT)("onplugin"), 0u);
  // The same two-word handle locks brush 1 in SlotsOfARun; with no run bound, both lock slots
  // answer null.
  const uintptr_t brush[2] = {1, 0};
  qmHostBrushView view{};
  EXPECT_EQ(HostSlot<void *(*)(const uintptr_t *, void *, qmHostBrushView *)>(HOSTSUB_DISPLAY, HOSTDISP_LOCKBRUSH)(
                brush, nullptr, &view),
            nullptr);
  qmHostSampleLock sample{};
  EXPECT_EQ(HostSlot<void *(*)(const uintptr_t *, int32_t, void *, qmHostSampleLock *)>(HOSTSUB_SOUND,
                                                                                       HOSTSOUND_LOCKSAMPLE)(
                brush, 0, nullptr, &sample),
            nullptr);

  TempDir dir;
  // The file part is the text after the last '/': "a/b/c.txt" gives "c.txt".
  EXPECT_STREQ(HostSlot<const char *(*)(const char *)>(HOSTSUB_FILE, HOSTFILE_GETFILEPART)("a/b/c.txt"), "c.txt");
  char cwd[1100] = {};
  HostSlot<char *(*)(char *, size_t)>(HOSTSUB_FILE, HOSTFILE_GETCURRENTDIRNAME)(cwd, sizeof cwd);
  EXPECT_EQ(std::string(cwd), std::filesystem::current_path().string());

  // A 2 x 1 BMP of 24 bits: blue, green and red bytes, the row padded to 8 bytes.
  std::vector<uint8_t> bmp(54 + 8, 0);
  // Writes the n low bytes of v, least significant first, as BMP fields are little-endian; le(2,
  // 62, 4) puts 62, 0, 0, 0 at offsets 2 to 5.
  auto le = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) bmp[at + i] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  // BMP header fields: file size 62 (54 + 8), pixel data at 54, a 40-byte info header, width 2,
  // height 1, one plane, 24 bits per pixel.
  le(2, uint32_t(bmp.size()), 4), le(10, 54, 4), le(14, 40, 4), le(18, 2, 4), le(22, 1, 4), le(26, 1, 2), le(28, 24, 2);
  const uint8_t row[6] = {0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA};
  std::copy(row, row + 6, bmp.begin() + 54);
  qmtools::WriteBytes(dir / "p.bmp", bmp);
  // Alpha preset to -1 so the expected 0 shows the slot writes it.
  int32_t w = 0, h = 0, alpha = -1;
  EXPECT_EQ(HostSlot<int (*)(const char *, int32_t *, int32_t *, int32_t *)>(HOSTSUB_DISPLAY, HOSTDISP_GETIMAGESIZE)(
                (dir / "p.bmp").c_str(), &w, &h, &alpha),
            1);
  EXPECT_EQ(std::vector<int32_t>({w, h, alpha}), std::vector<int32_t>({2, 1, 0}));
  void *image = HostSlot<void *(*)(const char *, void *, int32_t *, int32_t *, int32_t *)>(
      HOSTSUB_DISPLAY, HOSTDISP_LOADIMAGE)((dir / "p.bmp").c_str(), nullptr, &w, &h, &alpha);
  ASSERT_NE(image, nullptr);
  // ABGR, opaque: the picture has no alpha channel.
  const uint32_t *pixels = HostSlot<uint32_t *(*)(void *)>(HOSTSUB_DISPLAY, HOSTDISP_GETBITMAPPIXELS)(image);
  // Pixel 0 has bytes blue 0x33, green 0x22, red 0x11. Red lands in the low byte and blue in bits
  // 16 to 23, under an alpha of 0xFF.
  EXPECT_EQ(pixels[0], 0xFF332211u);
  EXPECT_EQ(pixels[1], 0xFFCCBBAAu);
  HostSlot<void (*)(void *)>(HOSTSUB_DISPLAY, HOSTDISP_FREEIMAGE)(image);
  // Loading a file that does not exist answers null rather than an empty image.
  EXPECT_EQ(HostSlot<void *(*)(const char *, void *, int32_t *, int32_t *, int32_t *)>(
                HOSTSUB_DISPLAY, HOSTDISP_LOADIMAGE)((dir / "none.bmp").c_str(), nullptr, &w, &h, &alpha),
            nullptr);

  // Examining a folder of one file of 5 bytes.
  std::filesystem::create_directory(dir / "sub");
  qmtools::WriteBytes(dir / "sub/five.txt", {1, 2, 3, 4, 5});
  qmVirtualLock *lock = LockVirtualPath((dir / "sub").c_str(), 0);
  ASSERT_NE(lock, nullptr);
  qmHostExamineRecord record{};
  using Examine = int (*)(qmVirtualLock *, qmHostExamineRecord *);
  using ExamineNext = int (*)(qmVirtualLock *, void *, qmHostExamineRecord *);
  // Examining the lock describes the folder itself: it has no name and isDirectory is set.
  EXPECT_EQ(HostSlot<Examine>(HOSTSUB_FILE, HOSTFILE_EXAMINE)(lock, &record), 1);
  EXPECT_EQ(record.name, nullptr);
  EXPECT_EQ(record.isDirectory, 1u);
  // Asserted because the next lines read record.name, which must then point at the entry's name.
  ASSERT_EQ(HostSlot<ExamineNext>(HOSTSUB_FILE, HOSTFILE_EXAMINENEXT)(lock, nullptr, &record), 1);
  EXPECT_STREQ(record.name, "five.txt");
  EXPECT_EQ(record.isDirectory, 0u);
  EXPECT_EQ(record.size, 5u);
  // 0 after the folder's one file ends the listing.
  EXPECT_EQ(HostSlot<ExamineNext>(HOSTSUB_FILE, HOSTFILE_EXAMINENEXT)(lock, nullptr, &record), 0);
  UnlockVirtualPath(lock);
}

// Bound to a run, the brush, display and sample slots reach its objects.
TEST(HostTable, SlotsOfARun) {
  BrushVm vm;
  // Makes brush 1 of 2 × 1 from two ARGB words, as the width, height and pixel checks below show.
  ASSERT_EQ(vm.FromArray(1, {0xFF102030, 0xFF405060}, 2, 1).code, 0u);
  // Only the VM is set in the run; the brush, display and sample slots find the run's objects
  // through it.
  const qmHostRun run = {vm.L, nullptr, nullptr, nullptr, nullptr};
  BindHostRun(&run);
  // The brush slots answer null for a number the run has no brush under, such as 9.
  const uintptr_t brush[2] = {1, 0}, missing[2] = {9, 0};
  using Lock = void *(*)(const uintptr_t *, void *, qmHostBrushView *);
  qmHostBrushView view{};
  void *lock = HostSlot<Lock>(HOSTSUB_DISPLAY, HOSTDISP_LOCKBRUSH)(brush, nullptr, &view);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(std::vector<int32_t>({view.width, view.height, view.bytesPerPixel}), std::vector<int32_t>({2, 1, 4}));
  // Bitmaps hold words 0xBBGGRR00 (pixel format 11, the low byte unused).
  EXPECT_EQ(view.pixelFormat, 11);
  const uint32_t p = view.pixels[1];
  // Reorders 0xBBGGRR00 into 0xRRGGBB. Pixel 1, given as 0xFF405060, is stored as 0x60504000, so
  // red 0x40 moves to bits 16 to 23 and blue 0x60 to the low byte; alpha is dropped.
  EXPECT_EQ((p >> 8 & 0xFF) << 16 | (p >> 16 & 0xFF) << 8 | p >> 24, 0x405060u);
  EXPECT_EQ(view.mask, nullptr);
  // Unlocked before the next lock attempt, which must fail only because the brush is missing.
  HostSlot<void (*)(void *)>(HOSTSUB_DISPLAY, HOSTDISP_UNLOCKBRUSH)(lock);
  EXPECT_EQ(HostSlot<Lock>(HOSTSUB_DISPLAY, HOSTDISP_LOCKBRUSH)(missing, nullptr, &view), nullptr);

  int32_t w = 0, h = 0, plain = 0;
  // The tag list ends at tag 0; tags 1, 2 and 3 carry the addresses the slot writes into.
  qmTagItem tags[] = {{1, uintptr_t(&w)}, {2, uintptr_t(&h)}, {3, uintptr_t(&plain)}, {0, 0}};
  uint32_t *argb = HostSlot<uint32_t *(*)(const uintptr_t *, qmTagItem *)>(HOSTSUB_DISPLAY, HOSTDISP_GETBRUSHARGB)(
      brush, tags);
  ASSERT_NE(argb, nullptr);
  EXPECT_EQ(std::vector<int32_t>({w, h, plain}), std::vector<int32_t>({2, 1, 1}));
  EXPECT_EQ(argb[0], 0xFF102030u);
  // The copy is freed by its matching slot, not by the test's allocator.
  HostSlot<void (*)(uint32_t *)>(HOSTSUB_DISPLAY, HOSTDISP_FREEBRUSHARGB)(argb);

  // The display name of a virtual file is written into the run's applet record; a plain name is
  // answered with a part of itself.
  qmApplet applet{};
  qmApplet *own = GetAppletRecord(vm.L);
  // The run's own record is swapped for a local one, so the display name written lands in applet.
  // It is put back below, before applet goes out of scope.
  SetAppletRecord(vm.L, &applet);
  using FilePart = const char *(*)(const char *);
  const char *shown = HostSlot<FilePart>(HOSTSUB_FILE, HOSTFILE_GETFILEPART)(":::chunk4196:20*pic.png//x/app");
  EXPECT_STREQ(shown, "pic.png");
  // The answer points into the applet record, not into the argument.
  EXPECT_EQ(shown, applet.displayName);
  const char *plainName = "a/b/c.txt";
  // A plain name gets a pointer into the argument itself: "a/b/" is 4 characters, so it points at
  // "c.txt".
  EXPECT_EQ(HostSlot<FilePart>(HOSTSUB_FILE, HOSTFILE_GETFILEPART)(plainName), plainName + 4);
  SetAppletRecord(vm.L, own);

  // A satellite through the slots: attached to display 1, its reported click is the display's.
  using Attach = qmDisplayHook *(*)(const uintptr_t *, qmDisplayHookFunction, void *, qmTagItem *);
  const uintptr_t display[2] = {1, 0};
  qmDisplayHook *node = HostSlot<Attach>(HOSTSUB_DISPLAY, HOSTDISP_ATTACHDISPLAYHOOK)(
      display, [](qmDisplayHook *, uint32_t, void *, void *) {}, nullptr, nullptr);
  ASSERT_NE(node, nullptr);
  // Clears queued events first, so the event peeked below is the one posted through the hook.
  RemoveEvents(kRemoveAllEvents, 1);
  HostSlot<void (*)(qmDisplayHook *, uint32_t, uint32_t, uint32_t, uint32_t)>(
      HOSTSUB_SYSTEM, HOSTSYS_POSTHOOKEDDISPLAYEVENT)(node, 1, 3, 4, 1);
  qmQueuedEvent e{};
  // PeekEvent answers 1 when it found an event and filled e.
  ASSERT_EQ(PeekEvent(0, &e, 0), 1u);
  EXPECT_EQ(e.type, uint32_t(EVENT_LEFTBUTTON));
  EXPECT_EQ(e.owner, vm.d);
  HostSlot<void (*)(qmDisplayHook *)>(HOSTSUB_DISPLAY, HOSTDISP_DETACHDISPLAYHOOK)(node);
  // Detaching removes the hook from the display's satellites, and it was the only one.
  EXPECT_EQ(vm.d->satellites, nullptr);
  // Unbound because run and vm are locals; a later test must not reach their freed VM.
  BindHostRun(nullptr);
}

// A display that shows a video takes no satellite: the video engine draws into its window.
TEST(HostTable, NoSatelliteOnADisplayShowingAVideo) {
  BrushVm vm;
  const qmHostRun run = {vm.L, nullptr, nullptr, nullptr, nullptr};
  BindHostRun(&run);
  qmPlayerContext *ctx = GetPlayerContext(vm.L);
  ASSERT_NE(ctx, nullptr);
  // Static so the captureless lambda below can read it and still convert to a function pointer.
  static const qmDisplay *showing = nullptr;
  // The context's own hook is kept and put back at the end, since ctx outlives this test's change.
  const auto wired = ctx->videoOnDisplay;
  ctx->videoOnDisplay = [](VmState *, const qmDisplay *d) { return d == showing ? 1 : 0; };
  using Attach = qmDisplayHook *(*)(const uintptr_t *, qmDisplayHookFunction, void *, qmTagItem *);
  const uintptr_t display[2] = {1, 0};
  // Preset to -1 so a refused attach is seen to write no tag.
  int32_t w = -1;
  qmTagItem tags[] = {{1, uintptr_t(&w)}, {0, 0}};
  showing = vm.d;
  EXPECT_EQ(HostSlot<Attach>(HOSTSUB_DISPLAY, HOSTDISP_ATTACHDISPLAYHOOK)(
                display, [](qmDisplayHook *, uint32_t, void *, void *) {}, nullptr, tags),
            nullptr);
  EXPECT_EQ(vm.d->satellites, nullptr);
  EXPECT_EQ(w, -1);
  showing = nullptr;
  qmDisplayHook *node = HostSlot<Attach>(HOSTSUB_DISPLAY, HOSTDISP_ATTACHDISPLAYHOOK)(
      display, [](qmDisplayHook *, uint32_t, void *, void *) {}, nullptr, tags);
  ASSERT_NE(node, nullptr);
  // Tag 1 receives the unscaled width of the display's background picture.
  EXPECT_EQ(w, vm.d->bgpic->unscaledWidth);
  HostSlot<void (*)(qmDisplayHook *)>(HOSTSUB_DISPLAY, HOSTDISP_DETACHDISPLAYHOOK)(node);
  ctx->videoOnDisplay = wired;
  BindHostRun(nullptr);
}
