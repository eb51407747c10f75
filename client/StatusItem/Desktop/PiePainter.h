// Draws the status item's pie (PieGeometry.h) with Qt's painter paths: the
// ring as two ovals filled even-odd, the tick marks stroked 1.5 points wide,
// the red sector as an arc from 12 o'clock closed at the centre.
//
// Needs a QGuiApplication only for what any QPainter needs; call on the GUI
// thread.

#ifndef RAVELO_CLIENT_STATUSITEM_DESKTOP_PIEPAINTER_H_
#define RAVELO_CLIENT_STATUSITEM_DESKTOP_PIEPAINTER_H_

#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include "client/StatusItem/PieGeometry.h"

class QPainter;

namespace statusitem {

QPainterPath PieRingPath();
QPainterPath PieTicksPath();
QPainterPath PieSectorPath(int percentage);

// Paints |frame| into |target| (the 16 x 16 image scaled to fit). A frame
// that is not visible paints nothing.
void PaintPie(QPainter* painter, const PieFrame& frame, const QRectF& target);

// |frame| as a square image of |pixels| on a transparent ground.
QImage RenderPieImage(const PieFrame& frame, int pixels = pie::kImageSize);

// |frame| at the sizes trays ask for, each drawn from the paths (no scaled
// bitmaps).
QIcon PieIcon(const PieFrame& frame);

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_DESKTOP_PIEPAINTER_H_
