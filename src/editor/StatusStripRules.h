#pragma once

#include "core/TrimViewModelState.h"

#include <QString>
#include <optional>
#include <vector>

// What the status strip shows for a state of the view model, apart from the
// widgets.
namespace tessaly::StatusStripRules {

// The rate of the first video track that has one above 0.
std::optional<float> frameRate(const std::optional<TrimViewModelState::FileDetails>& details);
// The frame at the playhead, and its "HH:MM:SS:FF" timecode.
std::optional<qint64> frameNumber(const TrimViewModel& model);
std::optional<QString> frameTimecode(const TrimViewModel& model);
QString timecodeHelpText(const TrimViewModel& model);

// The readout's copy menu, built from the values of the moment it opens.
// The elapsed time is read again when its item is chosen.
struct CopyItem {
    enum class Kind { frameNumber, elapsedTime, frameTimecode };
    Kind kind;
    QString title;
    QString text;
};
std::vector<CopyItem> timecodeCopyItems(const TrimViewModel& model);
// What a copy item puts on the clipboard when it is chosen.
QString copiedText(const CopyItem& item, const TrimViewModel& model);

// "Ref Frame", "Audio", ... for the last scan, shown while its reference
// time is kept.
std::optional<QString> referenceBadgeLabel(const TrimViewModel& model);

// The green line: the plain text, or in a recognition phase with candidates
// queued, the label with a colon and the " N found" count.
struct StatusLine {
    QString text;
    std::optional<QString> found;
    QString fullText() const { return found ? text + *found : text; }
};
std::optional<StatusLine> statusLine(const TrimViewModel& model);

}  // namespace tessaly::StatusStripRules
