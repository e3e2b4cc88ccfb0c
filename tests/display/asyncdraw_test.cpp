// Asynchronous draw objects on a bare scene with a counting producer: the frame protocol with
// its jumps and errors, the double-buffer bracket, the queries other libraries make, and that
// every object's free callback runs exactly once however it ends.
#include "display/asyncdraw.h"

#include <gtest/gtest.h>

#include "display/bgpic.h"
#include "display/dirtyrects.h"
#include "display/display.h"
#include "display/displayops.h"
#include "display/scene.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "tests/display/asyncdraw_producer.h"

namespace {

// Each test starts from a registry, a scene whose current display is one (layers on) and a bare
// 320x200 picture; two is only ever a second owner display, so objects started while it is current
// belong to it.
struct AsyncScene : ::testing::Test {
  qmObjectRegistry *objects = nullptr;
  qmScene *scene = nullptr;
  qmDisplay *one = nullptr, *two = nullptr;
  qmBGPic picture{};

  void SetUp() override {
    ASSERT_EQ(NewObjectRegistry(nullptr, &objects), 0u);
    ASSERT_EQ(NewScene(objects, &scene), 0u);
    one = NewDisplayRecord(1);
    two = NewDisplayRecord(2);
    ASSERT_TRUE(one && two);
    one->layersOn = 1;
    picture.unscaledWidth = 320;
    picture.unscaledHeight = 200;
    // Objects take the scene's current display when they start, which is why the first test finds
    // one in ad->display.
    scene->current = one;
    scene->picture = &picture;
  }
  void TearDown() override {
    // Objects a test left running are ended first, and the registry is checked for leftovers,
    // before the display records those objects point at are freed.
    FreeAllAsyncDraws(scene);
    EXPECT_EQ(CountObjectsOfType(objects, QMTYPE_ASYNCDRAW), 0u);
    FreeDirtyRects(one);
    FreeDisplayRecord(one);
    FreeDisplayRecord(two);
    FreeScene(scene);
    FreeObjectRegistry(objects);
  }
  // Walks the registry's async-draw list and compares each header's address with the object's
  // embedded head, so true means the object is still registered, not merely that its memory is
  // readable.
  bool Listed(const qmAsyncDraw *ad) const {
    for (qmObjectHeader *h = FirstObject(objects, QMTYPE_ASYNCDRAW); h; h = h->next)
      if (h == &ad->head) return true;
    return false;
  }
  // One AsyncDrawFrame step: the code and the command's answer.
  std::pair<uint32_t, int32_t> Step(qmAsyncDraw *ad) {
    int32_t result = -1;
    const uint32_t code = AdvanceAsyncDraw(scene, ad, 0, 0, &result);
    return {code, result};
  }
  // Mode 1 asks for a specific frame; the double is passed unrounded so the fraction and range
  // cases reach the library as given.
  std::pair<uint32_t, int32_t> Jump(qmAsyncDraw *ad, double frame) {
    int32_t result = -1;
    const uint32_t code = AdvanceAsyncDraw(scene, ad, 1, frame, &result);
    return {code, result};
  }
};

TEST_F(AsyncScene, FramesRunThenTheNextCallEndsAndTheIdIsGone) {
  FakeProducer p;
  qmAsyncDraw *ad = p.Start(scene);
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->display, one);
  EXPECT_EQ(ad->head.type, uint32_t(QMTYPE_ASYNCDRAW));
  EXPECT_EQ(ad->head.handle, reinterpret_cast<uintptr_t>(ad));
  // A handle-only id (number 0) is kept so the object can still be looked up after its record is
  // gone.
  const qmObjectId id{0, ad->head.handle};
  // The default producer has three frames: each step draws one and answers 0, and the third only
  // marks the object finished without ending it.
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(Step(ad), std::make_pair(0u, 0)) << "frame " << i;  // even the last frame answers False
    EXPECT_EQ(p.frames, i);
  }
  EXPECT_EQ(ad->finished, 1);
  EXPECT_EQ(p.finishes + p.frees, 0);
  // Only the call after the last frame ends it: no frame is drawn, finish and free each run once
  // with flag 1, and the answer is 1.
  EXPECT_EQ(Step(ad), std::make_pair(0u, 1));  // ends: True
  EXPECT_EQ(p.frames, 3);
  EXPECT_EQ(p.finishes, 1);
  EXPECT_EQ(p.finishFlag, 1);
  EXPECT_EQ(p.frees, 1);
  EXPECT_EQ(p.freeFlag, 1);
  qmAsyncDraw *found = nullptr;
  // A stale handle and an unused number fail with different codes, so a caller can tell which way
  // of naming an object missed.
  EXPECT_EQ(FindAsyncDraw(scene, &id, &found), uint32_t(ERR_FINDARRAY));
  const qmObjectId number{5, 0};
  EXPECT_EQ(FindAsyncDraw(scene, &number, &found), uint32_t(ERR_FINDASYNCDRAW));
}

