// Background-picture records kept in a bare object registry and a scene, with no VM: which
// display shows a picture, and copies that share planes as their original does.
#include "display/bgpic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displayops.h"
#include "display/scene.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/fillarea.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"

namespace {

// Which display of the scene shows a picture decides whether freeing it only flags it.
TEST(BGPicRecord, DisplayShowingPicture) {
  qmDisplay *a = NewDisplayRecord(1), *b = NewDisplayRecord(2);
  ASSERT_TRUE(a && b);
  qmBGPic one{}, two{}, none{};
  a->bgpic = &one;
  b->bgpic = &two;
  a->next = b;
  qmScene scene{};
  scene.displays = a;
  EXPECT_EQ(DisplayShowingBGPic(&scene, &one), a);
  EXPECT_EQ(DisplayShowingBGPic(&scene, &two), b);
  EXPECT_EQ(DisplayShowingBGPic(&scene, &none), nullptr);
  a->next = nullptr;
  a->bgpic = b->bgpic = nullptr;
  FreeDisplayRecord(a);
  FreeDisplayRecord(b);
}

// A copy shares planes between its sets exactly where the original does, so that each plane
// is freed once.
TEST(BGPicRecord, CopyKeepsThePlaneSharing) {
  qmObjectRegistry *objects = nullptr;
  ASSERT_EQ(NewObjectRegistry(nullptr, &objects), 0u);
  qmObjectId id{1, 0};
  qmBGPic *pic = nullptr;
  qmBitmap *master = AllocBitmap(8, 4);
  ASSERT_NE(master, nullptr);
  FillBitmapRect(master, 0, 0, 8, 4, 0x00FF00);
  ASSERT_EQ(NewBGPicRecord(objects, &id, 0, 8, 4, {master, nullptr, nullptr}, kNoTransparency, nullptr, &pic), 0u);
  ASSERT_EQ(SetBGPicSize(pic, 4, 2, 0), 0u);
  ASSERT_NE(pic->unscaled.bitmap, pic->master.bitmap);
  EXPECT_EQ(pic->shown.bitmap, pic->unscaled.bitmap);

  qmObjectId copyId{2, 0};
  qmBGPic *copy = nullptr;
  ASSERT_EQ(CopyBGPicRecord(objects, pic, &copyId, &copy), 0u);
  EXPECT_NE(copy->master.bitmap, pic->master.bitmap);
  EXPECT_NE(copy->unscaled.bitmap, copy->master.bitmap);
  EXPECT_EQ(copy->shown.bitmap, copy->unscaled.bitmap);
  EXPECT_EQ(copy->unscaledWidth, 4);
  EXPECT_EQ(GetBitmapPixel(copy->unscaled.bitmap, 3, 1, 0), 0x00FF00u);
  qmBGPic *found = nullptr;
  EXPECT_EQ(FindBGPic(objects, &copyId, &found, 0), 0u);
  EXPECT_EQ(found, copy);

  for (qmBGPic *p : {pic, copy}) {
    RemoveObject(objects, &p->header);
    FreeDerivedSets(p);
    FreePlaneSet(&p->master);
    MemFree(p);
  }
  FreeObjectRegistry(objects);
}

// What the layer and button entries were handed when a picture went: the scene each time, and
// whether the layers' going was to sweep what only they kept.
std::vector<const qmScene *> gLayersFreed, gButtonsFreed;
std::vector<int32_t> gLayerSweeps;
// The one layer of the stand-in layers library: whether it is there, the picture that holds it
// and the id it shows.
bool gLayerThere;
const qmBGPic *gLayerHolder;
qmObjectId gLayerShows;

// Freeing a picture needs only the scene: its layers and buttons go through the scene's entries,
// and one that a display or a layer of another picture still shows waits, flagged, under its
// own address (where the layer follows it), until none does.
TEST(BGPicRecord, FreeingGoesThroughTheScene) {
  struct Case {
    const char *name;
    bool shown;        // a display shows the picture when it is freed
    bool layer;        // a layer shows a part of it
    int32_t strict;
    qmObjectId freed;  // the id handed to FreeBGPicCore
    uint32_t code;
    size_t hooksAtOnce;  // entry calls made by FreeBGPicCore itself
  };
  const Case cases[] = {
      {"unshown picture goes at once", false, false, 1, {1, 0}, 0, 1},
      {"shown picture is only flagged", true, false, 1, {1, 0}, 0, 0},
      {"picture a layer shows is only flagged", false, true, 1, {1, 0}, 0, 0},
      {"picture a display and a layer show, lenient", true, true, 0, {1, 0}, 0, 0},
      {"missing id, lenient", false, false, 0, {9, 0}, 0, 0},
      {"missing id, strict", false, false, 1, {9, 0}, ERR_FINDBGPIC, 0},
  };
  qmLayerHooks layers{};
  layers.freeAll = [](qmScene *scene, qmBGPic *, int32_t sweep) {
    gLayersFreed.push_back(scene);
    gLayerSweeps.push_back(sweep);
  };
  layers.rebindObject = [](qmScene *, int32_t type, const qmObjectId *from, const qmObjectId *to) {
    if (!gLayerThere || type != QMTYPE_BGPICPART || gLayerShows.id != from->id ||
        gLayerShows.handle != from->handle)
      return int32_t(0);
    gLayerShows = *to;
    return int32_t(1);
  };
  layers.visitShown = [](const qmBGPic *pic, int32_t type, void (*visit)(void *, const qmObjectId *), void *context) {
    if (gLayerThere && pic == gLayerHolder && type == QMTYPE_BGPICPART) visit(context, &gLayerShows);
  };
  qmButtonHooks buttons{};
  buttons.freeAll = [](qmScene *scene, qmBGPic *) { gButtonsFreed.push_back(scene); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gLayersFreed.clear();
    gButtonsFreed.clear();
    gLayerSweeps.clear();
    qmObjectRegistry *objects = nullptr;
    ASSERT_EQ(NewObjectRegistry(nullptr, &objects), 0u);
    qmScene scene{};
    scene.objects = objects;
    scene.layerHooks = &layers;
    scene.buttonHooks = &buttons;
    qmDisplay *d = NewDisplayRecord(1);
    ASSERT_NE(d, nullptr);
    scene.displays = d;
    qmObjectId id{1, 0};
    qmBGPic *pic = nullptr;
    ASSERT_EQ(NewBGPicRecord(objects, &id, 0, 4, 4, {AllocBitmap(4, 4), nullptr, nullptr}, kNoTransparency,
                             nullptr, &pic),
              0u);
    if (c.shown) d->bgpic = pic;
    qmObjectId holderId{2, 0};
    qmBGPic *holder = nullptr;
    ASSERT_EQ(NewBGPicRecord(objects, &holderId, 0, 4, 4, {AllocBitmap(4, 4), nullptr, nullptr}, kNoTransparency,
                             nullptr, &holder),
              0u);
    gLayerHolder = holder;
    gLayerThere = c.layer;
    gLayerShows = id;

    EXPECT_EQ(FreeBGPicCore(&scene, &c.freed, c.strict), c.code);
    EXPECT_EQ(gLayersFreed.size(), c.hooksAtOnce);
    EXPECT_EQ(gButtonsFreed.size(), c.hooksAtOnce);
    const bool gone = c.hooksAtOnce == 1, kept = c.shown || c.layer;
    qmBGPic *found = nullptr;
    EXPECT_EQ(FindBGPic(objects, &id, &found, 0) == 0, !gone && !kept) << "the number id is free once freed";
    if (kept) {
      EXPECT_EQ(pic->deleted, 1u);
      const qmObjectId self{0, reinterpret_cast<uintptr_t>(pic)};
      EXPECT_TRUE(pic->header.id == self.id && pic->header.handle == self.handle) << "anonymous";
      EXPECT_EQ(FindBGPic(objects, &self, &found, 0), ERR_FINDARRAY) << "hidden from the script";
      ASSERT_EQ(FindBGPic(objects, &self, &found, FINDBGPIC_DELETED), 0u);
      EXPECT_EQ(found, pic);
      if (c.layer) {
        EXPECT_TRUE(gLayerShows.id == self.id && gLayerShows.handle == self.handle) << "followed";
      }
      FreeMarkedBGPics(&scene);
      EXPECT_TRUE(gLayersFreed.empty()) << "a shown picture stays";
      d->bgpic = nullptr;
      FreeMarkedBGPics(&scene);
      EXPECT_EQ(gLayersFreed.size(), c.layer ? 0u : 1u) << "kept while the layer shows it";
      gLayerThere = false;
      FreeMarkedBGPics(&scene);
      EXPECT_EQ(gLayersFreed.size(), 1u) << "freed once nothing shows it";
    }
    for (const qmScene *handed : gLayersFreed) EXPECT_EQ(handed, &scene);
    for (const qmScene *handed : gButtonsFreed) EXPECT_EQ(handed, &scene);
    for (int32_t sweep : gLayerSweeps) EXPECT_EQ(sweep, 1) << "what only its layers kept goes with them";
    if (!gone && !kept) {
      RemoveObject(objects, &pic->header);
      FreeBGPicContents(&scene, pic, 0);
      MemFree(pic);
    }
    RemoveObject(objects, &holder->header);
    FreeBGPicContents(&scene, holder, 0);
    MemFree(holder);
    FreeDisplayRecord(d);
    FreeObjectRegistry(objects);
  }
}

// The stand-in layers of the tests below: for each picture that holds layers, the id each of
// its layers shows a part of; and how many layer entries the entries have read.
std::map<const qmBGPic *, std::vector<qmObjectId>> gPartLayers;
size_t gLayerReads;

bool SameId(const qmObjectId &a, const qmObjectId &b) { return a.id == b.id && a.handle == b.handle; }

qmLayerHooks PartLayerHooks() {
  qmLayerHooks h{};
  // As the layer engine does, a picture's layers going with sweep free what only they kept.
  h.freeAll = [](qmScene *scene, qmBGPic *pic, int32_t sweep) {
    gPartLayers.erase(pic);
    if (sweep) FreeMarkedBGPics(scene);
  };
  h.rebindObject = [](qmScene *, int32_t type, const qmObjectId *from, const qmObjectId *to) {
    int32_t n = 0;
    for (auto &entry : gPartLayers)
      for (qmObjectId &shown : entry.second) {
        gLayerReads++;
        if (type == QMTYPE_BGPICPART && SameId(shown, *from)) shown = *to, n++;
      }
    return n;
  };
  h.countShowing = [](const qmBGPic *pic, int32_t type, const qmObjectId *id) {
    int32_t n = 0;
    auto it = gPartLayers.find(pic);
    if (it != gPartLayers.end())
      for (const qmObjectId &shown : it->second) {
        gLayerReads++;
        n += type == QMTYPE_BGPICPART && SameId(shown, *id) ? 1 : 0;
      }
    return n;
  };
  h.visitShown = [](const qmBGPic *pic, int32_t type, void (*visit)(void *, const qmObjectId *), void *context) {
    auto it = gPartLayers.find(pic);
    if (it == gPartLayers.end() || type != QMTYPE_BGPICPART) return;
    for (const qmObjectId &shown : it->second) {
      gLayerReads++;
      visit(context, &shown);
    }
  };
  return h;
}

// A scene of pictures numbered 1..count, with the stand-in layers and one display.
struct PartScene {
  qmLayerHooks hooks = PartLayerHooks();
  qmScene scene{};
  qmDisplay *display = nullptr;
  std::vector<qmBGPic *> pics;  // by number - 1

