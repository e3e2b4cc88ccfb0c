// Brush records kept in a bare object registry and a scene, with no VM: lookup flags, the
// selected-output check, copies and frees.
#include "display/brush.h"

#include <gtest/gtest.h>

#include "display/bgpic.h"
#include "display/display.h"
#include "display/displayops.h"
#include "display/scene.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"

namespace {

struct BrushRegistry {
  qmObjectRegistry *objects = nullptr;
  BrushRegistry() { EXPECT_EQ(NewObjectRegistry(nullptr, &objects), 0u); }
  ~BrushRegistry() {
    FreeAllBrushes(objects);
    FreeObjectRegistry(objects);
  }
  qmBrush *Add(uint32_t id, int32_t width = 4, int32_t height = 3) {
    qmObjectId oid{id, 0};
    qmBrush *b = nullptr;
    EXPECT_EQ(CreateBrushNode(objects, &oid, width, height, 0x123456, 0, 0, 0, 0, &b), 0u);
    return b;
  }
};

// The checks run in a fixed order, so a brush that fails several of them reports the first.
TEST(BrushRecord, FindFlagsInOrder) {
  BrushRegistry r;
  r.Add(1);
  r.Add(2)->kind = BRUSHKIND_VECTOR;
  r.Add(3)->hardware = 1;
  r.Add(4)->deleted = 1;
  r.Add(5)->lock = 1;
  qmBrush *all = r.Add(6);
  all->kind = BRUSHKIND_VECTOR, all->hardware = 1, all->deleted = 1, all->lock = 1;
  qmBrush *hiddenLocked = r.Add(7);
  hiddenLocked->deleted = 1, hiddenLocked->lock = 1;
  struct Case {
    const char *name;
    uint32_t id;
    int32_t flags;
    uint32_t expected;
  } cases[] = {
      {"plain", 1, 0, 0},
      {"plain, every flag", 1, FINDBRUSH_MODIFY | FINDBRUSH_NOVECTOR | FINDBRUSH_HARDWARE, 0},
      {"missing number", 9, 0, ERR_FINDBRUSH},
      {"vector allowed", 2, 0, 0},
      {"vector refused", 2, FINDBRUSH_NOVECTOR, ERR_BRUSHTYPE},
      {"hardware refused", 3, 0, ERR_HWBRUSH},
      {"hardware accepted", 3, FINDBRUSH_HARDWARE, 0},
      {"flagged looks missing", 4, 0, ERR_FINDBRUSH},
      {"flagged accepted", 4, FINDBRUSH_DELETED, 0},
      {"locked to read", 5, 0, 0},
      {"locked to change", 5, FINDBRUSH_MODIFY, ERR_LOCKEDOBJ},
      {"vector before hardware", 6, FINDBRUSH_NOVECTOR, ERR_BRUSHTYPE},
      {"hardware before flagged", 6, 0, ERR_HWBRUSH},
      {"flagged before locked", 6, FINDBRUSH_HARDWARE | FINDBRUSH_MODIFY, ERR_FINDBRUSH},
      {"locked last", 6, FINDBRUSH_HARDWARE | FINDBRUSH_DELETED | FINDBRUSH_MODIFY, ERR_LOCKEDOBJ},
      {"flagged and locked", 7, FINDBRUSH_MODIFY, ERR_FINDBRUSH},
  };
  for (const Case &c : cases) {
    qmObjectId id{c.id, 0};
    qmBrush *found = nullptr;
    EXPECT_EQ(FindBrush(r.objects, &id, &found, c.flags), c.expected) << c.name;
    EXPECT_EQ(found != nullptr, c.expected == 0) << c.name;
  }
  qmObjectId stale{0, 0x1234};
  qmBrush *found = nullptr;
  EXPECT_EQ(FindBrush(r.objects, &stale, &found, 0), uint32_t(ERR_FINDARRAY)) << "an automatic id names no number";
}

// An automatic id is the record's address; a copy gets planes of its own.
TEST(BrushRecord, AutomaticIdsAndCopies) {
  BrushRegistry r;
  qmObjectId autoId{0, 1};
  qmBrush *b = nullptr;
  ASSERT_EQ(CreateBrushNode(r.objects, &autoId, 5, 2, 0xABCDEF, 1, 1, 0, 0, &b), 0u);
  EXPECT_EQ(autoId.handle, reinterpret_cast<uintptr_t>(b));
  EXPECT_EQ(b->transparentColor, kOwnMaskColor);
  qmBrush *found = nullptr;
  ASSERT_EQ(FindBrush(r.objects, &autoId, &found, 0), 0u);
  EXPECT_EQ(found, b);

  qmObjectId copyId{8, 0};
  qmBrush *copy = nullptr;
  ASSERT_EQ(CopyBrushRecord(r.objects, b, &copyId, 0, &copy), 0u);
  EXPECT_NE(copy->bitmap, b->bitmap);
  EXPECT_NE(copy->mask, b->mask);
  EXPECT_NE(copy->alpha, b->alpha);
  EXPECT_EQ(GetBitmapPixel(copy->bitmap, 4, 1, 0), 0xABCDEFu);
  EXPECT_EQ(CountObjectsOfType(r.objects, QMTYPE_BRUSH), 2u);
}

// One layer, as the brush side sees layers: it shows the object whose id it holds.
qmObjectId gShown{};

int32_t RebindFakeLayer(qmScene *, int32_t type, const qmObjectId *from, const qmObjectId *to) {
  if (type != QMTYPE_BRUSH || gShown.id != from->id || gShown.handle != from->handle) return 0;
  gShown = *to;
  return 1;
}

// Brushes 1 and 2 in a scene whose one layer shows the brush of the given number.
struct BrushScene : BrushRegistry {
  qmScene *scene = nullptr;
  qmLayerHooks hooks{};
  explicit BrushScene(uint32_t shown) {
    EXPECT_EQ(NewScene(objects, &scene), 0u);
    hooks.rebindObject = RebindFakeLayer;
    scene->layerHooks = &hooks;
    gShown = {shown, 0};
    Add(1), Add(2);
  }
  ~BrushScene() { FreeScene(scene); }
  uint32_t Modify(int32_t flags, qmBrush **out) {
    const qmObjectId id{1, 0};
    return FindBrushToModify(scene, &id, out, flags);
  }
};

// A brush about to change first hands the layer that shows it a flagged copy of its picture,
// known by the copy's own handle alone, and only once. A layer of another brush, the no-copy
// flag and a locked brush (refused before any copy) leave the layer and the list as they were.
TEST(BrushRecord, ModifyingHandsTheShowingLayerAFlaggedCopy) {
  struct Case {
    const char *name;
    uint32_t shown;
    int32_t flags;
    bool locked;
    uint32_t code;
    bool copied;
  } cases[] = {
      {"shown", 1, 0, false, 0, true},
      {"another brush shown", 2, 0, false, 0, false},
      {"no copy asked", 1, FINDBRUSH_NOCOPY, false, 0, false},
      {"locked", 1, 0, true, ERR_LOCKEDOBJ, false},
  };
  for (const Case &c : cases) {
    BrushScene s(c.shown);
    qmObjectId one{1, 0};
    qmBrush *brush = nullptr;
    ASSERT_EQ(FindBrush(s.objects, &one, &brush, 0), 0u);
    brush->lock = c.locked;
    qmBrush *found = nullptr;
    EXPECT_EQ(s.Modify(c.flags, &found), c.code) << c.name;
    EXPECT_EQ(CountObjectsOfType(s.objects, QMTYPE_BRUSH), c.copied ? 3u : 2u) << c.name;
    if (!c.copied) {
      EXPECT_EQ(gShown.id, c.shown) << c.name;
      EXPECT_EQ(gShown.handle, 0u) << c.name;
      continue;
    }
    EXPECT_EQ(found, brush) << c.name;
    EXPECT_EQ(gShown.id, 0u) << c.name;
    qmBrush *copy = nullptr;
    EXPECT_EQ(FindBrush(s.objects, &gShown, &copy, 0), uint32_t(ERR_FINDARRAY)) << c.name << ": flagged";
    ASSERT_EQ(FindBrush(s.objects, &gShown, &copy, FINDBRUSH_DELETED), 0u) << c.name;
    EXPECT_EQ(gShown.handle, reinterpret_cast<uintptr_t>(copy)) << c.name;
    EXPECT_EQ(copy->deleted, 1u) << c.name;
    EXPECT_NE(copy->bitmap, brush->bitmap) << c.name;
    EXPECT_EQ(GetBitmapPixel(copy->bitmap, 3, 2, 0), 0x123456u) << c.name;
    // The layer shows the copy now: a second change of the brush copies nothing.
    EXPECT_EQ(s.Modify(c.flags, &found), 0u) << c.name;
    EXPECT_EQ(CountObjectsOfType(s.objects, QMTYPE_BRUSH), 3u) << c.name;
  }
}

// Every allocation of the copy may fail: the error comes back, the layer still shows the brush
// and the list holds no copy.
TEST(BrushRecord, AFailedCopyLeavesTheLayerOnTheBrush) {
  for (uint64_t n = 1;; n++) {
    BrushScene s(1);
    qmBrush *found = nullptr;
    SetMemAllocFailure(n);
    const uint32_t code = s.Modify(0, &found);
    const bool used = MemAllocFailureUsed();
    SetMemAllocFailure(0);
    if (!used) {
      EXPECT_EQ(code, 0u);
      break;
    }
    EXPECT_EQ(code, ERR_MEM) << n;
    EXPECT_EQ(gShown.id, 1u) << n;
    EXPECT_EQ(gShown.handle, 0u) << n;
    EXPECT_EQ(CountObjectsOfType(s.objects, QMTYPE_BRUSH), 2u) << n;
  }
}

}  // namespace
