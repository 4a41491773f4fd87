/*
 * Draws the program's small symbols from code, as vector shapes on a 16 by 16 grid, so no picture
 * files are loaded here. A table maps each name to a function that fills two paths, one to stroke
 * and one to fill. Painting looks the name up, fits the grid into the largest centred square of
 * the box and passes the drawing to PaintCache, which reuses a kept picture where it can. Icons
 * take the same path: their engine stores only a name and reads the application's palette at each
 * paint. The table is built on first use and not changed afterwards, so entries and names can be
 * referred to without copying.
 */
#include "ui/platform/Symbols.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRectF>

#include <cmath>
#include <string>
#include <functional>
#include <numbers>

#include "core/base/text/Decimal.h"
#include "ui/platform/PaintCache.h"

namespace plimsa::ui::Symbols {
namespace {

// A drawing on a 16 by 16 grid: lines stroked in the symbol's colour, shapes filled in it.
struct Strokes {
  // Stroked with a round pen 1.4 units wide and never filled, so open lines and closed outlines
  // may be mixed. The pen adds 0.7 on either side: a ring of radius 6.5 reaches 7.2 from its
  // centre.
  QPainterPath line;
  // Filled without an outline. A QPainterPath fills by the odd-even rule unless told otherwise, so
  // two pieces that overlap here would leave a hole where they cross; keep added pieces apart, or
  // cut one from the other with subtracted().
  QPainterPath solid;
};

// The name is a view and must point at text that lives as long as the program, as the literals in
// the table do: names() and the icon engines pass the view on without copying the text.
struct Entry {
  std::string_view name;
  std::function<void(Strokes&)> draw;
};

// Returned as a path of its own rather than added to one, so a caller can also cut it out of
// another shape or cut a sign out of it.
QPainterPath circle(double cx, double cy, double r) {
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), r, r);
  return path;
}

// Starts a new subpath, so the line never joins what was drawn before it. The path's current point
// is left at (x2, y2); a caller that draws on elsewhere needs its own moveTo first.
void segment(QPainterPath& path, double x1, double y1, double x2, double y2) {
  path.moveTo(x1, y1);
  path.lineTo(x2, y2);
}

// An arc of the circle round (cx, cy) from `from` degrees through `span` degrees (counter-
// clockwise, 0 at three o'clock), with an arrow head at its end.
void arrowArc(QPainterPath& path, double cx, double cy, double r, double from, double span) {
  // Qt takes the box around the whole circle, not around the arc. A negative span runs clockwise,
  // which is how the callers in the table use it.
  const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
  path.arcMoveTo(box, from);
  path.arcTo(box, from, span);
  const double end = (from + span) * std::numbers::pi / 180;
  // Angles grow counter-clockwise while y grows downwards, hence the minus before the sine. With
  // centre (8, 8.5), radius 5.5, start 120 and span -300, the end is at -180 degrees and the tip
  // at (2.5, 8.5), the circle's leftmost point.
  const QPointF tip(cx + r * std::cos(end), cy - r * std::sin(end));
  // The head points along the arc's direction at its end.
  const double sign = span < 0 ? -1 : 1;
  // The unit tangent for growing angles, reversed for a clockwise arc. At -180 degrees with a
  // negative span it is (0, -1), straight up, as a clockwise turn moves at nine o'clock.
  const QPointF along(-std::sin(end) * sign, -std::cos(end) * sign);
  // The unit vector from the centre outwards, at right angles to the tangent. The barbs lie 2.4
  // back along the arc and 2.2 to either side: for the tip (2.5, 8.5) they are (0.3, 10.9) and
  // (4.7, 10.9).
  const QPointF across(std::cos(end), -std::sin(end));
  path.moveTo(tip - 2.4 * along + 2.2 * across);
  path.lineTo(tip);
  path.lineTo(tip - 2.4 * along - 2.2 * across);
}

