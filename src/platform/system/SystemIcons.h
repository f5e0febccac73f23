#pragma once

#include <QIcon>
#include <QString>

namespace tessaly {

// The icons of the windows, named by the system-symbol names the designs use
// ("film", "folder") and mapped to freedesktop theme icons. The desktop's theme
// answers first; Adwaita fills in where it has no icon, so windows show icons
// also without a desktop (under xvfb-run). A name the registry does not know
// gets a generic icon.
QIcon systemIcon(const QString& symbolName);

// The theme icon name a symbol maps to; the generic icon's for unknown names.
QString themeIconName(const QString& symbolName);

}  // namespace tessaly