// Each row starts a producer at frame current of 10; for example at 4, a target of 5.9 truncates
// to 5 = current + 1 and draws one frame, 8 seeks then redraws, 10 does the same and answers 1,
// and 11 fails with nothing changed.
TEST_F(AsyncScene, FrameArguments) {
  struct Case {
    const char *name;
    int32_t current;  // before the call, of 10 frames
    int32_t finished;
    double frame;
    uint32_t code;
    int32_t result;
    int32_t frames, seeks, redraws;  // what the producer was asked to do
    int32_t after;                   // its frame afterwards
    bool ended;
  } cases[] = {
      {"0 draws the next frame", 4, 0, 0, 0, 0, 1, 0, 0, 5, false},
      {"0 before the first frame is the current one", 0, 0, 0, 0, 0, 0, 0, 0, 0, false},
      {"negative is 0", 4, 0, -3, 0, 0, 1, 0, 0, 5, false},
      {"current + 1 draws one frame", 4, 0, 5, 0, 0, 1, 0, 0, 5, false},
      {"fraction truncated to current + 1", 4, 0, 5.9, 0, 0, 1, 0, 0, 5, false},
      {"the current frame draws nothing", 4, 0, 4, 0, 0, 0, 0, 0, 4, false},
      {"a jump forward seeks and redraws", 4, 0, 8, 0, 0, 0, 1, 1, 8, false},
      {"a jump back seeks and redraws", 6, 0, 2, 0, 0, 0, 1, 1, 2, false},
      {"a jump to the last frame answers True", 4, 0, 10, 0, 1, 0, 1, 1, 10, false},
      {"beyond the total", 4, 0, 11, ERR_ANIMFRAME, 0, 0, 0, 0, 4, false},
      {"far beyond the total", 4, 0, 1e30, ERR_ANIMFRAME, 0, 0, 0, 0, 4, false},
      {"finished: 0 ends", 10, 1, 0, 0, 1, 0, 0, 0, 10, true},
      {"finished: beyond the total ends", 10, 1, 12, 0, 1, 0, 0, 0, 10, true},
      {"finished: a frame inside seeks", 10, 1, 3, 0, 0, 0, 1, 1, 3, false},
  };
  // A fresh producer per row keeps the counters of one case out of the next.
  for (const Case &c : cases) {
    FakeProducer p;
    p.total = 10;
    p.current = c.current;
    qmAsyncDraw *ad = p.Start(scene);
    // Setting finished directly stands for an object that has already drawn its last frame.
    ad->finished = c.finished;
    EXPECT_EQ(Jump(ad, c.frame), std::make_pair(c.code, c.result)) << c.name;
    EXPECT_EQ(p.frames, c.frames) << c.name;
    EXPECT_EQ(p.seeks, c.seeks) << c.name;
    EXPECT_EQ(p.redraws, c.redraws) << c.name;
    EXPECT_EQ(p.current, c.after) << c.name;
    EXPECT_EQ(p.frees, c.ended ? 1 : 0) << c.name;
    // Rows that did not end are cancelled here, so every row must reach exactly one free by the
    // check below.
    if (!c.ended) {
      EXPECT_TRUE(Listed(ad)) << c.name;
      EXPECT_EQ(ad->finished, c.result) << c.name;  // a jump leaves it finished exactly at the last frame
      CancelAsyncDrawObject(scene, ad);
    }
    EXPECT_EQ(p.frees, 1) << c.name;
  }
}