  explicit PartScene(int count) {
    gPartLayers.clear();
    gLayerReads = 0;
    EXPECT_EQ(NewObjectRegistry(nullptr, &scene.objects), 0u);
    scene.layerHooks = &hooks;
    display = NewDisplayRecord(1);
    scene.displays = display;
    for (int n = 1; n <= count; n++) {
      qmObjectId id{uint32_t(n), 0};
      qmBGPic *pic = nullptr;
      EXPECT_EQ(NewBGPicRecord(scene.objects, &id, 0, 2, 2, {AllocBitmap(2, 2), nullptr, nullptr}, kNoTransparency,
                               nullptr, &pic),
                0u);
      pics.push_back(pic);
    }
  }
  ~PartScene() {
    display->bgpic = nullptr;
    while (qmObjectHeader *h = FirstObject(scene.objects, QMTYPE_BGPIC)) {
      auto *pic = reinterpret_cast<qmBGPic *>(h);
      RemoveObject(scene.objects, h);
      FreeBGPicContents(&scene, pic, 0);
      MemFree(pic);
    }
    FreeDisplayRecord(display);
    FreeObjectRegistry(scene.objects);
    gPartLayers.clear();
  }
  // A layer of picture holder shows a part of picture shown (both by number).
  void AddLayer(int holder, int shown) { gPartLayers[pics[holder - 1]].push_back({uint32_t(shown), 0}); }
  bool Listed(int n) const {
    for (qmObjectHeader *h = FirstObject(scene.objects, QMTYPE_BGPIC); h; h = h->next)
      if (h == &pics[n - 1]->header) return true;
    return false;
  }
  // Every layer left is held by a listed picture and shows one (by the id it is listed under).
  void ExpectLayersShowListedPictures() const {
    for (const auto &entry : gPartLayers) {
      bool holderListed = false;
      for (qmObjectHeader *h = FirstObject(scene.objects, QMTYPE_BGPIC); h; h = h->next)
        holderListed = holderListed || h == &entry.first->header;
      EXPECT_TRUE(holderListed) << "a freed picture's layers go with it";
      for (const qmObjectId &shown : entry.second)
        EXPECT_NE(FindObject(scene.objects, QMTYPE_BGPIC, &shown), nullptr) << "a layer shows a freed picture";
    }
  }
};

// Freed pictures whose layers show parts of each other keep each other no longer than something
// else keeps one of them: a picture the script still has, or a display. Pictures 1 to 4; the
// display shows the one named while the pictures are freed and then lets go of it, and the
// pictures the script still has are freed last; by then every picture is gone with its layers.
TEST(BGPicRecord, FreedPicturesShowingEachOtherGoTogether) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> layers;  // a layer of the first picture shows a part of the second
    int shown;                                // the display's picture, 0 none
    std::vector<int> freed;                   // in this order
    std::vector<int> left;                    // the freed pictures still listed, flagged, after that
  };
  const Case cases[] = {
      {"two pictures showing each other", {{1, 2}, {2, 1}}, 0, {1, 2}, {}},
      {"three in a ring", {{1, 2}, {2, 3}, {3, 1}}, 0, {1, 2, 3}, {}},
      {"three in a ring, freed in another order", {{1, 2}, {2, 3}, {3, 1}}, 0, {2, 3, 1}, {}},
      {"a picture showing itself", {{1, 1}}, 0, {1}, {}},
      {"a ring hanging on a picture still had", {{1, 2}, {2, 1}, {3, 1}}, 0, {1, 2}, {1, 2}},
      {"a ring a display shows", {{1, 2}, {2, 1}}, 1, {1, 2}, {1, 2}},
      {"a picture kept by the ring it leads into", {{1, 2}, {2, 1}, {2, 3}}, 2, {3, 1, 2}, {1, 2, 3}},
      {"a picture led to from a ring", {{1, 2}, {2, 1}, {2, 3}}, 0, {3, 1, 2}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PartScene s(4);
    for (const auto &[holder, shown] : c.layers) s.AddLayer(holder, shown);
    if (c.shown) s.display->bgpic = s.pics[c.shown - 1];
    for (int n : c.freed) {
      const qmObjectId id{uint32_t(n), 0};
      ASSERT_EQ(FreeBGPicCore(&s.scene, &id, 1), 0u);
      s.ExpectLayersShowListedPictures();
    }
    for (int n : c.freed) {
      const bool left = std::find(c.left.begin(), c.left.end(), n) != c.left.end();
      EXPECT_EQ(s.Listed(n), left) << "picture " << n;
      if (left) {
        EXPECT_EQ(s.pics[n - 1]->deleted, 1u) << "picture " << n;
      }
    }
    EXPECT_TRUE(s.Listed(4)) << "a picture no one freed stays";

    s.display->bgpic = nullptr;
    FreeMarkedBGPics(&s.scene);
    for (int n = 1; n <= 4; n++) {
      const qmObjectId id{uint32_t(n), 0};
      if (std::find(c.freed.begin(), c.freed.end(), n) == c.freed.end()) {
        ASSERT_EQ(FreeBGPicCore(&s.scene, &id, 1), 0u);
      }
      s.ExpectLayersShowListedPictures();
    }
    EXPECT_EQ(CountObjectsOfType(s.scene.objects, QMTYPE_BGPIC), 0u);
    EXPECT_TRUE(gPartLayers.empty());
  }
}

