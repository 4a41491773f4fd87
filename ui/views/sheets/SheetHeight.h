// SheetHeight: keeps a sheet of fixed width exactly as high as its column needs at that
// width. A window's layout gives the window a least size, but never from the height a
// wrapped sentence needs at the window's own width: a warning that came up after a toggle
// (or a line that wrapped anew) was squeezed into the height the sheet had, cut at its top
// and its bottom. Each time the sheet's layout is asked to run again, the sheet takes the
// height its column needs at its width first. A sheet drawn inside another widget (a
// picture's host) is laid out by that widget and left alone. The height is also the sheet's
// least, within the screen's room, so that it cannot be made lower by hand.
#pragma once

class QWidget;

namespace plimsa::ui {

class SheetHeight {
 public:
  // Follows `sheet` while it lives.
  static void keep(QWidget* sheet);
  // The height `sheet`'s layout needs at the sheet's width; 0 without a layout.
  static int needed(QWidget* sheet);
};

}  // namespace plimsa::ui
