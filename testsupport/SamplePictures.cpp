// The sample pictures: scenes drawn by formula into an RGB buffer, so the sample server
// ships no picture files and the same name and size always give the same PNG bytes.
#include "testsupport/SampleContent.h"

#include "testsupport/Synthetic.h"

#include <array>
#include <cmath>

namespace plimsa::testsupport::SampleContent {

namespace {

// Components sit on the 0 to 255 scale as doubles, so the formulas in paint() need no rounding of
// their own; channel() makes the bytes.
struct Colour {
  double red;
  double green;
  double blue;
};

// Cuts the fraction off instead of rounding: 229.9 gives 229. The range tests must come before the
// cast, since converting a double that does not fit the integer type is undefined behaviour.
std::uint8_t channel(double value) {
  if (!(value > 0)) return 0;  // below 0 (and a value that is not a number)
  if (value >= 255) return 255;
  return static_cast<std::uint8_t>(value);
}

constexpr std::array<Colour, 5> kTilePalette = {{
    {230, 90, 80},
    {250, 200, 70},
    {80, 170, 120},
    {70, 130, 210},
    {160, 100, 200},
}};

enum class Scene { sunset, waves, tiles, rings, dawn, dunes, night, meadow, gradient };

// The match is exact and case-sensitive. An unknown or empty name is no error: it gets the
// gradient.
Scene sceneNamed(const std::string& name) {
  static const std::array<std::pair<const char*, Scene>, 8> scenes = {{
      {"sunset", Scene::sunset},
      {"waves", Scene::waves},
      {"tiles", Scene::tiles},
      {"rings", Scene::rings},
      {"dawn", Scene::dawn},
      {"dunes", Scene::dunes},
      {"night", Scene::night},
      {"meadow", Scene::meadow},
  }};
  for (const auto& [sceneName, scene] : scenes) {
    if (name == sceneName) return scene;
  }
  return Scene::gradient;
}

// The colour of pixel (x, y); f = y / height, u = x / width, c = u - 0.5.
Colour paint(Scene scene, std::int64_t x, std::int64_t y, double f, double u, double width, double height) {
  const double c = u - 0.5;
  switch (scene) {
    // f grows downward. The ground test comes first and so cuts off the foot of the disc, which is
    // centred at f = 0.62 and reaches 0.35 / 3 = 0.117 of the height and 0.35 / 2 = 0.175 of the
    // width to each side.
    case Scene::sunset: {
      if (f > 0.7) return {40 + 30 * f, 40, 90 + 60 * f};
      const double d = std::sqrt(9 * (f - 0.62) * (f - 0.62) + 4 * c * c);
      if (d < 0.35) return {255, 220 - 80 * d, 90};
      return {250 - 40 * f, 120 + 60 * (1 - f), 90 + 80 * f};
    }
    case Scene::waves: {
      const double a = std::sin(3 * f + 18 * u);
      const double w = std::sin(40 * (f - (0.08 * a + 0.5 + 0.05 * std::sin(7 * u))));
      return {30 + 20 * w, 110 + 50 * w + 60 * f, 190 + 40 * w};
    }
    // Tile size is in pixels and does not scale with the picture. A step right moves one colour on
    // and a step down two, so touching tiles differ: row 2, column 1 gives (4 + 1) % 5 = 0.
    case Scene::tiles: {
      if (y % 30 < 2 || x % 30 < 2) return {245, 245, 240};
      return kTilePalette[static_cast<std::size_t>(((y / 30) * 2 + x / 30) % 5)];
    }
    // Multiplying back by height and width gives a distance in pixels, so the rings stay round in
    // a picture that is not square. Each ring is 9 pixels wide: distance 30 gives 3, and 3 % 3
    // picks the first colour.
    case Scene::rings: {
      const double r = std::sqrt((f - 0.5) * (f - 0.5) * height * height + c * c * width * width) / 9;
      switch (static_cast<std::int64_t>(r) % 3) {
        case 0: return {240, 120, 60};
        case 1: return {60, 150, 200};
        default: return {250, 230, 210};
      }
    }
    case Scene::dawn: return {120 + 120 * f, 140 + 70 * f, 220 - 40 * f};
    case Scene::dunes: {
      const double h = 0.55 + 0.12 * std::sin(9 * u) + 0.05 * std::sin(23 * u);
      if (f > h) {
        const double k = 40 * (f - h);
        return {220 - k, 170 - k, 100};
      }
      return {150 + 80 * f, 200, 245};
    }
    case Scene::night: {
      // 211 is prime and does not divide 7919, so each row has one star in any 211 neighbouring
      // pixels, shifted from row to row.
      if ((104729 * y + 7919 * x) % 211 == 0) return {255, 255, 230};
      return {10 + 20 * f, 20 + 30 * f, 60 + 50 * f};
    }
    case Scene::meadow: {
      if (f > 0.45) return {70 + 40 * u, 150 + 50 * (f - 0.45), 60};
      return {150, 200, 245};
    }
    case Scene::gradient: break;
  }
  return {255 * u, 255 * f, 128};
}

}  // namespace

Bytes picture(const std::string& name, std::uint32_t width, std::uint32_t height) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 3);
  if (height == 0) return Synthetic::png(width, 0, pixels);
  const Scene scene = sceneNamed(name);
  const double w = width;
  const double h = height;
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    // y stays below height and x below width, so f and u stay below 1. With a width of 0 the inner
    // loop does not run, and x / w is not computed.
    const double f = y / h;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colour colour = paint(scene, x, y, f, x / w, w, h);
      pixels[at++] = channel(colour.red);
      pixels[at++] = channel(colour.green);
      pixels[at++] = channel(colour.blue);
    }
  }
  return Synthetic::png(width, height, pixels);
}

}  // namespace plimsa::testsupport::SampleContent