// Sorting out a scene reads each layer a few times however long the chain of freed pictures
// that show each other is, whether they are kept (the display shows the first) or freed (it no
// longer does), or kept by a picture still had at the chain's end that is then freed.
TEST(BGPicRecord, FreedPicturesAreSortedOutInOneWalk) {
  const int count = 400;
  for (bool heldAtTheEnd : {false, true}) {
    SCOPED_TRACE(heldAtTheEnd ? "a picture still had shows the last" : "the display shows the first");
    const int total = heldAtTheEnd ? count + 1 : count;
    PartScene s(total);
    // Picture k shows a part of k + 1, and the last a part of the first.
    for (int n = 1; n <= count; n++) s.AddLayer(n, n % count + 1);
    if (heldAtTheEnd) s.AddLayer(count + 1, count);
    else s.display->bgpic = s.pics[0];
    for (int n = 1; n <= count; n++) {
      const qmObjectId id{uint32_t(n), 0};
      ASSERT_EQ(FreeBGPicCore(&s.scene, &id, 1), 0u);
    }
    ASSERT_EQ(CountObjectsOfType(s.scene.objects, QMTYPE_BGPIC), uint32_t(total));

    gLayerReads = 0;
    FreeMarkedBGPics(&s.scene);
    EXPECT_EQ(CountObjectsOfType(s.scene.objects, QMTYPE_BGPIC), uint32_t(total)) << "all kept";
    EXPECT_LE(gLayerReads, size_t(2 * total));

    gLayerReads = 0;
    if (heldAtTheEnd) {
      const qmObjectId last{uint32_t(count + 1), 0};
      ASSERT_EQ(FreeBGPicCore(&s.scene, &last, 1), 0u);
    } else {
      s.display->bgpic = nullptr;
      FreeMarkedBGPics(&s.scene);
    }
    EXPECT_EQ(CountObjectsOfType(s.scene.objects, QMTYPE_BGPIC), 0u) << "all freed";
    EXPECT_TRUE(gPartLayers.empty());
    EXPECT_LE(gLayerReads, size_t(4 * total));
  }
}