// An open tray: its box and the dip of its front.
void trayOutline(QPainterPath& path) {
  path.moveTo(1.5, 9);
  path.lineTo(3.5, 3);
  path.lineTo(12.5, 3);
  path.lineTo(14.5, 9);
  path.lineTo(14.5, 13.5);
  path.lineTo(1.5, 13.5);
  path.closeSubpath();
  path.moveTo(1.5, 9);
  path.lineTo(5.5, 9);
  path.lineTo(6.5, 11);
  path.lineTo(9.5, 11);
  path.lineTo(10.5, 9);
  path.lineTo(14.5, 9);
}

// One frame for both sides, with the divider and the short rows mirrored about x = 8: the divider
// stands at 6 or 10, and the rows run from 3 to 4.5 or from 11.5 to 13.
void sidebarPanel(Strokes& s, bool leading) {
  s.line.addRoundedRect(QRectF(1.5, 3, 13, 10), 2, 2);
  const double x = leading ? 6 : 10;
  segment(s.line, x, 3, x, 13);
  const double left = leading ? 3 : 11.5;
  for (const double y : {5.5, 7.5, 9.5}) segment(s.line, left, y, left + 1.5, y);
}

// Three lines centred on x = 8 and 2.5 apart, 7, 4.4 and 2 units long. The outlined filter symbol
// strokes them and the filled one cuts them out, so a change here keeps the two alike.
void filterLines(QPainterPath& path) {
  segment(path, 4.5, 5.5, 11.5, 5.5);
  segment(path, 5.8, 8, 10.2, 8);
  segment(path, 7, 10.5, 9, 10.5);
}

// A sign cut out of a filled shape: the strokes widened to the cut's width.
QPainterPath signMark(const QPainterPath& strokes) {
  // Subtracting paths works on areas, and a bare line has none. The stroker turns the line into
  // the outline of its stroke, which can then be cut out of a filled shape.
  QPainterPathStroker stroker;
  stroker.setWidth(1.8);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(strokes);
}

