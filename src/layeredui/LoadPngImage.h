#pragma once

#include <memory>

#include <QIcon>
#include <QImage>

// The skin picture with the given id, decoded from the program's embedded
// resources into a new image the caller owns. An id that names no picture, or
// bytes that do not decode, give an empty 0x0 image; nullptr only when the
// image object cannot be allocated. Nothing is cached: every call decodes
// again. Safe on any thread.
//
// Every picture exists at 1x (":/png/<id>.png") and most also at 2x
// (":/png/<id>@2x.png", the same picture with twice the pixels each way).
// pixelRatio chooses: above 1 the 2x picture where there is one, with its
// device pixel ratio set to 2, else the 1x one. 0 means the ratio of the
// densest screen (SkinPixelRatio). Holders measure pictures with LogicalSize,
// never with the pixel size.
std::unique_ptr<QImage> LoadPngImage(unsigned resourceId, qreal pixelRatio = 0);

// The device pixel ratio skin pictures are loaded for: that of the densest
// screen, read on the user-interface thread and remembered for loads on other
// threads; 1 before any is known.
qreal SkinPixelRatio();

// A picture's size in device independent pixels (its pixel size divided by
// its device pixel ratio).
QSize LogicalSize(const QImage& image);

// The resource path of a skin picture at 1x, for code that wants a QIcon or a
// QPixmap directly.
QString PngResourcePath(unsigned resourceId);

// The window icon with that id (194), with every size the program carries
// (":/icon/<id>-<n>.png"). A null icon when there is none. Needs a
// QGuiApplication.
QIcon LoadIconResource(unsigned resourceId);
