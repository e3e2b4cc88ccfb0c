// Double buffering: drawing goes into an off-screen draw buffer; Flip copies what changed into
// the present buffer and shows it.
#pragma once
#include <cstdint>

#include "runtime/cancel.h"

struct qmDisplay;
struct qmScene;

// Drawing of the display goes to its draw buffer, which becomes the scene's picture. The
// buffers' pages are had in bands with cancel polled before each: its code, with the display as
// it was, when it answers.
uint32_t BeginDoubleBufferCore(qmScene *scene, qmDisplay *display, int32_t hardware, const qmCancel &cancel = {});
// Copies what changed into the present buffer and shows it; pacing the frame is the caller's.
// Done in bands of rows with cancel polled before each: 0 or the poll's code.
uint32_t FlipCore(qmDisplay *display, const qmCancel &cancel = {});
// The draw buffer's picture stays in the display's buffers; the display's own picture becomes
// the scene's picture again.
uint32_t EndDoubleBufferCore(qmScene *scene, qmDisplay *display);
// Shows the present buffer: whole, or the dirty rectangles only. A large present polls cancel
// between bands of rows: 0 or the poll's code.
uint32_t PresentDoubleBuffer(qmDisplay *display, int32_t whole, uint32_t flags, const qmCancel &cancel = {});
// Shows the part of the present buffer (picture coordinates) again; a scaled one whole.
void PresentDoubleBufferPart(qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
// A new black present buffer of width x height, shown whole: 0 or ERR_MEM.
uint32_t ResizePresentBuffer(qmDisplay *display, int32_t width, int32_t height);
// Whether the display shows its picture scaled to a scaled size.
bool DisplayScales(const qmDisplay *display);
