#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace tessaly {

// What a view model asks of the desktop: modal file panels, alerts and the
// clipboard. The main window provides the Qt Widgets implementation; tests
// provide fakes.
class DesktopServices {
public:
    // An optional pop-up shown with a save panel ("Quality:" for proxies).
    // Choosing an item rewrites the panel's file name with nameForIndex.
    struct Choice {
        QString label;
        QStringList items;
        int selectedIndex = 0;
        std::function<QString(int index)> nameForIndex;
    };

    struct SavePanel {
        QStringList allowedExtensions;  // without dots, e.g. {"mov"}
        QString proposedName;
        QString directory;  // empty: where the desktop puts it
        QString message;
        QString prompt;
        QString title;  // the panel's own title; empty: the desktop's
        std::optional<Choice> choice;
        // Whether the panel itself asks before an existing file is chosen;
        // off where the caller asks about the name it will really write.
        bool confirmsReplace = true;
    };
    struct SavePanelResult {
        QString path;
        int choiceIndex = -1;
    };

    struct FolderPanel {
        QString directory;
        QString message;
        QString prompt;
    };

    struct OpenPanel {
        QStringList allowedExtensions;  // empty: any file
        QString directory;
        QString message;
        bool allowsMultipleSelection = false;
        QString prompt;  // the default button's title; empty: the desktop's own
    };

    virtual ~DesktopServices() = default;

    // Each returns nothing when the user cancels.
    virtual std::optional<SavePanelResult> runSavePanel(const SavePanel& panel) = 0;
    virtual std::optional<QString> runFolderPanel(const FolderPanel& panel) = 0;
    virtual std::optional<QStringList> runOpenPanel(const OpenPanel& panel) = 0;

    // Asks whether the existing file at `path` may be replaced; true to
    // replace it.
    virtual bool confirmReplace(const QString& path) = 0;

    // A modal warning with `title` as its message, the informative text below
    // it and one default button.
    virtual void showWarningAlert(const QString& title, const QString& informativeText) = 0;

    virtual void clearClipboard() = 0;
    // False when the clipboard refused the image.
    virtual bool writeImageToClipboard(const QImage& image) = 0;
};

}  // namespace tessaly
