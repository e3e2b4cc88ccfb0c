// Output selection: Select* commands send every drawing into an off-screen object until
// EndSelect. The display keeps one target record (a qmBGPic) for it and saves its text cursor,
// margins and layer switch while the selection lasts.
#pragma once
#include <cstdint>

#include "graphics/bitmap.h"
#include "runtime/objectid.h"

struct qmBGPic;
struct qmDisplay;
struct qmScene;
struct qmPlaneSet;

enum : uint32_t { SELMODE_NORMAL = 0, SELMODE_COMBO = 1, SELMODE_LAYERS = 2 };


// Makes the object (type BGPIC, BRUSH, ANIM or LAYER; frame from 1 for anims and anim layers,
// else 0) the current output of type outputType (BRUSH for pixels, MASK, ALPHACHANNEL).
uint32_t SelectOutputCore(qmScene *scene, uint32_t objectType, const qmObjectId *id, uint32_t outputType, int32_t frame,
                          uint32_t mode, uint32_t comboValue);
// Before the first drawing into a selected mask or alpha channel of the scene's current display:
// the target gets a fully visible mask (and loses its alpha channel) or an opaque alpha channel
// (and loses its mask).
uint32_t PrepareMaskOrAlphaOutput(qmScene *scene);
// The plane that drawing into a mask (outputType MASK) or an alpha channel (ALPHACHANNEL) of a
// picture of width x height needs: made fully visible or opaque where the picture has none, and
// the other plane dropped. 0 or ERR_MEM (the planes then stay as they were).
uint32_t MakeOutputPlane(uint32_t outputType, int32_t width, int32_t height, qmMask **mask, qmAlphaChannel **alpha);
// Ends the display's selection: back to the display, or back to double buffering when the
// selection suspended it. The selected picture's image sets are brought in step.
uint32_t EndSelectCore(qmScene *scene, qmDisplay *display, int32_t noRefresh);

// The display's Select* target record while a selection of pixels, a mask or an alpha channel
// takes the drawing; null when the display itself, its double buffer or a picture with layers is
// the output (the record then names the last selection, which no longer counts).
const qmBGPic *ActiveSelection(const qmDisplay *display);
// Whether the scene's current display draws into that object (BRUSH or ANIM, any frame) through
// an active selection: modifying or freeing it then fails with ERR_MODIFYABR or ERR_MODIFYAANIM,
// which this returns, else 0.
uint32_t CheckNotSelectedOutput(const qmScene *scene, uint32_t objectType, const qmObjectId *id);

// The output check of the commands that draw on the display itself. A selection of pixels always
// refuses (ERR_SELECTANIM for an anim frame, else ERR_SELECTBRUSH), of a mask ERR_SELECTMASK, of
// an alpha channel ERR_SELECTALPHACHANNEL; the rules add to that.
enum : uint32_t {
  // Double buffering, running or suspended by a selection, refuses before anything else:
  // ERR_ENDDOUBLEBUFFER.
  OUTCHECK_DOUBLEBUFFER = 0x1,
  // The double buffer itself, with no selection over it, is a valid output.
  OUTCHECK_TAKESBUFFER = 0x2,
  // A picture selected with its layers (SelectBGPic) refuses: ERR_SELECTBG.
  OUTCHECK_BGPIC = 0x4,
  // Only the display itself will do.
  OUTCHECK_DISPLAYONLY = OUTCHECK_DOUBLEBUFFER | OUTCHECK_BGPIC,
};
// 0 when the display's output passes the rules, else the error of the first one that refuses.
// Without OUTCHECK_DOUBLEBUFFER the double buffer counts as a bitmap output (ERR_SELECTBRUSH)
// unless OUTCHECK_TAKESBUFFER takes it.
uint32_t CheckOutputSelection(const qmDisplay *display, uint32_t rules);

// The drawing state a selection saves on its display (only when nothing is saved yet) and
// EndSelect gives back.
void SaveDisplayForSelect(qmDisplay *display, uint32_t outputType, int32_t targetWidth);
void RestoreDisplayAfterSelect(qmDisplay *display);
