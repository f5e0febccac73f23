#pragma once

#include "core/DesktopServices.h"

#include <QPointer>
#include <QWidget>

namespace tessaly {

// The desktop's file panels (QFileDialog, modal over the window), alerts
// (QMessageBox) and the system clipboard. A save panel with a pop-up choice uses Qt's own dialog,
// the only one that can carry the extra control.
class QtDesktopServices : public DesktopServices {
public:
    explicit QtDesktopServices(QWidget* window = nullptr) : window_(window) {}

    std::optional<SavePanelResult> runSavePanel(const SavePanel& panel) override;
    std::optional<QString> runFolderPanel(const FolderPanel& panel) override;
    std::optional<QStringList> runOpenPanel(const OpenPanel& panel) override;

    bool confirmReplace(const QString& path) override;
    void showWarningAlert(const QString& title, const QString& informativeText) override;

    void clearClipboard() override;
    bool writeImageToClipboard(const QImage& image) override;

private:
    QPointer<QWidget> window_;
};

}  // namespace tessaly
