#pragma once

#include <QString>

namespace tessaly {

// Opens a user's file for reading and returns its descriptor, or -1 with
// errno set (ENODEV for anything but a regular file). A pipe or a device
// would block the open, or the first read, for ever: the open itself does
// not wait, and what it opened is checked before anything is read.
int openRegularFile(const QString& path);

// One opening of a file that the readers run after one another on this
// thread share: while it lives, openRegularFile(path) here gives a
// duplicate of `fd` (set to the file's start) instead of opening the file
// again. Owns `fd`.
class SharedOpening {
public:
    SharedOpening(QString path, int fd);
    ~SharedOpening();
    SharedOpening(const SharedOpening&) = delete;
    SharedOpening& operator=(const SharedOpening&) = delete;

private:
    friend int openRegularFile(const QString& path);
    QString path_;
    int fd_;
    SharedOpening* outer_;
};

}  // namespace tessaly