const std::vector<Entry>& symbolTable() {
  // A function's static is made once, on the first call, even when threads race for it. The vector
  // must stay unchanged after that: entryOf returns pointers into it. To add a symbol, add an
  // entry here; lookup, names() and icons then find it by themselves.
  static const std::vector<Entry> entries{
      {"sidebar.leading", [](Strokes& s) { sidebarPanel(s, true); }},
      {"sidebar.trailing", [](Strokes& s) { sidebarPanel(s, false); }},
      {"magnifyingglass",
       [](Strokes& s) {
         s.line.addPath(circle(6.8, 6.8, 4.3));
         // The handle begins at the ring's edge: on the diagonal the ring of radius 4.3 round
         // (6.8, 6.8) reaches about 9.84, so a line from 10 starts inside the ring's stroke and
         // leaves no gap.
         segment(s.line, 10, 10, 14, 14);
       }},
      {"house",
       [](Strokes& s) {
         s.line.moveTo(1.5, 8);
         s.line.lineTo(8, 2);
         s.line.lineTo(14.5, 8);
         s.line.moveTo(3.5, 6.5);
         s.line.lineTo(3.5, 14);
         s.line.lineTo(12.5, 14);
         s.line.lineTo(12.5, 6.5);
         s.line.addRect(QRectF(6.5, 9.5, 3, 4.5));
       }},
      {"tray.full",
       [](Strokes& s) {
         trayOutline(s.line);
         // The two sheets stay inside the slanted walls, so the lower one is wider: 6 units at y =
         // 5 and 7 units at y = 7.
         segment(s.line, 5, 5, 11, 5);
         segment(s.line, 4.5, 7, 11.5, 7);
       }},
      {"folder",
       [](Strokes& s) {
         s.line.moveTo(1.5, 12.5);
         s.line.lineTo(1.5, 3.5);
         s.line.lineTo(6, 3.5);
         s.line.lineTo(7.5, 5);
         s.line.lineTo(14.5, 5);
         s.line.lineTo(14.5, 12.5);
         s.line.closeSubpath();
         segment(s.line, 1.5, 7, 14.5, 7);
       }},
      {"ellipsis", [](Strokes& s) {
         for (const double x : {3.5, 8.0, 12.5}) s.solid.addPath(circle(x, 8, 1.3));
       }},
      {"arrow.up.arrow.down",
       [](Strokes& s) {
         segment(s.line, 5, 13.5, 5, 2.5);
         s.line.moveTo(2, 5.5);
         s.line.lineTo(5, 2.5);
         s.line.lineTo(8, 5.5);
         segment(s.line, 11, 2.5, 11, 13.5);
         s.line.moveTo(8, 10.5);
         s.line.lineTo(11, 13.5);
         s.line.lineTo(14, 10.5);
       }},
      {"arrow.down.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         segment(s.line, 8, 4, 8, 11.5);
         s.line.moveTo(5, 8.5);
         s.line.lineTo(8, 11.5);
         s.line.lineTo(11, 8.5);
       }},
      {"plus.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         segment(s.line, 8, 4.5, 8, 11.5);
         segment(s.line, 4.5, 8, 11.5, 8);
       }},
      {"chevron.left",
       [](Strokes& s) {
         s.line.moveTo(10.5, 2.5);
         s.line.lineTo(5, 8);
         s.line.lineTo(10.5, 13.5);
       }},
      {"square.grid.2x2",
       [](Strokes& s) {
         for (const double x : {2.0, 9.0}) {
           for (const double y : {2.0, 9.0}) s.line.addRoundedRect(QRectF(x, y, 5, 5), 1.2, 1.2);
         }
       }},
      {"list.bullet",
       [](Strokes& s) {
         for (const double y : {4.0, 8.0, 12.0}) {
           s.solid.addPath(circle(2.8, y, 1.1));
           segment(s.line, 6, y, 14.5, y);
         }
       }},
      {"arrow.clockwise", [](Strokes& s) { arrowArc(s.line, 8, 8.5, 5.5, 120, -300); }},
      {"clock.arrow.circlepath",
       [](Strokes& s) {
         // From 200 degrees clockwise to -90, so the head sits at the bottom, at (8, 14), pointing
         // left. The 70 degrees not drawn leave the gap that makes the ring read as an arrow.
         arrowArc(s.line, 8, 8, 6, 200, -290);
         s.line.moveTo(8, 4.8);
         s.line.lineTo(8, 8);
         s.line.lineTo(10.3, 9.5);
       }},
      {"stop.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         s.solid.addRoundedRect(QRectF(5.5, 5.5, 5, 5), 0.8, 0.8);
       }},
      {"line.3.horizontal.decrease.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         filterLines(s.line);
       }},
      {"line.3.horizontal.decrease.circle.fill",
       [](Strokes& s) {
         // The lines are cut out of the filled disc, so they show what lies beneath.
         QPainterPath lines;
         filterLines(lines);
         QPainterPathStroker stroker;
         // The same width as the pen in draw(), so the cut lines are as thick as the stroked ones
         // of the outlined symbol.
         stroker.setWidth(1.4);
         stroker.setCapStyle(Qt::RoundCap);
         // Radius 7.2 is the outer edge of the outlined symbol's ring, 6.5 plus half the pen's
         // 1.4, so switching between the two symbols does not change the size of the disc.
         s.solid.addPath(circle(8, 8, 7.2).subtracted(stroker.createStroke(lines)));
       }},
      {"shippingbox",
       [](Strokes& s) {
         s.line.moveTo(2, 5);
         s.line.lineTo(8, 2);
         s.line.lineTo(14, 5);
         s.line.lineTo(14, 11.5);
         s.line.lineTo(8, 14.5);
         s.line.lineTo(2, 11.5);
         s.line.closeSubpath();
         s.line.moveTo(2, 5);
         s.line.lineTo(8, 8);
         s.line.lineTo(14, 5);
         segment(s.line, 8, 8, 8, 14.5);
         // A band across the lid, from the middle of its back left edge, (2, 5) to (8, 2), to the
         // middle of its front right edge, (8, 8) to (14, 5).
         segment(s.line, 5, 3.5, 11, 6.5);
       }},
      {"checkmark",
       [](Strokes& s) {
         s.line.moveTo(3, 8.5);
         s.line.lineTo(6.5, 12);
         s.line.lineTo(13, 4);
       }},
      {"exclamationmark.triangle.fill",
       [](Strokes& s) {
         QPainterPath triangle;
         triangle.moveTo(8, 1.5);
         triangle.lineTo(15, 14);
         triangle.lineTo(1, 14);
         triangle.closeSubpath();
         // The mark is cut out of the filled triangle.
         QPainterPath mark;
         // The bar ends at y = 10 and the dot begins at 10.85, so both pieces are cut out with a
         // strip of the triangle left between them.
         mark.addRect(QRectF(7.2, 5.5, 1.6, 4.5));
         mark.addEllipse(QPointF(8, 11.8), 0.95, 0.95);
         s.solid.addPath(triangle.subtracted(mark));
       }},
      {"hourglass",
       [](Strokes& s) {
         segment(s.line, 3.5, 1.5, 12.5, 1.5);
         segment(s.line, 3.5, 14.5, 12.5, 14.5);
         s.line.moveTo(4.5, 1.5);
         // Each side is two curves that meet at the neck (8, 8) and return to their own side. Left
         // and right touch at that one point and do not cross.
         s.line.cubicTo(4.5, 6, 8, 6.5, 8, 8);
         s.line.cubicTo(8, 9.5, 4.5, 10, 4.5, 14.5);
         s.line.moveTo(11.5, 1.5);
         s.line.cubicTo(11.5, 6, 8, 6.5, 8, 8);
         s.line.cubicTo(8, 9.5, 11.5, 10, 11.5, 14.5);
       }},
      {"arrow.triangle.2.circlepath",
       [](Strokes& s) {
         // Two clockwise arcs half a turn apart: 160 to 10 degrees and 340 to 190. Between the end
         // of one and the start of the other, 30 degrees stay open for the arrow heads.
         arrowArc(s.line, 8, 8, 5.5, 160, -150);
         arrowArc(s.line, 8, 8, 5.5, 340, -150);
       }},
      {"person.crop.circle.badge.xmark",
       [](Strokes& s) {
         s.line.addEllipse(QPointF(7, 8), 6, 6);
         s.line.addEllipse(QPointF(7, 6.3), 2, 2);
         // The shoulders start and end about 5.9 from the ring's centre (7, 8), just within its
         // radius of 6, so their ends run into the ring's stroke.
         s.line.moveTo(3.3, 12.6);
         s.line.cubicTo(4.5, 9.8, 9.5, 9.8, 10.7, 12.6);
         segment(s.line, 11.5, 1.5, 15, 5);
         segment(s.line, 15, 1.5, 11.5, 5);
       }},
      {"point.3.connected.trianglepath.dotted",
       [](Strokes& s) {
         s.solid.addPath(circle(8, 2.8, 1.8));
         s.solid.addPath(circle(2.8, 13, 1.8));
         s.solid.addPath(circle(13.2, 13, 1.8));
         segment(s.line, 7, 4.8, 3.8, 11);
         segment(s.line, 9, 4.8, 12.2, 11);
         // The dotted base: short dashes between the two lower points.
         for (double x = 5.2; x < 11; x += 2.2) segment(s.line, x, 13, x + 1, 13);
       }},
      {"photo",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(1.5, 3, 13, 10), 1.5, 1.5);
         s.line.moveTo(1.5, 11.5);
         s.line.lineTo(5.5, 7.5);
         s.line.lineTo(8.5, 10.5);
         s.line.lineTo(10.5, 8.5);
         s.line.lineTo(14.5, 12.5);
         s.solid.addPath(circle(10.8, 5.8, 1.2));
       }},
      {"archivebox",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(1.5, 2.5, 13, 3.5), 0.8, 0.8);
         s.line.moveTo(2.5, 6);
         s.line.lineTo(2.5, 13.5);
         s.line.lineTo(13.5, 13.5);
         s.line.lineTo(13.5, 6);
         segment(s.line, 6.5, 8.5, 9.5, 8.5);
       }},
      {"waveform",
       [](Strokes& s) {
         const double heights[] = {2, 5, 9, 6, 11, 7, 4, 8, 3};
         // The count must match the array above. The bars stand 1.5 apart from x = 2 to x = 14,
         // each centred on y = 8: the fifth, 11 high, runs from 2.5 to 13.5.
         for (int i = 0; i < 9; ++i) {
           const double x = 2 + 1.5 * i;
           segment(s.line, x, 8 - heights[i] / 2, x, 8 + heights[i] / 2);
         }
       }},
      {"film",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.2, 1.2);
         segment(s.line, 5, 1.5, 5, 14.5);
         segment(s.line, 11, 1.5, 11, 14.5);
         segment(s.line, 5, 8, 11, 8);
         for (const double y : {4.5, 11.5}) {
           segment(s.line, 2.5, y, 5, y);
           segment(s.line, 11, y, 13.5, y);
         }
       }},
      {"doc.text",
       [](Strokes& s) {
         s.line.moveTo(3, 1.5);
         s.line.lineTo(9.5, 1.5);
         s.line.lineTo(13, 5);
         s.line.lineTo(13, 14.5);
         s.line.lineTo(3, 14.5);
         s.line.closeSubpath();
         s.line.moveTo(9.5, 1.5);
         s.line.lineTo(9.5, 5);
         s.line.lineTo(13, 5);
         for (const double y : {8.0, 10.5, 13.0}) segment(s.line, 5.5, y, 10.5, y);
       }},
      {"xmark.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         segment(s.line, 5.5, 5.5, 10.5, 10.5);
         segment(s.line, 10.5, 5.5, 5.5, 10.5);
       }},
      {"cross.case",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(1.5, 4.5, 13, 9.5), 1.5, 1.5);
         s.line.addRoundedRect(QRectF(5.5, 2, 5, 2.5), 0.8, 0.8);
         segment(s.line, 8, 6.8, 8, 11.8);
         segment(s.line, 5.5, 9.3, 10.5, 9.3);
       }},
      {"list.bullet.rectangle",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
         for (const double y : {5.5, 8.0, 10.5}) {
           s.solid.addPath(circle(4.6, y, 0.8));
           segment(s.line, 6.5, y, 12, y);
         }
       }},
      {"chevron.right",
       [](Strokes& s) {
         s.line.moveTo(5.5, 2.5);
         s.line.lineTo(11, 8);
         s.line.lineTo(5.5, 13.5);
       }},
      // The settings' signs: a problem, a warning, a passed test, a saved login, a row's menu.
      {"xmark.octagon.fill",
       [](Strokes& s) {
         QPainterPath octagon;
         for (int corner = 0; corner < 8; ++corner) {
           // Starting half a step round, at 22.5 degrees, gives the octagon flat sides at the top,
           // bottom, left and right; starting at 0 would stand it on a corner. The first corner is
           // about (14.47, 10.68).
           const double angle = (22.5 + 45.0 * corner) * std::numbers::pi / 180;
           const QPointF point(8 + 7 * std::cos(angle), 8 + 7 * std::sin(angle));
           if (corner == 0)
             octagon.moveTo(point);
           else
             octagon.lineTo(point);
         }
         octagon.closeSubpath();
         QPainterPath cross;
         segment(cross, 5.5, 5.5, 10.5, 10.5);
         segment(cross, 10.5, 5.5, 5.5, 10.5);
         s.solid.addPath(octagon.subtracted(signMark(cross)));
       }},
      {"checkmark.circle.fill",
       [](Strokes& s) {
         QPainterPath tick;
         tick.moveTo(4.8, 8.3);
         tick.lineTo(7.2, 10.6);
         tick.lineTo(11.3, 5.6);
         s.solid.addPath(circle(8, 8, 7.2).subtracted(signMark(tick)));
       }},
      {"key.fill",
       [](Strokes& s) {
         QPainterPath key = circle(5, 8, 3.6);
         key.addRect(QRectF(7.5, 7, 7, 2));
         key.addRect(QRectF(11, 9, 1.6, 2.5));
         key.addRect(QRectF(13, 9, 1.5, 2));
         s.solid.addPath(key.simplified().subtracted(circle(4.2, 8, 1.1)));
       }},
      {"ellipsis.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         for (const double x : {5.0, 8.0, 11.0}) s.solid.addPath(circle(x, 8, 1.0));
       }},
      // The set list: an opened set's arrow, a plain file, a sound.
      {"chevron.down",
       [](Strokes& s) {
         s.line.moveTo(2.5, 5.5);
         s.line.lineTo(8, 11);
         s.line.lineTo(13.5, 5.5);
       }},
      {"doc",
       [](Strokes& s) {
         s.line.moveTo(3, 1.5);
         s.line.lineTo(9.5, 1.5);
         s.line.lineTo(13, 5);
         s.line.lineTo(13, 14.5);
         s.line.lineTo(3, 14.5);
         s.line.closeSubpath();
         s.line.moveTo(9.5, 1.5);
         s.line.lineTo(9.5, 5);
         s.line.lineTo(13, 5);
       }},
      {"music.note",
       [](Strokes& s) {
         // The stem stands just inside the right end of the note's head, which is centred on x = 8
         // and reaches 10.8.
         segment(s.line, 10.5, 11.5, 10.5, 2);
         s.line.moveTo(10.5, 2);
         s.line.lineTo(14, 3.5);
         s.line.lineTo(14, 6);
         s.line.lineTo(10.5, 4.5);
         QPainterPath head;
         head.addEllipse(QPointF(8, 12), 2.8, 2.2);
         s.solid.addPath(head);
       }},
      {"photo.badge.exclamationmark",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(1.5, 3, 10, 8), 1.5, 1.5);
         s.line.moveTo(1.5, 10);
         s.line.lineTo(4.5, 7);
         s.line.lineTo(7, 9.5);
         QPainterPath badge = circle(12, 12, 3.6);
         s.solid.addPath(badge.subtracted([] {
           QPainterPath mark;
           mark.addRect(QRectF(11.4, 9.8, 1.2, 2.8));
           mark.addRect(QRectF(11.4, 13.2, 1.2, 1.1));
           return mark;
         }()));
       }},
      {"internaldrive",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(1.5, 4.5, 13, 7), 1.5, 1.5);
         segment(s.line, 1.5, 8.5, 14.5, 8.5);
         s.solid.addPath(circle(12, 10, 0.8));
       }},
      {"doc.on.doc",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(5, 1.5, 8.5, 10.5), 1.2, 1.2);
         // Only the part of the back sheet that shows is drawn, as an open line. It stops short of
         // the front sheet at both ends, because a full outline would show through the front one,
         // which is not filled.
         s.line.moveTo(3, 4.5);
         s.line.lineTo(2.5, 4.5);
         s.line.lineTo(2.5, 14.5);
         s.line.lineTo(10.5, 14.5);
         s.line.lineTo(10.5, 13.5);
       }},
      {"person",
       [](Strokes& s) {
         s.line.addPath(circle(8, 5, 3));
         s.line.moveTo(2.5, 14.5);
         s.line.cubicTo(2.5, 10, 13.5, 10, 13.5, 14.5);
         s.line.closeSubpath();
       }},
      {"calendar",
       [](Strokes& s) {
         s.line.addRoundedRect(QRectF(1.5, 3, 13, 11.5), 1.5, 1.5);
         segment(s.line, 1.5, 6.5, 14.5, 6.5);
         segment(s.line, 5, 1.5, 5, 4.5);
         segment(s.line, 11, 1.5, 11, 4.5);
         for (const double x : {5.0, 8.0, 11.0}) s.solid.addPath(circle(x, 10.5, 0.8));
       }},
      {"info.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         s.solid.addRect(QRectF(7.3, 7, 1.4, 5));
         s.solid.addPath(circle(8, 4.9, 0.9));
       }},
      {"arrow.down.circle.fill",
       [](Strokes& s) {
         QPainterPath arrow;
         arrow.addRect(QRectF(7.3, 3.5, 1.4, 6.5));
         QPolygonF head;
         head << QPointF(4.5, 8.5) << QPointF(11.5, 8.5) << QPointF(8, 12.2);
         arrow.addPolygon(head);
         s.solid.addPath(circle(8, 8, 7).subtracted(arrow.simplified()));
       }},
      // The centre area's screens and notes.
      {"exclamationmark.triangle",
       [](Strokes& s) {
         s.line.moveTo(8, 1.8);
         s.line.lineTo(14.6, 13.8);
         s.line.lineTo(1.4, 13.8);
         s.line.closeSubpath();
         // With its round cap the line reaches y = 10.3, and the dot begins at 10.8; a longer line
         // would run into the dot.
         segment(s.line, 8, 6, 8, 9.6);
         s.solid.addPath(circle(8, 11.7, 0.9));
       }},
      {"tray", [](Strokes& s) { trayOutline(s.line); }},
      {"tray.and.arrow.down",
       [](Strokes& s) {
         // The tray is left open at the top, so that the arrow can drop into it without crossing
         // an edge.
         s.line.moveTo(1.5, 9.5);
         s.line.lineTo(1.5, 14);
         s.line.lineTo(14.5, 14);
         s.line.lineTo(14.5, 9.5);
         s.line.moveTo(1.5, 9.5);
         s.line.lineTo(5, 9.5);
         s.line.lineTo(6, 11.5);
         s.line.lineTo(10, 11.5);
         s.line.lineTo(11, 9.5);
         s.line.lineTo(14.5, 9.5);
         segment(s.line, 8, 1.5, 8, 8);
         s.line.moveTo(5.3, 5.5);
         s.line.lineTo(8, 8.2);
         s.line.lineTo(10.7, 5.5);
       }},
      {"sidebar.left", [](Strokes& s) { sidebarPanel(s, true); }},
      {"bolt.horizontal.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.5));
         s.line.moveTo(4, 8.6);
         s.line.lineTo(7.3, 6.2);
         s.line.lineTo(8.7, 9.8);
         s.line.lineTo(12, 7.4);
       }},
      {"arrow.clockwise.circle",
       [](Strokes& s) {
         s.line.addPath(circle(8, 8, 6.8));
         arrowArc(s.line, 8, 8, 3.6, 150, -280);
       }},
      {"questionmark.folder",
       [](Strokes& s) {
         s.line.moveTo(1.5, 4);
         s.line.lineTo(6, 4);
         s.line.lineTo(7.5, 5.5);
         s.line.lineTo(14.5, 5.5);
         s.line.lineTo(14.5, 13.5);
         s.line.lineTo(1.5, 13.5);
         s.line.closeSubpath();
         s.line.moveTo(6.5, 8.3);
         s.line.cubicTo(6.5, 6.8, 9.5, 6.8, 9.5, 8.3);
         s.line.cubicTo(9.5, 9.4, 8, 9.4, 8, 10.4);
         s.solid.addPath(circle(8, 12, 0.75));
       }},
      {"text.bubble",
       [](Strokes& s) {
         s.line.moveTo(3.5, 2.5);
         s.line.lineTo(12.5, 2.5);
         // The outline is drawn by hand rather than as a rounded rectangle so that the tail
         // belongs to it: the bottom edge is left open between x = 7 and x = 4.3, where the tail
         // hangs down to (4, 14). Each corner is a curve over 2 units.
         s.line.quadTo(14.5, 2.5, 14.5, 4.5);
         s.line.lineTo(14.5, 9.5);
         s.line.quadTo(14.5, 11.5, 12.5, 11.5);
         s.line.lineTo(7, 11.5);
         s.line.lineTo(4, 14);
         s.line.lineTo(4.3, 11.5);
         s.line.lineTo(3.5, 11.5);
         s.line.quadTo(1.5, 11.5, 1.5, 9.5);
         s.line.lineTo(1.5, 4.5);
         s.line.quadTo(1.5, 2.5, 3.5, 2.5);
         s.line.closeSubpath();
         segment(s.line, 4.5, 5.5, 11.5, 5.5);
         segment(s.line, 4.5, 8.5, 9.5, 8.5);
       }},
  };
  return entries;
}