// The layers check comes before any producer call (no ops at all), while a plain step skips it.
TEST_F(AsyncScene, JumpsNeedLayersAndAControlCallback) {
  FakeProducer p;
  qmAsyncDraw *ad = p.Start(scene);
  one->layersOn = 0;
  EXPECT_EQ(Jump(ad, 2).first, uint32_t(ERR_NOLAYERS));
  EXPECT_TRUE(p.ops.empty());
  EXPECT_EQ(p.frames, 0);
  EXPECT_EQ(Step(ad), std::make_pair(0u, 0));  // a plain step needs no layers
  one->layersOn = 1;

  // Without a control callback there are no frames to jump to; frame 0 is the current one.
  FakeProducer bare;
  bare.withControl = false;
  bare.withFinish = false;
  qmAsyncDraw *b = bare.Start(scene);
  EXPECT_EQ(Jump(b, 1).first, uint32_t(ERR_ANIMFRAME));
  EXPECT_EQ(Jump(b, 0), std::make_pair(0u, 0));
  EXPECT_EQ(bare.frames, 0);
  EXPECT_EQ(Step(b), std::make_pair(0u, 0));
  EXPECT_EQ(bare.frames, 1);
  // Putting the counter at the total and setting finished stands for a run that drew every frame
  // without a control callback.
  bare.current = bare.total;
  b->finished = 1;
  EXPECT_EQ(Step(b), std::make_pair(0u, 1));  // no finish callback: it ends all the same
  EXPECT_EQ(bare.frees, 1);
  EXPECT_EQ(bare.freeFlag, 1);
  // The first object is still registered and has to be ended here, not left to TearDown.
  CancelAsyncDrawObject(scene, ad);
}

// Frame errors come back unchanged from a step and from a one-frame jump alike, since both go
// through the frame callback.
TEST_F(AsyncScene, CallbackErrorsPassAndTheObjectStays) {
  FakeProducer p;
  p.total = 10;
  qmAsyncDraw *ad = p.Start(scene);
  p.frameError = ERR_MEM;
  EXPECT_EQ(Step(ad).first, uint32_t(ERR_MEM));
  EXPECT_EQ(Jump(ad, 1).first, uint32_t(ERR_MEM));
  p.frameError = 0;
  p.seekError = ERR_LOCKBMAP;
  // A failing seek stops before the redraw, and neither error ends or unlists the object.
  EXPECT_EQ(Jump(ad, 7).first, uint32_t(ERR_LOCKBMAP));
  EXPECT_EQ(p.redraws, 0);
  EXPECT_TRUE(Listed(ad));
  EXPECT_EQ(p.frees, 0);
  p.seekError = 0;
  EXPECT_EQ(Step(ad), std::make_pair(0u, 0));  // still usable
  EXPECT_EQ(p.frames, 1);
  CancelAsyncDrawObject(scene, ad);
}

// Finish passes 1 only once the last frame is drawn; cancel never calls finish (its flag stays at
// -1) and frees with 0 even after the last frame.
TEST_F(AsyncScene, FinishAndCancelFlags) {
  struct Case {
    const char *name;
    int32_t framesFirst;  // of 3
    bool cancel;
    int32_t finishes, finishFlag, freeFlag;
  } cases[] = {
      {"finish midway", 1, false, 1, 0, 0},
      {"finish after the last frame", 3, false, 1, 1, 1},
      {"cancel midway", 1, true, 0, -1, 0},
      {"cancel after the last frame", 3, true, 0, -1, 0},
  };
  for (const Case &c : cases) {
    FakeProducer p;
    qmAsyncDraw *ad = p.Start(scene);
    // Step answers are ignored here; only how far the producer got matters for the flags.
    for (int i = 0; i < c.framesFirst; i++) Step(ad);
    if (c.cancel)
      CancelAsyncDrawObject(scene, ad);
    else
      FinishAsyncDrawObject(scene, ad);
    EXPECT_EQ(p.finishes, c.finishes) << c.name;
    EXPECT_EQ(p.finishFlag, c.finishFlag) << c.name;
    EXPECT_EQ(p.frees, 1) << c.name;
    EXPECT_EQ(p.freeFlag, c.freeFlag) << c.name;
    EXPECT_EQ(CountObjectsOfType(objects, QMTYPE_ASYNCDRAW), 0u) << c.name;
  }
}

