#pragma once

#include <QFuture>
#include <QString>

namespace tessaly {

class TrimViewModel;

// The Find items of the Playlist window: each takes a reference (the frame
// at the main window's playhead, or an image the user picks), captures it
// off the main thread and starts the matching batch scan of that window's
// playlist. Nothing is shown while the reference is captured; a capture
// that fails says so in the main window's status line and in the log, a
// cancelled panel stays silent. Without a player or an open file the
// current-frame variants do nothing.
//
// Each run is a task of its own, kept by nobody: two Finds chosen quickly
// both capture, and the later start cancels the earlier batch. The future
// ends when the capture failed or the batch it started has ended.
namespace PlaylistFind {

QFuture<void> findVisualFromFrame(TrimViewModel& viewModel);
QFuture<void> findVisualFromFile(TrimViewModel& viewModel);
QFuture<void> findPersonFromFrame(TrimViewModel& viewModel);
QFuture<void> findPersonFromFile(TrimViewModel& viewModel);
QFuture<void> findObjectFromFrame(TrimViewModel& viewModel);
QFuture<void> findObjectFromFile(TrimViewModel& viewModel);

// "Batch scan not started: " and the capture's error text.
QString failureLine(const QString& message);

}  // namespace PlaylistFind

}  // namespace tessaly
