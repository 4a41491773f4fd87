// PlainText: the one way a view puts a text on screen. Texts from servers, posts, NZB files,
// archives and the file system are mixed into the models' sentences, so every text a view
// shows is taken as one of them:
//
// - qt and qtLines turn a model's UTF-8 text into Qt's string as ShownText makes it safe
//   (no bidirectional controls or hidden characters, line breaks as spaces or line feeds,
//   bounded); qtLine does the same for a text that arrives as a Qt string.
// - plainLabel and keepPlain make labels that show their text as written: never markup, never
//   a link (links in the program's own texts go through LinkOpener, never Qt's own opener).
// - plainBox is the message box whose three texts, the informative one too, are plain.
// - plainToolTip is a tool tip escaped so that Qt never reads it as markup.
// - menuText is a menu item's or a button's title, whose "&" stays an "&".
// - fieldText is the one exception: the value an editing field holds, as stored or typed,
//   neither cut nor cleaned, since what the user edits is what is saved (a field is plain
//   text by nature).
// - elided and fitted cut a text to what can show in a width before Qt measures it, so a
//   name of 30,000 characters is no slower to paint than a short one.
#pragma once

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QString>

#include <string>
#include <string_view>

class QLabel;
class QWidget;

namespace plimsa::ui {

QString qt(std::string_view text);
QString qtLines(std::string_view text);
QString qtLine(const QString& text);

QLabel* plainLabel(const QString& text, QWidget* parent);
void keepPlain(QLabel* label);

QMessageBox* plainBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& informative,
                      const QString& detailed = {});

// The text as a tool tip that shows it as written, its line breaks kept; empty stays empty.
QString plainToolTip(const QString& text);

QString menuText(std::string_view text);

QString fieldText(const std::string& text);

// The text with no more characters than `lines` lines of `width` can show, cut like `mode`
// would cut it (the end, the middle or the start, where "…" stands); a text that fits stays.
QString fitted(const QString& text, const QFontMetricsF& metrics, double width, int lines, Qt::TextElideMode mode);
// elidedText of the fitted text.
QString elided(const QString& text, const QFontMetricsF& metrics, Qt::TextElideMode mode, double width);
QString elided(const QString& text, const QFontMetrics& metrics, Qt::TextElideMode mode, int width);
// elided in `font`, for what is painted at every frame (a list's cells): the cut of the same
// text, font, mode and width is kept, for about as many texts as a few screens show.
QString elidedShown(const QString& text, const QFont& font, Qt::TextElideMode mode, int width);

}  // namespace plimsa::ui
