// The output checks over the states a display's output goes through: the display itself, its
// double buffer, a selection of pixels, a mask, an alpha channel or a picture with layers, and a
// selection made while double buffering (which suspends the double buffer). The target record
// outlives each selection, so every state carries one naming an earlier target.
#include "display/outputselect.h"

#include <gtest/gtest.h>

#include "display/bgpic.h"
#include "display/display.h"
#include "display/scene.h"
#include "runtime/errcodes.h"
#include "runtime/objtypes.h"

namespace {

struct OutputState {
  const char *name;
  uint32_t outputType, doubleBuffer, paused, selectedType;
};

// The display as each state leaves it; the target record names object 3.
void Enter(qmDisplay *d, qmBGPic *sel, const OutputState &s) {
  d->outputType = s.outputType;
  d->doubleBuffer = s.doubleBuffer;
  d->doubleBufferPaused = s.paused;
  sel->selectedType = s.selectedType;
  sel->selectedId = {3, 0};
  d->selectBGPic = sel;
}

const OutputState kDisplay{"the display (an anim selected before)", DISPOUT_DISPLAY, 0, 0, QMTYPE_ANIM};
const OutputState kBuffer{"the double buffer (an anim selected before)", DISPOUT_BRUSH, 1, 0, QMTYPE_ANIM};
const OutputState kBrush{"SelectBrush", DISPOUT_BRUSH, 0, 0, QMTYPE_BRUSH};
const OutputState kAnim{"SelectAnim", DISPOUT_BRUSH, 0, 0, QMTYPE_ANIM};
const OutputState kLayer{"SelectLayer", DISPOUT_BRUSH, 0, 0, QMTYPE_LAYER};
const OutputState kMask{"SelectMask", DISPOUT_MASK, 0, 0, QMTYPE_BRUSH};
const OutputState kAlpha{"SelectAlphaChannel", DISPOUT_ALPHA, 0, 0, QMTYPE_BRUSH};
const OutputState kPicture{"SelectBGPic with layers", DISPOUT_BGPIC, 0, 0, QMTYPE_BRUSH};
const OutputState kBrushOverBuffer{"SelectBrush while double buffering", DISPOUT_BRUSH, 0, 1, QMTYPE_BRUSH};
const OutputState kAnimOverBuffer{"SelectAnim while double buffering", DISPOUT_BRUSH, 0, 1, QMTYPE_ANIM};
const OutputState kMaskOverBuffer{"SelectMask while double buffering", DISPOUT_MASK, 0, 1, QMTYPE_BRUSH};

}  // namespace

// Three rule sets: the display only (text input, sprites, anim playing, moving objects,
// BeginDoubleBuffer), the display or its double buffer (asynchronous frames), and a selection
// alone (the layer commands, video playing).
TEST(OutputSelection, EachStateUnderEachRuleSet) {
  qmDisplay *d = NewDisplayRecord(1);
  ASSERT_NE(d, nullptr);
  qmBGPic sel{};
  const uint32_t frames = OUTCHECK_DOUBLEBUFFER | OUTCHECK_TAKESBUFFER;
  struct Case {
    const OutputState *state;
    uint32_t displayOnly, frames, selectionOnly;
  } cases[] = {
      {&kDisplay, 0, 0, 0},
      {&kBuffer, ERR_ENDDOUBLEBUFFER, 0, ERR_SELECTBRUSH},
      {&kBrush, ERR_SELECTBRUSH, ERR_SELECTBRUSH, ERR_SELECTBRUSH},
      {&kAnim, ERR_SELECTANIM, ERR_SELECTANIM, ERR_SELECTANIM},
      {&kLayer, ERR_SELECTBRUSH, ERR_SELECTBRUSH, ERR_SELECTBRUSH},
      {&kMask, ERR_SELECTMASK, ERR_SELECTMASK, ERR_SELECTMASK},
      {&kAlpha, ERR_SELECTALPHACHANNEL, ERR_SELECTALPHACHANNEL, ERR_SELECTALPHACHANNEL},
      {&kPicture, ERR_SELECTBG, 0, 0},
      {&kBrushOverBuffer, ERR_ENDDOUBLEBUFFER, ERR_ENDDOUBLEBUFFER, ERR_SELECTBRUSH},
      {&kAnimOverBuffer, ERR_ENDDOUBLEBUFFER, ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM},
      {&kMaskOverBuffer, ERR_ENDDOUBLEBUFFER, ERR_ENDDOUBLEBUFFER, ERR_SELECTMASK},
  };
  for (const Case &c : cases) {
    Enter(d, &sel, *c.state);
    EXPECT_EQ(CheckOutputSelection(d, OUTCHECK_DISPLAYONLY), c.displayOnly) << c.state->name;
    EXPECT_EQ(CheckOutputSelection(d, frames), c.frames) << c.state->name;
    EXPECT_EQ(CheckOutputSelection(d, 0), c.selectionOnly) << c.state->name;
  }
  EXPECT_EQ(CheckOutputSelection(nullptr, OUTCHECK_DISPLAYONLY), 0u) << "no display yet";
  d->selectBGPic = nullptr;
  FreeDisplayRecord(d);
}

// A brush or anim being drawn into cannot be changed or freed; the record of a selection that
// has ended, or that double buffering has taken over from, protects nothing.
TEST(OutputSelection, TheSelectedObjectIsProtectedOnlyWhileSelected) {
  qmDisplay *d = NewDisplayRecord(1);
  ASSERT_NE(d, nullptr);
  qmBGPic sel{};
  qmScene scene{};
  scene.displays = scene.current = d;
  const qmObjectId three{3, 0}, four{4, 0};
  struct Case {
    const OutputState *state;
    uint32_t type;
    const qmObjectId *id;
    uint32_t expected;
  } cases[] = {
      {&kBrush, QMTYPE_BRUSH, &three, ERR_MODIFYABR},
      {&kBrush, QMTYPE_BRUSH, &four, 0},
      {&kBrush, QMTYPE_ANIM, &three, 0},
      {&kMask, QMTYPE_BRUSH, &three, ERR_MODIFYABR},
      {&kAlpha, QMTYPE_BRUSH, &three, ERR_MODIFYABR},
      {&kAnim, QMTYPE_ANIM, &three, ERR_MODIFYAANIM},
      {&kAnim, QMTYPE_BRUSH, &three, 0},
      {&kBrushOverBuffer, QMTYPE_BRUSH, &three, ERR_MODIFYABR},
      {&kAnimOverBuffer, QMTYPE_ANIM, &three, ERR_MODIFYAANIM},
      {&kDisplay, QMTYPE_ANIM, &three, 0},
      {&kBuffer, QMTYPE_ANIM, &three, 0},
      {&kPicture, QMTYPE_BRUSH, &three, 0},
  };
  for (const Case &c : cases) {
    Enter(d, &sel, *c.state);
    EXPECT_EQ(CheckNotSelectedOutput(&scene, c.type, c.id), c.expected)
        << c.state->name << ", type " << c.type << ", id " << c.id->id;
  }
  scene.current = nullptr;
  EXPECT_EQ(CheckNotSelectedOutput(&scene, QMTYPE_BRUSH, &three), 0u) << "no display yet";
  d->selectBGPic = nullptr;
  FreeDisplayRecord(d);
}