TEST_F(AsyncScene, DoubleBufferFramesAreBracketedAndMarkTheDrawnLayer) {
  // Static so the capture-less hook can compare against its address.
  static int layerTag;  // stands for a layer record
  qmLayerHooks hooks{};
  hooks.layerBounds = [](const void *layer, int32_t *x, int32_t *y, int32_t *w, int32_t *h) {
    EXPECT_EQ(layer, &layerTag);
    *x = 10, *y = 20, *w = 30, *h = 40;
  };
  scene->layerHooks = &hooks;
  qmBGPic drawBuffer{};
  drawBuffer.unscaledWidth = 320;
  drawBuffer.unscaledHeight = 200;
  one->doubleBuffer = 1;
  one->doubleBufferBGPic = &drawBuffer;
  one->outputType = DISPOUT_BRUSH;
  scene->picture = &drawBuffer;
  // Sets up the display's dirty list so the marks made by the frame can be counted.
  ASSERT_EQ(ResetDirtyRects(one), 0u);

  FakeProducer p;
  p.total = 10;
  p.drawn = &layerTag;
  qmAsyncDraw *ad = p.Start(scene);
  EXPECT_EQ(Step(ad), std::make_pair(0u, 0));
  using Op = std::pair<int32_t, intptr_t>;
  // The frame runs between double-buffer on and off, and only then is the producer asked which
  // layer it drew.
  EXPECT_EQ(p.ops, (std::vector<Op>{{ADOP_DOUBLEBUFFER, 1}, {ADOP_DOUBLEBUFFER, 0}, {ADOP_DRAWNOBJECT, 0}}));
  ASSERT_EQ(one->dirtyCount, 1);
  // The hook's 30x40 box at (10, 20) becomes an inclusive rectangle: 10 + 30 - 1 = 39 and 20 + 40
  // - 1 = 59.
  EXPECT_EQ(one->dirtyRects[0].x1, 10);
  EXPECT_EQ(one->dirtyRects[0].y1, 20);
  EXPECT_EQ(one->dirtyRects[0].x2, 39);
  EXPECT_EQ(one->dirtyRects[0].y2, 59);

  // A failing frame still closes the bracket, and marks nothing.
  p.ops.clear();
  p.frameError = ERR_MEM;
  EXPECT_EQ(Step(ad).first, uint32_t(ERR_MEM));
  EXPECT_EQ(p.ops, (std::vector<Op>{{ADOP_DOUBLEBUFFER, 1}, {ADOP_DOUBLEBUFFER, 0}}));
  p.frameError = 0;

  // A jump on the double buffer marks the layer instead of redrawing the display.
  one->dirtyCount = 0;
  EXPECT_EQ(Jump(ad, 6), std::make_pair(0u, 0));
  EXPECT_EQ(p.redraws, 0);
  EXPECT_EQ(one->dirtyCount, 1);

  // The hooks struct lives on this stack frame, so the scene must stop pointing at it before the
  // test returns.
  scene->layerHooks = nullptr;
  CancelAsyncDrawObject(scene, ad);
}

TEST_F(AsyncScene, QueriesOfOtherLibraries) {
  static int layerA, layerB, pictureA, pictureB;
  FakeProducer anim, fx1, fx2, bare;
  // anim's pending picture must never be read, because only transitions are asked for one.
  anim.pending = &pictureA;  // not a transition: never asked
  fx1.drawn = &layerA;
  fx2.drawn = &layerB;
  fx2.pending = &pictureB;
  bare.withControl = false;
  // With no objects both queries answer empty before anything starts.
  EXPECT_EQ(IsDisplayInAsyncDraw(scene, one), 0);
  EXPECT_EQ(QueryPendingAsyncDraw(scene), nullptr);
  anim.Start(scene, ADF_ANIM);
  fx1.Start(scene);
  scene->current = two;
  fx2.Start(scene);
  bare.Start(scene, ADF_MOVEOBJECT);
  scene->current = one;

  EXPECT_EQ(IsDisplayInAsyncDraw(scene, one), 1);
  EXPECT_EQ(IsDisplayInAsyncDraw(scene, two), 1);
  // The pending picture comes from fx2 alone; the anim object is never asked.
  EXPECT_EQ(QueryPendingAsyncDraw(scene), &pictureB);
  EXPECT_EQ(anim.CountOps(ADOP_PENDINGPICTURE), 0);
  EXPECT_EQ(IsObjectInAsyncDraw(scene, &layerB), 1);
  EXPECT_EQ(IsObjectInAsyncDraw(scene, &layerA), 1);
  EXPECT_EQ(IsObjectInAsyncDraw(scene, &pictureA), 0);
  // A null object matches no producer, even though some producers report no drawn layer.
  EXPECT_EQ(IsObjectInAsyncDraw(scene, nullptr), 0);  // nobody draws "nothing"

  // Every producer with a control callback receives the broadcast as its last op; bare has none
  // and is left out of the check.
  EXPECT_EQ(BroadcastAsyncDraws(scene, ADOP_LAYERCHANGED, reinterpret_cast<intptr_t>(&layerA)), 0u);
  for (FakeProducer *p : {&anim, &fx1, &fx2}) {
    ASSERT_FALSE(p->ops.empty());
    EXPECT_EQ(p->ops.back(), std::make_pair(int32_t(ADOP_LAYERCHANGED), reinterpret_cast<intptr_t>(&layerA)));
  }

  // Display two closes: its objects end, once, and the other display's stay.
  EndDisplayAsyncDraws(scene, two);
  EXPECT_EQ(fx2.frees, 1);
  // Ending by display frees with flag 0 and skips the finish callback.
  EXPECT_EQ(fx2.freeFlag, 0);
  EXPECT_EQ(fx2.finishes, 0);
  EXPECT_EQ(bare.frees, 1);
  EXPECT_EQ(IsDisplayInAsyncDraw(scene, two), 0);
  EXPECT_EQ(IsDisplayInAsyncDraw(scene, one), 1);
  EXPECT_EQ(anim.frees + fx1.frees, 0);
  // The remaining two are freed with flag 0, and the two already ended are not freed a second
  // time.
  FreeAllAsyncDraws(scene);
  for (FakeProducer *p : {&anim, &fx1, &fx2, &bare}) {
    EXPECT_EQ(p->frees, 1);
    EXPECT_EQ(p->freeFlag, 0);
  }
  FreeAllAsyncDraws(scene);  // an empty list is fine
}

