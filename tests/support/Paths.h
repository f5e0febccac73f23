#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>

namespace tessaly::testing {

// A fixture's path as the QString the code under test takes.
inline QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A fixture's path as the file URL a view model loads.
inline QUrl fileUrl(const std::filesystem::path& p) { return QUrl::fromLocalFile(q(p)); }

} // namespace tessaly::testing
