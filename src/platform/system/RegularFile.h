#pragma once

#include <QString>

namespace tessaly {

// Opens a user's file for reading and returns its descriptor, or -1 with
// errno set (ENODEV for anything but a regular file). A pipe or a device
// would block the open, or the first read, for ever: the open itself does
// not wait, and what it opened is checked before anything is read.
int openRegularFile(const QString& path);

}  // namespace tessaly
