// AppIcon: the program's icon, drawn rather than shipped: a rounded square with a teal to
// blue gradient, three bars and a tray. Drawn with the origin at the bottom left, y upwards,
// and written as PNG files at the sizes the desktop asks for. Needs no application object.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QByteArray;
class QImage;

namespace plimsa::ui::AppIcon {

struct Size {
  int points;
  int scale;
  int pixels() const { return points * scale; }
  // "icon_16x16.png", "icon_16x16@2x.png", ...
  std::string fileName() const;
};
// The ten sizes, in the order they are written.
const std::vector<Size>& sizes();

// The tray's line width at `pixels`: 0.065 of the square's side, at least one pixel.
double strokeWidth(int pixels);
// The icon drawn at `pixels` square; a null image when it cannot be made.
QImage draw(int pixels);
// The icon as PNG data; none when it cannot be drawn or encoded.
std::optional<QByteArray> png(int pixels);
// Writes the ten files into `folder` (made with its parents when missing), replacing files
// of the same names; true when all ten were written. Files written before a failure stay.
bool writeAll(const std::string& folder);

}  // namespace plimsa::ui::AppIcon
