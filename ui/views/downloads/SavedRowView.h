// SavedRowView: one finished download of the Saved list, painted by the list's delegate:
// its title and the buttons for what can be done with it now (by whether its files are
// where they were), the detail line (when it finished, its size, its files, where they lie)
// and, when its files are missing or its last step ended with a problem, a note in orange.
// What a row shows is a pure function of its record and its missing mark (contentOf); the
// buttons hand their work to the models (act).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/MissingItems.h"
#include "ui/views/downloads/RowButtonsDelegate.h"

namespace plimsa::ui {

class AppModel;
class SavedListModel;

// A button a row draws.
enum class SavedRowButton { open, quickLook, show, find, removeFromSaved };

class SavedRowView : public RowButtonsDelegate<SavedRowView, SavedListModel, SavedRowButton> {
 public:
  using Button = SavedRowButton;

  struct Content {
    std::string title;
    std::string detail;
    // Orange, wrapped over as many lines as it needs.
    std::optional<std::string> note;
    std::vector<Button> buttons;
    bool operator==(const Content&) const = default;
  };

  // What the detail line is read against: now (seconds since 1970), the calendar, the
  // locale and the home folder written as "~".
  struct Reading {
    std::int64_t now = 0;
    DateCalendar calendar;
    std::string locale;
    std::string home;
  };

  static constexpr const char* openHelp = "Show what is in its folder in the file manager";
  static constexpr const char* quickLookHelp = "Look at the files without opening them (Space)";

  static Content contentOf(const SavedRow& row, const std::optional<MissingKind>& missing, const Reading& reading);
  static std::vector<Button> buttonsOf(const std::optional<MissingKind>& missing);
  static std::string title(Button button);
  static std::string help(Button button);
  static void act(const std::shared_ptr<AppModel>& model, const SavedRow& row, Button button);

  SavedRowView(SavedListModel* rows, QObject* parent = nullptr);

  struct Geometry {
    QRect title;
    QRect detail;
    QRect note;
    std::vector<QRect> buttons;
    int height = 0;
  };
  static Geometry layout(const Content& content, const QRect& rect, const QFont& font);
  // The texts a row paints where `layout` put them, in this order: the title and the detail
  // line (both give way), then the note when there is one.
  static std::vector<PaintedTexts::Text> texts(const Content& content, const Geometry& geometry, const QFont& font);
  static constexpr int padX = 10;
  static constexpr int padY = 4;
  static constexpr int spacing = 4;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace plimsa::ui
