// The interface's texts are the models' UTF-8 strings; `qt` turns one into Qt's string.
#pragma once

#include <QString>

#include <string>

namespace plimsa::ui {

inline QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace plimsa::ui
