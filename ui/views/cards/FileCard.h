// FileCard: one file of a set on the set page: the kind placeholder, the name in at most
// two lines (losing its middle, so the extension stays), the estimated size and how many of
// its parts the server has. It only shows; the set page owns selection and menus and hands
// in whether this file is the selected one. Its help text is the posts' subject line.
#pragma once

#include <QWidget>

#include <string>

#include "core/db/SetRecords.h"
#include "ui/views/drawing/LayoutCheck.h"

namespace plimsa::ui {

class FileCard : public QWidget, public PaintedLines {
 public:
  static constexpr double radius = 10;
  static constexpr double pictureHeight = 70;
  static constexpr double pad = 8;
  static constexpr double spacing = 3;
  static constexpr double leastNameHeight = 32;
  static constexpr double placeholderScale = 0.42;
  static constexpr const char* partsMissing = "Parts are missing on the server";
  static constexpr const char* partsPresent = "All parts are on the server";

  // "970 B": the size × 97 ÷ 100 before the unit is chosen.
  static std::string sizeText(const FileRow& file);
  // "38/40", no grouping.
  static std::string partsText(const FileRow& file);
  // Red when parts are missing or any is bad.
  static bool partsWarn(const FileRow& file);
  // Speaks only of presence on the server.
  static const char* partsHelp(const FileRow& file);

  explicit FileCard(FileRow file, bool selected = false, QWidget* parent = nullptr);

  const FileRow& file() const noexcept { return file_; }
  // The card shows another file: a kept card is refilled rather than made anew.
  void setFile(FileRow file, bool selected);
  bool selected() const noexcept { return selected_; }
  void setSelected(bool selected);
  // The name as drawn at the card's present width.
  QStringList nameLines() const;
  QString wholeName() const override;
  QStringList shownLines() const override { return nameLines(); }
  // Where the parts count stands, in the card's coordinates.
  QRectF partsRect() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The help text and the spoken name, from the file.
  void describe();

  FileRow file_;
  bool selected_;
};

}  // namespace plimsa::ui
