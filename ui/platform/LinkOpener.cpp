#include "ui/platform/LinkOpener.h"

#include <syslog.h>

#include <QDesktopServices>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <set>

namespace plimsa::ui::LinkOpener {
namespace {

// The fields of an e-mail link that only fill in the new mail.
const std::set<QString> kMailFields = {"to", "cc", "bcc", "subject", "body"};

struct State {
  std::mutex lock;
  Opener opener;
  std::vector<std::string> refused;
  std::set<std::string> logged;
};

State& state() {
  static State shared;
  return shared;
}

bool openOnDesktop(const std::string& link) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(link), QUrl::StrictMode));
}

// The query of an e-mail link with only the fields that fill in the mail. A field's name is
// compared decoded and without regard to case, so "%61ttach" and "Attach" go too; a ";" in
// what stays is encoded, so that no mail program that splits fields at ";" finds one more.
QString mailQuery(const QString& query) {
  QStringList kept;
  for (const QString& field : query.split(u'&', Qt::SkipEmptyParts)) {
    const QString name = QUrl::fromPercentEncoding(field.section(u'=', 0, 0).toUtf8()).toLower();
    if (kMailFields.contains(name)) kept << QString(field).replace(u';', QStringLiteral("%3B"));
  }
  return kept.join(u'&');
}

// Control characters would split the log line or forge another; they show as "?".
std::string loggable(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }, '?');
  return out;
}

}  // namespace

std::optional<std::string> checked(std::string_view text) {
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) {
    if (url.host().isEmpty()) return std::nullopt;
  } else if (scheme == QStringLiteral("mailto")) {
    if (url.hasQuery()) {
      const QString query = mailQuery(url.query(QUrl::FullyEncoded));
      if (query.isEmpty()) {
        url.setQuery(QString());
      } else {
        url.setQuery(query, QUrl::StrictMode);
      }
    }
  } else {
    return std::nullopt;
  }
  return url.toString(QUrl::FullyEncoded).toStdString();
}

bool open(std::string_view text) {
  if (const auto link = checked(text)) {
    Opener opener;
    {
      std::lock_guard hold(state().lock);
      opener = state().opener;
    }
    return opener ? opener(*link) : openOnDesktop(*link);
  }
  std::lock_guard hold(state().lock);
  if (!state().logged.emplace(text).second) return false;
  state().refused.emplace_back(text);
  const std::string line = refusedLine + loggable(text);
  ::syslog(LOG_NOTICE, "%s", line.c_str());
  return false;
}

void setOpener(Opener opener) {
  std::lock_guard hold(state().lock);
  state().opener = std::move(opener);
}

std::vector<std::string> refused() {
  std::lock_guard hold(state().lock);
  return state().refused;
}

}  // namespace plimsa::ui::LinkOpener
