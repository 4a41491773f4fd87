// Tool tips of texts that come from servers, posts and NZB files. Qt shows a tool tip that
// looks like markup as rich text, so these are escaped and shown as written, line breaks kept.
#pragma once

#include <QString>
#include <QTextDocument>

namespace plimsa::ui {

inline QString plainToolTip(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }

}  // namespace plimsa::ui