// A producer whose callbacks end other objects (a layer it destroys takes a display with it,
// say) must not make any callback run twice or on a freed record.
TEST_F(AsyncScene, EndingsInsideCallbacks) {
  // Each producer carries its scene and display so its callbacks can end other objects.
  struct Nesting : FakeProducer {
    qmScene *scene = nullptr;
    const qmDisplay *display = nullptr;
  };
  // Static so the capture-less callback can tell a apart from the others.
  static Nesting *first;
  Nesting a, b, c;
  for (Nesting *n : {&a, &b, &c}) n->scene = scene, n->display = one;
  first = &a;
  qmAsyncDraw *ra = nullptr;
  // a's finish and free callbacks end every object of the display, a itself included.
  auto endAll = [](void *ud, int32_t flag) {
    auto *n = static_cast<Nesting *>(ud);
    if (n->frees) ADD_FAILURE() << "callback after free";
    // a's first call is its finish callback; that ends every object of the display, a included, so
    // a's free then runs inside this call and frees all that is left.
    if (n == first && n->finishes == 0) {
      n->finishes++;
      n->finishFlag = flag;
      EndDisplayAsyncDraws(n->scene, n->display);
      return;
    }
    n->frees++;
    n->freeFlag = flag;
    if (n == first) FreeAllAsyncDraws(n->scene);
  };
  // a is created directly so its finish and free callbacks are both endAll with a as user data.
  ASSERT_EQ(CreateAsyncDraw(scene, ADF_FX, FakeProducer::Frame, 0, endAll, endAll, FakeProducer::Control, &a, &ra),
            0u);
  b.Start(scene);
  c.Start(scene);
  FinishAsyncDrawObject(scene, ra);
  for (Nesting *n : {&a, &b, &c}) EXPECT_EQ(n->frees, 1);
  EXPECT_EQ(a.finishes, 1);
  EXPECT_EQ(CountObjectsOfType(objects, QMTYPE_ASYNCDRAW), 0u);
}

TEST_F(AsyncScene, CreateWithoutAListFails) {
  scene->objects = nullptr;
  FakeProducer p;
  // The out pointer starts non-null to show that a failed create clears it.
  qmAsyncDraw *ad = reinterpret_cast<qmAsyncDraw *>(1);
  // With no registry the create fails with ERR_MEM and never calls the free callback of an object
  // that was never made.
  EXPECT_EQ(CreateAsyncDraw(scene, ADF_FX, FakeProducer::Frame, 0, nullptr, FakeProducer::Free, nullptr, &p, &ad),
            uint32_t(ERR_MEM));
  EXPECT_EQ(ad, nullptr);
  EXPECT_EQ(p.frees, 0);
  // Restored so TearDown can count and free against the real registry.
  scene->objects = objects;
}

}  // namespace
