// TextPostsList: the list of a group's text posts, where the set list stands for a group shown
// as text posts: a bar with the count ("12 text posts, newest first") and "Show Files", the
// line of a failed page load, and the table of posts, newest first (Subject, From, Date,
// Lines), or a placeholder when the group has none. The table is reloaded only when the
// model's revision rises; it follows the model's selection (scrolling to it only when the
// model moved it) and tells the model the user's, without the two echoing each other. Rows
// near the end page in more posts. A double click, Return, Space or "Read Article" reads
// the post; while the reader is open, selecting a post reads it too.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/HeaderProgress.h"
#include "ui/model/observe/Watcher.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace plimsa::ui {

class AppModel;
class TextPostsModel;

// The table's rows: the posts of the revision last applied.
class TextPostsTableModel : public QAbstractTableModel {
 public:
  enum Column { subject, from, date, lines, columns };

  explicit TextPostsTableModel(QObject* parent = nullptr);

  void setPosts(std::vector<TextPost> posts, std::shared_ptr<TextPostsModel> source);
  // The cell's text; also what `data` answers.
  QString cellText(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<TextPost> posts_;
  std::weak_ptr<TextPostsModel> source_;
  std::int64_t now_ = 0;
};

// The table: Return, Enter and Space read the selected post.
class TextPostsTable : public QTableView {
 public:
  explicit TextPostsTable(QWidget* parent = nullptr);
  std::function<void()> onRead;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TextPostsList : public QWidget {
 public:
  // "1 text post, newest first", else the grouped count and " text posts, newest first".
  static std::string countLine(std::int64_t total);

  explicit TextPostsList(QWidget* parent = nullptr);
  ~TextPostsList() override;

  void bind(const std::shared_ptr<AppModel>& model);

  QLabel* count() const noexcept { return count_; }
  QPushButton* showFiles() const noexcept { return showFiles_; }
  QLabel* errorLine() const noexcept { return error_; }
  TextPostsTable* table() const noexcept { return table_; }
  TextPostsTableModel* rows() const noexcept { return rows_; }
  // The placeholder of a group without text posts.
  QWidget* placeholder() const noexcept { return placeholder_; }
  // The table or the placeholder.
  QWidget* shown() const;
  // The revision last applied; -1 before the first.
  std::int64_t seen() const noexcept { return seen_; }

  // Reads the selected post; the model's readArticle unless a test replaces it.
  std::function<void()> onRead;
  // The context menu's "Read Article" on a row: selects it alone when it is not, then reads.
  void readRow(int row);

 private:
  void apply(AppModel& model);
  void applyRevision(TextPostsModel& posts, std::int64_t revision);
  void selectionChanged();
  void read();

  QLabel* count_;
  QPushButton* showFiles_;
  QLabel* error_;
  QStackedWidget* stack_;
  TextPostsTable* table_;
  TextPostsTableModel* rows_;
  QWidget* placeholder_;
  std::int64_t seen_ = -1;
  std::int64_t seenMoves_ = -1;
  bool settingSelection_ = false;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
