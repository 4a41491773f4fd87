#include "ui/views/downloads/LookWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <asio/any_io_executor.hpp>

#include "core/article/ImageProbe.h"
#include "core/article/PictureDecoder.h"
#include "core/article/PictureReading.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/CardPictureView.h"

namespace plimsa::ui {

namespace {

// Pictures are decoded no larger than this on their long side: enough for the window,
// and a huge picture from a post cannot take the memory. Their stated size may be as large
// as a preview's, and what their decoding holds at once no more than any decoding's.
constexpr int lookLongestSide = 2400;
// A larger file is no picture the window would show within those limits; it is not read.
constexpr qint64 lookLargestPicture = qint64{96} << 20;
constexpr PictureDecoder::Limits lookLimits{ImageProbe::maxSide, 64'000'000, lookLongestSide,
                                            PictureReading::largestPixels};

// A text view lays out a line as one block on the GUI thread, which takes tens of seconds
// for a MiB without a line break; longer lines are shown in pieces of this many characters.
constexpr qsizetype lookLongestLine = 1000;

QString lookShortLines(const QString& text) {
  QString shown;
  shown.reserve(text.size() + text.size() / lookLongestLine);
  qsizetype run = 0;
  for (const QChar c : text) {
    if (c == QLatin1Char('\n')) {
      run = 0;
    } else if (run == lookLongestLine) {
      shown += QLatin1Char('\n');
      run = 1;
    } else {
      ++run;
    }
    shown += c;
  }
  return shown;
}

QLabel* lookPlainLabel(QWidget* parent) {
  auto* label = plainLabel(QString(), parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

LookWindow::Look LookWindow::read(const std::string& path) {
  Look look;
  const QString file = QString::fromStdString(path);
  const QFileInfo info(file);
  look.name = qtLine(info.fileName().isEmpty() ? file : info.fileName());
  if (!info.exists()) return look;
  look.size = info.isFile() ? info.size() : 0;
  const QMimeDatabase kinds;
  const QMimeType kind = kinds.mimeTypeForFile(info);
  look.kindName = kind.comment();
  if (!info.isFile()) return look;
  if (kind.name().startsWith(QLatin1String("image/"))) {
    // Read, not mapped (a file cut short by a repair while mapped would end the program).
    // Only the picture formats previews show are decoded, by their own decoders.
    QFile picture(file);
    const QByteArray data = picture.open(QIODevice::ReadOnly) ? picture.read(lookLargestPicture + 1) : QByteArray();
    const ByteView bytes = data.size() <= lookLargestPicture ? asBytes(std::string_view(data.constData(), static_cast<std::size_t>(data.size())))
                                                             : ByteView();
    if (const auto format = ImageProbe::format(bytes.first(std::min<std::size_t>(bytes.size(), 32)))) {
      const auto outcome = PictureDecoder::decode(bytes, *format, lookLimits);
      if (outcome.kind == PictureDecoder::Outcome::Kind::decoded) {
        look.kind = Look::Kind::picture;
        look.picture = CardPictureView::imageOf(outcome.bitmap);
        return look;
      }
      if (outcome.kind == PictureDecoder::Outcome::Kind::tooLarge) {
        look.refusal = qt(PlimsaError::pictureTooLarge(outcome.width, outcome.height).what());
        return look;
      }
    }
  }
  if (kind.inherits(QStringLiteral("text/plain"))) {
    QFile text(file);
    if (text.open(QIODevice::ReadOnly)) {
      look.kind = Look::Kind::text;
      look.text = lookShortLines(QString::fromUtf8(text.read(textLimit)));
    }
  }
  return look;
}

LookWindow::LookWindow(const std::shared_ptr<AppModel>& model, QWidget* parent) : QDialog(parent), model_(model) {
  resize(720, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  picture_ = lookPlainLabel(pages_);
  picture_->setMinimumSize(1, 1);
  text_ = new QPlainTextEdit(pages_);
  text_->setReadOnly(true);
  // The arrows page through the items; the text scrolls with the wheel and its bar.
  text_->setFocusPolicy(Qt::NoFocus);
  info_ = lookPlainLabel(pages_);
  pages_->addWidget(info_);
  pages_->addWidget(picture_);
  pages_->addWidget(text_);
  layout->addWidget(pages_);
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

LookWindow::~LookWindow() { watcher_.stop(); }

void LookWindow::apply(AppModel& model) {
  const auto& item = model.downloads()->lookItem.get();
  if (!item || item == asked_) return;
  asked_ = item;
  const std::string path = *item;
  startTask(model, [](QPointer<LookWindow> self, std::string path, asio::any_io_executor work) -> Task<void> {
    auto look = co_await Offload::run([path](const Offload::CancelCheck&) { return read(path); }, {}, work);
    // Only the item still asked for is shown.
    if (!self || self->asked_ != path) co_return;
    self->present(path, std::move(look));
  }(QPointer<LookWindow>(this), path, model.runtime().work));
}

void LookWindow::present(const std::string& path, Look look) {
  shown_ = path;
  setWindowTitle(look.name);
  switch (look.kind) {
    case Look::Kind::picture: {
      const QSize room = pages_->size().isEmpty() ? QSize(720, 540) : pages_->size();
      QPixmap shown = QPixmap::fromImage(look.picture);
      if (shown.width() > room.width() || shown.height() > room.height()) {
        shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      }
      picture_->setPixmap(shown);
      pages_->setCurrentWidget(picture_);
      break;
    }
    case Look::Kind::text:
      text_->setPlainText(look.text);
      pages_->setCurrentWidget(text_);
      break;
    case Look::Kind::other: {
      QStringList lines{look.name};
      if (look.size) lines << qt(byteCountText(*look.size));
      if (!look.kindName.isEmpty()) lines << look.kindName;
      if (!look.refusal.isEmpty()) lines << look.refusal;
      info_->setText(lines.join(QLatin1Char('\n')));
      pages_->setCurrentWidget(info_);
      break;
    }
  }
  look_ = std::move(look);
}

void LookWindow::step(int by) {
  const auto model = model_.lock();
  if (!model) return;
  auto& downloads = *model->downloads();
  const auto& items = downloads.lookItems.peek();
  const auto& item = downloads.lookItem.peek();
  if (items.empty() || !item) return;
  const auto at = std::find(items.begin(), items.end(), *item);
  const auto index = at == items.end() ? std::ptrdiff_t{0} : at - items.begin();
  const auto next = std::clamp<std::ptrdiff_t>(index + by, 0, static_cast<std::ptrdiff_t>(items.size()) - 1);
  downloads.lookItem.set(items[static_cast<std::size_t>(next)]);
}

void LookWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: step(-1); return;
    case Qt::Key_Right:
    case Qt::Key_Down: step(1); return;
    default: QDialog::keyPressEvent(event);
  }
}

}  // namespace plimsa::ui
