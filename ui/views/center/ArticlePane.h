// ArticlePane: the article reader below the list: a bar with the article's title, "Show All
// Headers", "Show Raw Source" and a close button; the short header lines; the thread around a
// text post; a line with a Download button per attached file; and, under a line, the article
// text or the screen of the reader's phase (loading, failed with "Try again", the question
// before a large article, gone). It keeps no state: everything comes from the reader, and
// each control calls one operation of the reader or the application model. Escape closes it.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/article/ArticleRef.h"
#include "core/article/DecodedArticle.h"
#include "ui/model/observe/Watcher.h"
#include "ui/model/reader/ReaderModel.h"

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;
class ArticleTextView;
class ElidedLabel;
class ThreadLines;

class ArticlePane : public QWidget {
 public:
  explicit ArticlePane(QWidget* parent = nullptr);
  ~ArticlePane() override;

  void bind(const std::shared_ptr<AppModel>& model);

  ElidedLabel* title() const noexcept { return title_; }
  QCheckBox* allHeaders() const noexcept { return allHeaders_; }
  QCheckBox* raw() const noexcept { return raw_; }
  QToolButton* closeButton() const noexcept { return close_; }
  QWidget* shortHeaders() const noexcept { return shortBox_; }
  ThreadLines* thread() const noexcept { return thread_; }
  QWidget* attachments() const noexcept { return filesBox_; }
  ArticleTextView* text() const noexcept { return text_; }
  // The phase's screen on show.
  QWidget* phaseScreen() const;
  QLabel* failedText() const noexcept { return failedText_; }
  QPushButton* askButton() const noexcept { return askButton_; }
  QLabel* askText() const noexcept { return askText_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(AppModel& model);
  void closeReader();
  void placeBar();
  void setHeaderRows(const std::vector<ArticleHeader>& rows);
  void setFiles(const std::vector<ArticleBinary>& files);
  void setAsk(const ReaderModel& reader, std::int64_t size);

  ElidedLabel* title_;
  QVBoxLayout* barColumn_;
  QHBoxLayout* barRow_;
  QWidget* boxes_;
  bool boxesInRow_ = true;
  QCheckBox* allHeaders_;
  QCheckBox* raw_;
  QToolButton* close_;
  QWidget* shortBox_;
  QGridLayout* shortGrid_;
  ThreadLines* thread_;
  QWidget* filesBox_;
  QVBoxLayout* filesColumn_;
  QStackedWidget* phases_;
  QWidget* idle_;
  QWidget* loading_;
  ArticleTextView* text_;
  QLabel* gone_;
  QWidget* failed_;
  QLabel* failedText_;
  QWidget* ask_;
  QGridLayout* askGrid_;
  QLabel* askText_;
  QPushButton* askButton_;
  std::vector<ArticleHeader> shownRows_;
  std::vector<ArticleBinary> shownFiles_;
  std::optional<std::pair<std::int64_t, std::string>> shownAsk_;
  bool applying_ = false;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
