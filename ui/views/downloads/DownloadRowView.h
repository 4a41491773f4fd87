// DownloadRowView: one download of the Downloads list, painted by the list's delegate: the
// title (and a "Folder" tag for a folder job), the buttons that act on this download, a
// progress bar in the colour of its state, the counts line and the notes that explain a
// problem. What a row shows is a pure function of its record and the model's live waiting
// places, speeds and failure lines (contentOf); a button hands its work to the models (act).
// Titles and notes come from posts and NZB files and are painted as plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "ui/model/downloads/DownloadSort.h"
#include "ui/views/downloads/RowButtonsDelegate.h"

namespace plimsa::ui {

class AppModel;
class DownloadsListModel;

// A button a row draws.
enum class DownloadRowButton { resume, remove, failedFiles, stop, checkAgain, enterPassword, checkAndRepair, tryNow, pause, show };

class DownloadRowView : public RowButtonsDelegate<DownloadRowView, DownloadsListModel, DownloadRowButton> {
 public:
  using Button = DownloadRowButton;
  enum class Tint { accent, orange, green, red };
  enum class Tone { secondary, orange };

  struct Note {
    std::string text;
    Tone tone = Tone::secondary;
    // The note's small font (the damaged note), else the callout's.
    bool caption = false;
    bool operator==(const Note&) const = default;
  };

  struct Content {
    std::string title;
    bool folderTag = false;
    double fraction = 0;
    Tint tint = Tint::accent;
    std::string counts;
    // Under the counts, in order: the message, the failure line, the stage line, the damaged note.
    std::vector<Note> notes;
    // Left to right; the last is always Show in File Manager.
    std::vector<Button> buttons;
    bool operator==(const Content&) const = default;
  };

  static constexpr const char* removeHelpStart = "Stop this download and take it off the list. ";
  static constexpr const char* removeHelpEnd = " asks first.";
  static constexpr const char* failedFilesHelp = "Which files failed, and why";
  static constexpr const char* stopHelp = "Stop checking, repairing or unpacking. The files stay as they are.";
  static constexpr const char* checkHelp =
      "Check the files against the repair files (par2) of this download and repair them when needed";
  static constexpr const char* damagedShort = "Some parts were missing on the server.";
  static constexpr const char* damagedLongStart =
      "Some parts were missing on the server. Press Check and Repair: if this download has repair files (par2), ";
  static constexpr const char* damagedLongEnd = " can fix the files with them.";
  static constexpr const char* separator = "  \u00B7  ";

  static Content contentOf(const DownloadRow& row, const std::map<std::int64_t, WaitingPlace>& waiting,
                           const std::map<std::int64_t, double>& speeds,
                           const std::map<std::int64_t, std::string>& failureLines, bool removing = false,
                           bool pausing = false);
  static Tint tintOf(const DownloadRow& row);
  // `state` stands in for the row's state when given.
  static std::string countsLine(const DownloadRow& row, const std::optional<WaitingPlace>& waiting,
                                std::optional<double> speed, const char* state = nullptr);
  static std::vector<Button> buttonsOf(const DownloadRow& row);
  static std::string title(Button button);
  // The button's help text; empty for none.
  static std::string help(Button button);
  // What a button does, handed to the models in a task of its own where it waits.
  static void act(const std::shared_ptr<AppModel>& model, const DownloadRow& row, Button button);

  // Paints the rows of `rows`; `model` is the one the buttons act on.
  DownloadRowView(DownloadsListModel* rows, QObject* parent = nullptr);

  // Where the parts of a row are drawn in `rect`.
  struct Geometry {
    QRect title;
    QRect tag;
    QRect bar;
    QRect counts;
    std::vector<QRect> notes;
    std::vector<QRect> buttons;
    int height = 0;
  };
  static Geometry layout(const Content& content, const QRect& rect, const QFont& font);
  // The texts a row paints where `layout` put them, in this order: the title (a name that
  // gives way), the folder tag when there is one, the counts, then the notes.
  static std::vector<PaintedTexts::Text> texts(const Content& content, const Geometry& geometry, const QFont& font);
  static constexpr int padX = 10;
  static constexpr int padY = 4;
  static constexpr int spacing = 5;
  static constexpr int barHeight = 6;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace plimsa::ui
