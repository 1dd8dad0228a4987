// UTF-8 texts of the window layer to and from Qt's strings.
#pragma once

#include <QString>

#include <string>

namespace plat::desktop {

inline QString ToQt(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace plat::desktop
