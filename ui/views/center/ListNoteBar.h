// ListNoteBar: the bar above the list that says how the list's order is still being prepared
// (an hourglass and the model's order line) and what is not applied yet (an info symbol and
// the band's note), in the callout font, on the track fill. It has no buttons. The two notes
// beside it (a search capped at its limit, a set's file list cut short) share the strip look
// and have their texts here.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "core/db/SetRecords.h"

class QLabel;

namespace plimsa::ui {

class BrowserModel;
class ClippedText;

namespace ListNotes {
// "Showing the oldest 2,000,000 matches. …" for date ascending, else the newest one.
std::string capped(SetSort sort, bool ascending);
// "Only the first 2,000 files of “name” are listed. Downloading the set fetches all of them."
std::string partial(const std::string& setName);
}  // namespace ListNotes

class ListNoteBar : public QWidget {
 public:
  struct Content {
    std::optional<std::string> orderLine;
    std::optional<std::string> notApplied;
    bool operator==(const Content&) const = default;
    // Nothing to say: the centre area does not place the bar.
    bool empty() const { return !orderLine && !notApplied; }
  };
  static Content contentOf(const BrowserModel& browser);

  explicit ListNoteBar(QWidget* parent = nullptr);
  void present(const Content& content);
  const Content& content() const noexcept { return content_; }

  QWidget* orderSymbol() const noexcept { return orderSymbol_; }
  ClippedText* orderText() const noexcept { return orderText_; }
  QWidget* notAppliedSymbol() const noexcept { return notAppliedSymbol_; }
  ClippedText* notAppliedText() const noexcept { return notAppliedText_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Content content_;
  QWidget* orderSymbol_;
  ClippedText* orderText_;
  QWidget* notAppliedSymbol_;
  ClippedText* notAppliedText_;
};

}  // namespace plimsa::ui
