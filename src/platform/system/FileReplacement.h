#pragma once

// Replaces a file as one step: the new content goes to a hidden temporary
// file beside the destination (same folder, so same disk), is flushed to the
// disk, and is renamed over the destination. Until that rename the old file
// is untouched; on any failure the temporary file is removed and whatever was
// at the destination stays as it was. Every writer of user files uses this.

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

namespace tessaly::FileReplacement {

// A failure of the replacement itself; the text names the destination, never
// the temporary file.
struct Error : std::runtime_error {
    enum class Step {
        create,  // the temporary file could not be made beside the destination
        finish,  // it could not be flushed to the disk
        rename,  // it could not take the destination's place
    };
    Error(Step step, const std::string& text, const std::string& reason)
        : std::runtime_error(text), step(step), reason(reason) {}
    Step step;
    std::string reason;  // the system's message alone
};

// `write` fills the temporary file at the path it is given (the file exists,
// empty). Exceptions from `write` pass through unchanged. The new file keeps
// the permissions of the file it replaces, else gets those of a new file.
// The temporary name ends in "." + `suffix` (the destination's own suffix when
// empty), for tools that choose a format by the name.
void replace(const QString& destination, const std::function<void(const QString& temporaryPath)>& write,
             const QString& suffix = {});

// Removes the temporary file of every replacement still being written and
// refuses new ones from then on: the program calls it when it leaves without
// waiting for work that did not stop in time, so no half-written file stays.
// A replacement whose rename came first has its complete file in place.
void abandonUnfinished();

// Tests only: while one is alive, every rename step fails with `error`
// (an errno value), as a folder that refuses the rename would.
class RenameFailureForTesting {
public:
    explicit RenameFailureForTesting(int error);
    ~RenameFailureForTesting();
    RenameFailureForTesting(const RenameFailureForTesting&) = delete;
    RenameFailureForTesting& operator=(const RenameFailureForTesting&) = delete;
};

}  // namespace tessaly::FileReplacement
