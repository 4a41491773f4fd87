// InspectorView: the right bar beside the set list: the picture preview above, and below a
// line the details of what the list has selected: one set (a post line shows its set), one
// file, a summary of several rows, or a short help while nothing is selected. Each pane has
// a Download button, enabled as the model allows, and Preview for pictures. It keeps no
// state: every pass reads the list's selection and the model.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/SetRecords.h"
#include "ui/model/observe/Watcher.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;
class PreviewArea;

class InspectorView : public QWidget {
 public:
  static constexpr const char* idleText = "Select a picture and press Space to see it here.";
  static constexpr const char* nothingSelected =
      "Nothing selected.\n\nClick a set to see its details. The small arrow in front of a set shows its files.\n\n"
      "Space shows a picture. Return downloads.";
  static constexpr const char* fileIncomplete = "This file is not complete on the server.";
  static constexpr int previewLeast = 220;
  static constexpr int previewIdeal = 300;

  enum class Pane { nothing, summary, set, file };
  using Facts = std::vector<std::pair<std::string, std::string>>;

  // "Kind", "Size", "Parts", "Poster", "Posted", "Subject".
  static Facts fileFacts(const FileRow& file);
  // "Posts" (two or more), "Files", "Complete files", "Size", "Complete", "Repair files (par2)",
  // "Poster", "Posted".
  static Facts setFacts(const SetRow& set);
  static std::string kindText(FileKind kind);
  // The moment in the locale's abbreviated date with a short time; empty below 1.
  static std::string postedText(std::int64_t seconds);

  explicit InspectorView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
  ~InspectorView() override;

  Pane pane() const noexcept { return pane_; }
  PreviewArea* preview() const noexcept { return preview_; }
  QWidget* details() const noexcept { return details_; }
  QPushButton* downloadButton() const noexcept { return download_; }
  QPushButton* previewButton() const noexcept { return previewButton_; }
  // The texts of the details pane's labels, in order (fact labels and values included).
  std::vector<QString> texts() const;

 private:
  struct Shown;
  void apply(AppModel& model);
  void build(const Shown& shown);
  void addHeadline(const QString& text, bool selectable);
  void addFacts(const Facts& facts);
  void addWarning(const QString& text);
  void addActions(bool withPreview);

  std::weak_ptr<AppModel> model_;
  Pane pane_ = Pane::nothing;
  std::unique_ptr<Shown> shown_;
  PreviewArea* preview_;
  QScrollArea* scroll_;
  QWidget* details_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QPushButton* download_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  Watcher watcher_;
};

}  // namespace plimsa::ui
