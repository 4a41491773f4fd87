// TextLines: a name from a server laid out in at most two lines of a width, as plain text
// made one safe line first (PlainText). A name too long for two lines loses its end (set
// names) or its middle (file names, so the extension stays).
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace plimsa::ui {

QStringList twoLines(const QString& text, const QFont& font, double width, Qt::TextElideMode elide);

}  // namespace plimsa::ui