// An exact, case-sensitive match, searched from the front, so of two entries with one name the
// first would win. Null means the name is unknown, and callers must check for it. The pointer
// stays good because the table does not change.
const Entry* entryOf(std::string_view name) {
  for (const auto& entry : symbolTable()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Draws at paint time, so the colour is the palette's of that moment (light or dark).
class SymbolEngine final : public QIconEngine {
 public:
  explicit SymbolEngine(std::string_view name) : name_(name) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QGuiApplication::palette();
    // The active group is used whatever state the window is in, so symbols do not change colour
    // when the window loses focus. Of the modes only Disabled differs, and on and off look alike.
    QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
    // Multiplied with the colour's own alpha, so a palette colour that is already translucent
    // becomes fainter still rather than being set to 0.38.
    if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.38);
    draw(*painter, QRectF(rect), name_, colour);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    // A new QPixmap's pixels are undefined until filled; without this, whatever was in memory
    // could show around the symbol.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new SymbolEngine(name_); }
  // Names the kind of engine, so it is the same for every symbol; iconName() tells which one it
  // is.
  QString key() const override { return QStringLiteral("plimsa-symbol"); }
  // The length is passed along because a string view need not end in a zero byte.
  QString iconName() override { return QString::fromUtf8(name_.data(), static_cast<qsizetype>(name_.size())); }

 private:
  // Not a copy of the text: it must be the table's view, as icon() passes it. A caller's own
  // string could be gone by the time the icon is painted.
  std::string_view name_;
};

}  // namespace

