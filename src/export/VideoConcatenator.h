#pragma once

#include "platform/system/Error.h"

#include "core/PlaylistItem.h"
#include "platform/media/PassthroughWriter.h"

#include <QString>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

// Joins playlist files into one movie without re-encoding. Every operation
// blocks: callers run them off the main thread.
//
// The k-th video and the k-th audio track of every input go to the k-th
// video and audio track of the output. Files join only when their tracks line
// up (same kinds, counts and codecs, in order) and their pictures are turned
// the same way; the output keeps the first file's orientation.
namespace tessaly::VideoConcatenator {

struct ConcatenationResult {
    std::optional<QString> concatenatedURL;  // absent when no two items could be joined
    std::vector<QString> separateURLs;       // copies of the other items, in playlist order
};

class ConcatenationError : public Error {
public:
    enum class Kind { exportFailed, noItems, noSegmentsToCombine };

    static ConcatenationError exportFailed(const QString& text);
    static ConcatenationError noItems();
    static ConcatenationError noSegmentsToCombine();

    Kind kind() const { return kind_; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    ConcatenationError(Kind kind, const QString& description);
    Kind kind_;
};

// Sorts the items into groups that can be joined: each item joins the first
// group whose first item it is compatible with, else starts a group. Returns
// indexes into `items`.
std::vector<std::vector<size_t>> groupCompatibleItems(const std::vector<PlaylistItem>& items,
                                                      std::stop_token stop = {});

// Joins the largest group (the first among equals) into `outputFolder` under
// a free name `baseName` + "." + the extension ExportNaming::outputKind gives
// its first file, in that kind's container, so the name always tells what the
// file is; copies every other item there under a free name with its own
// extension. With no two items compatible, every item is copied.
ConcatenationResult concatenate(const std::vector<PlaylistItem>& items, const QString& outputFolder,
                                const QString& baseName, std::stop_token stop = {});

// Every item's kept ranges (or the whole file when it has none) back to back
// in one movie. Fails as a whole when an item's tracks do not line up with
// the first item's. `output` may not be one of the items' files.
void exportCombinedSegments(const std::vector<PlaylistItem>& items, const QString& output, OutputContainer fileType,
                            std::stop_token stop = {});

}  // namespace tessaly::VideoConcatenator