// A display's buffers hold the picture they were made from, whether they are new or kept, and
// however little of the picture is not black: a single pixel in the last row, a pixel that is
// only alpha, or nothing at all (where the row padding, which a blit never carries, may hold
// anything).
TEST(BGPicRecord, DisplayBuffersHoldThePicture) {
  struct Case {
    const char *name;
    int32_t x, y;
    uint32_t value;
  };
  const Case cases[] = {
      {"black", -1, -1, 0},
      {"last pixel", 8, 4, 0x000001},
      {"alpha only", 0, 2, 0x01000000},
      {"first pixel", 0, 0, 0xFFFFFF},
  };
  const int32_t w = 9, h = 5;  // a width whose rows are padded
  for (const Case &c : cases) {
    for (int32_t reallocate : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (reallocate ? ", new buffers" : ", kept buffers"));
      qmBitmap *bitmap = AllocBitmap(w, h);
      ASSERT_NE(bitmap, nullptr);
      ASSERT_GT(bitmap->bytesPerRow, w * 4);
      std::memset(bitmap->pixels, 0x5A, size_t(bitmap->bytesPerRow) * h);
      FillBitmapRect(bitmap, 0, 0, w, h, 0);
      for (int32_t y = 0; y < h; y++) std::memset(bitmap->pixels + size_t(y) * bitmap->bytesPerRow / 4 + w, 0x5A, 4);
      if (c.x >= 0) bitmap->pixels[size_t(c.y) * bitmap->bytesPerRow / 4 + c.x] = c.value;
      qmBGPic pic{};
      pic.shown.bitmap = bitmap;
      pic.shownWidth = w;
      pic.shownHeight = h;
      qmDisplay *d = NewDisplayRecord(1);
      ASSERT_NE(d, nullptr);
      if (!reallocate) {
        // Buffers of the right size that hold something else.
        d->backgroundCopy = AllocBitmap(w, h);
        d->layerBuffer = AllocBitmap(w, h);
        ASSERT_TRUE(d->backgroundCopy && d->layerBuffer);
        FillBitmapRect(d->backgroundCopy, 0, 0, w, h, 0x123456);
        FillBitmapRect(d->layerBuffer, 0, 0, w, h, 0x654321);
      }
      ASSERT_EQ(PrepareDisplayBuffers(d, &pic, reallocate), 0u);
      for (const qmBitmap *buffer : {d->backgroundCopy, d->layerBuffer}) {
        ASSERT_NE(buffer, nullptr);
        for (int32_t y = 0; y < h; y++)
          for (int32_t x = 0; x < w; x++)
            ASSERT_EQ(buffer->pixels[size_t(y) * buffer->bytesPerRow / 4 + x],
                      bitmap->pixels[size_t(y) * bitmap->bytesPerRow / 4 + x])
                << x << "," << y;
      }
      FreeBitmap(d->backgroundCopy);
      FreeBitmap(d->layerBuffer);
      d->backgroundCopy = d->layerBuffer = nullptr;
      FreeDisplayRecord(d);
      FreeBitmap(bitmap);
    }
  }
}

}  // namespace