// In the table's order. The views point at the table's literals and stay valid after the returned
// vector is gone.
std::vector<std::string_view> names() {
  std::vector<std::string_view> all;
  for (const auto& entry : symbolTable()) all.push_back(entry.name);
  return all;
}

bool has(std::string_view name) { return entryOf(name) != nullptr; }

void draw(QPainter& painter, const QRectF& box, std::string_view name, const QColor& colour) {
  const Entry* entry = entryOf(name);
  if (!entry) return;
  const double side = std::min(box.width(), box.height());
  const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  // Kept as a picture at its size and colour: a list draws the same few symbols in every row.
  const std::string key = "symbol:" + std::string(entry->name) + ":" + decimal(colour.rgba());
  // PaintCache adds size, scale and pixel offset to the key itself; name and colour with its alpha
  // are what this code must supply. Anything more the function comes to depend on has to go into
  // the key as well, or an old picture would be shown. It is called before draw() returns or not
  // at all, so capturing by reference holds.
  PaintCache::draw(painter, square, key, [&](QPainter& on) {
    Strokes strokes;
    entry->draw(strokes);
    // The painter is either the kept picture's or, when the cache draws straight, the caller's
    // own, whose pen, brush and transform must come back unchanged.
    on.save();
    on.setRenderHint(QPainter::Antialiasing, true);
    on.translate(square.left(), square.top());
    on.scale(side / 16, side / 16);
    QPen pen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    on.setPen(pen);
    // Without this, a brush left on the painter would fill the closed outlines and turn a ring
    // into a disc.
    on.setBrush(Qt::NoBrush);
    on.drawPath(strokes.line);
    // The fill gets no outline, which would make each shape 0.7 units larger all round and narrow
    // the signs cut out of it.
    on.setPen(Qt::NoPen);
    on.setBrush(colour);
    on.drawPath(strokes.solid);
    on.restore();
  });
}

QIcon icon(std::string_view name) {
  const Entry* entry = entryOf(name);
  if (!entry) return QIcon();
  // Hands over the entry's name, not the caller's, since the engine keeps only a view. The QIcon
  // owns the engine and deletes it. For an unknown name the icon is null, which a caller can test
  // with isNull().
  return QIcon(new SymbolEngine(entry->name));
}

}  // namespace plimsa::ui::Symbols
