// The "layers" library of script commands.
#pragma once

#include <cstdint>

#include "runtime/library.h"

struct VmState;
struct qmScene;
struct qmDisplay;
struct qmBitmap;
struct qmLayerHooks;
struct qmObjectData;

extern const qmLibrary kLayersLibrary;
// The layers of a background picture, answered for the display engine.
extern const qmLayerHooks kLayerHooks;

// Player-context and display services of the layer engine (player/wiring.cpp).
uint32_t LayersReadAttribute(VmState *L, int32_t attribute);
// The data list of the layer named by the argument at index (a position or a name) of the
// current picture: 0, ERR_NOLAYERS with layers off, ERR_LAYERRANGE past the last layer.
uint32_t LayersObjectDataList(VmState *L, int index, qmObjectData ***list);
int32_t LayersFindLayerByName(const qmScene *scene, const char *name);
void LayersRedrawDisplayRect(qmScene *scene, qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height);
void LayersComposeDisplayPicture(qmScene *scene, qmDisplay *display, qmBitmap *dst);
int LayersCoverDisplayRect(qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height);
