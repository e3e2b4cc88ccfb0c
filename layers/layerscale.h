// Layers on a display that scales them: each layer is rendered again at the display's scale
// instead of the finished picture being scaled, so the display shows every layer's current
// (scaled) state over the picture's shown set.
#pragma once
#include <cstdint>

struct qmScene;
struct qmDisplay;
struct qmBGPic;

// The display shows the picture and scales its layers by a factor other than 1.
bool DisplayScalesPictureLayers(const qmDisplay *display, const qmBGPic *pic);
// The factors that take a point the script gives in picture pixels to the layers' current
// states: the display's scale factors while it draws the picture's layers scaled, else 1 (an
// AUTO-scaled display scales the finished picture; its layers stay in picture pixels).
void LayerSpaceFactors(const qmDisplay *display, const qmBGPic *pic, double *sx, double *sy);
// Every layer of the picture rendered at the display's scale, in list order, with the display
// and the picture current for the time of the call. 0 or the first error, which ends the run.
uint32_t RerenderBGPicLayers(qmScene *scene, qmDisplay *display, qmBGPic *pic);
// Every layer of the picture back to its unscaled state: the scaled current states are freed.
// A transformed layer whose unscaled state lost its rendering is rendered again (unscaled);
// when that fails it shows nothing (cleared planes) rather than stale memory.
void ResetBGPicLayerScale(qmScene *scene, qmBGPic *pic);
