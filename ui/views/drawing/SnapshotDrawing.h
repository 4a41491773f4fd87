// SnapshotDrawing: draws a view into PNG pictures without showing it, in the light and the
// dark look, the same on every machine: the Fusion style, fixed palettes and DejaVu Sans, not
// the desktop's theme. The view lives in a host that is never shown on screen, of exactly the
// drawing's size; the picture is twice that size (device pixel ratio 2), first filled with the
// look's window colour, so it is opaque wherever the view draws nothing. The views read the
// snapshot mark (Glass::isSnapshot) and may draw differently for a picture.
//
// The self-check draws its catalogue with SnapshotDrawer; the views' own picture tests use
// the steps (host, pngData) directly. Drawing a widget must happen on the GUI thread, and is
// the harness's own work there (the loop's watchdog does not count it); encoding the picture
// and writing its file are not, and the drawer does them on a worker thread.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QSize>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Task.h"
#include "ui/views/drawing/LayoutCheck.h"

class QWidget;

namespace plimsa::ui {

struct SnapshotAppearance {
  const char* label;
  bool dark;
  QPalette palette() const;
};

// Every drawing walks them in this order: the light file before the dark one.
inline constexpr std::array<SnapshotAppearance, 2> snapshotAppearances{{{"light", false}, {"dark", true}}};

// Puts the pictures' style and font in place for the application while it lives, and gives
// back the ones that were there (and the palette) when it goes.
class SnapshotLook {
 public:
  SnapshotLook();
  ~SnapshotLook();
  SnapshotLook(const SnapshotLook&) = delete;
  SnapshotLook& operator=(const SnapshotLook&) = delete;

  static constexpr const char* fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

 private:
  QString style_;
  QFont font_;
  QPalette palette_;
  int fontID_ = -1;
};

namespace SnapshotDrawing {

// How the watchdog names the making, checking and closing of the views drawn into pictures
// (LoopWatchdog::Unwatched): forty windows and sheets made afresh, a picture each, which the
// program never makes at once. The views' own work while the loop runs between (their
// loads, their timers, their repaints as the model changes) is watched.
inline constexpr const char* hostingNotWatched = "the test harness making, checking and closing views for pictures";

// A window that is never on screen: what Qt paints into its backing store is seen by no one
// and is drawn again into the picture, so those repaints are the harness's, like the grab,
// and not watched as the program's. Making the views, laying them out and their own work when
// shown stay watched.
void paintsNotWatched(QWidget* window);
// A host of exactly `size` points holding `view` (a window, such as a dialog, becomes a plain
// widget inside it), marked as a snapshot, in `appearance`'s palette, polished, laid out and
// "shown" without ever reaching the screen (its paints not watched). With `background` the
// host paints the window colour behind the view.
std::unique_ptr<QWidget> host(QWidget* view, QSize size, const SnapshotAppearance& appearance, bool background);
// Lays the host's subtree out again (after the view's own work settled).
void layOut(QWidget* host);
// The widget as it is laid out now, drawn at twice its size over `palette`'s window colour;
// a null image for a widget of no width or height. On the GUI thread, not watched as the
// program's work (LoopWatchdog::Unwatched).
QImage grab(QWidget* widget, const QPalette& palette);
// The image as PNG bytes; none for a null image or a failed encoding. On any thread.
std::optional<QByteArray> png(const QImage& image);
// Both in one.
std::optional<QByteArray> pngData(QWidget* widget, const QPalette& palette);
// The stem, "-", the appearance's label and ".png".
std::string fileName(const std::string& stem, const SnapshotAppearance& appearance);

}  // namespace SnapshotDrawing

// Draws views into a folder in both looks and counts: tried goes up once per view and look
// before anything is drawn, written once per file written. Nothing is printed and nothing is
// thrown; a failure shows only as a difference between the two counts. Each view is looked
// over by the layout check as it is drawn; its findings wait, named by the picture's file, to
// be taken. The pictures are encoded and written one after another on `work`, in the order
// drawn, while the GUI thread goes on; written() counts them once finished() has returned.
class SnapshotDrawer {
 public:
  // Makes the view afresh for each look (the host owns it).
  using MakeView = std::function<QWidget*()>;
  // Lets the views' own work run for the given time (the event loop keeps running).
  using Settle = std::function<Task<void>(std::chrono::nanoseconds)>;

  SnapshotDrawer(std::string folder, Settle settle, asio::any_io_executor work);
  ~SnapshotDrawer();
  SnapshotDrawer(const SnapshotDrawer&) = delete;
  SnapshotDrawer& operator=(const SnapshotDrawer&) = delete;

  // Width and height in points; `background` puts the window colour behind the view.
  Task<void> draw(MakeView make, std::string stem, double width, double height, std::chrono::nanoseconds settle,
                  bool background = true);
  // Writes a picture drawn elsewhere (SnapshotDrawing::grab) into the folder as `fileName`,
  // after those drawn before; not counted.
  void keep(QImage image, std::string fileName);
  // Every picture handed over so far is written (or failed).
  Task<void> finished();

  const std::string& folder() const noexcept { return folder_; }
  std::int64_t tried() const noexcept { return tried_; }
  std::int64_t written() const;

  struct Finding {
    std::string picture;
    LayoutFinding finding;
  };
  // The layout findings since the last call.
  std::vector<Finding> takeFindings() { return std::exchange(findings_, {}); }

 private:
  struct Writes;
  void write(QImage image, std::string fileName, bool counted);

  std::string folder_;
  std::vector<Finding> findings_;
  Settle settle_;
  std::shared_ptr<Writes> writes_;
  std::int64_t tried_ = 0;
};

}  // namespace plimsa::ui
