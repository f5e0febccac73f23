#pragma once

#include "widgets/AuxiliaryWindow.h"
#include "windows/FileInfoReport.h"

class QAction;
class QStackedWidget;

namespace tessaly {

class ContentUnavailableView;
class GroupedForm;

// "file-info-window": the inspected details of the file open in the main
// window that was active last, and "Copy All" for them as Markdown. It
// follows the active main window and its loads; it changes nothing.
class FileInfoWindow : public AuxiliaryWindow {
    Q_OBJECT
public:
    explicit FileInfoWindow(ActiveTrimWindowState& activeWindow, QWidget* parent = nullptr);

    QAction* copyAllAction() const { return copyAll_; }
    ContentUnavailableView* emptyState() const { return empty_; }
    GroupedForm* details() const { return details_; }
    bool showsDetails() const;

    // The action of "Copy All": the report on the clipboard as plain text;
    // nothing without details.
    void copyAllMarkdown();

protected:
    void showViewModel(TrimViewModel* viewModel) override;

private:
    void refresh();
    void showDetails(const FileDetails& details);

    QAction* copyAll_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ContentUnavailableView* empty_ = nullptr;
    GroupedForm* details_ = nullptr;
};

}  // namespace tessaly
