#pragma once

#include <QString>
#include <filesystem>

namespace tessaly::testing {

// A fixture's path as the QString the code under test takes.
inline QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

} // namespace tessaly::testing
