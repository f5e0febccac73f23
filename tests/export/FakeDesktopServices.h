#pragma once

#include "core/DesktopServices.h"

#include <QFutureWatcher>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <deque>

namespace tessaly::testing {

// Answers panels from a queue of scripted answers (none left: cancel) and
// records what was asked and the alerts shown.
class FakeDesktopServices : public DesktopServices {
public:
    struct SaveAnswer {
        QString path;         // empty: cancel
        int choiceIndex = -1;  // picks this pop-up item before confirming
    };

    std::vector<SavePanel> savePanels;
    std::vector<FolderPanel> folderPanels;
    std::vector<OpenPanel> openPanels;
    std::deque<SaveAnswer> saveAnswers;
    std::deque<QString> folderAnswers;  // empty text: cancel
    std::deque<QString> openAnswers;    // empty text or none left: cancel
    // The names the pop-up wrote into the name field.
    QStringList rewrittenNames;
    struct Alert {
        QString title;
        QString informativeText;
    };
    std::vector<Alert> alerts;
    // The paths asked about before a replacement, and the answers given
    // (none left: replace).
    QStringList replaceQuestions;
    std::deque<bool> replaceAnswers;
    QStringList clipboardCalls;
    QImage clipboardImage;
    bool clipboardRefuses = false;

    std::optional<SavePanelResult> runSavePanel(const SavePanel& panel) override {
        savePanels.push_back(panel);
        if (saveAnswers.empty()) return std::nullopt;
        SaveAnswer answer = saveAnswers.front();
        saveAnswers.pop_front();
        int index = panel.choice ? panel.choice->selectedIndex : -1;
        if (panel.choice && answer.choiceIndex >= 0) {
            index = answer.choiceIndex;
            rewrittenNames << panel.choice->nameForIndex(index);
        }
        if (answer.path.isEmpty()) return std::nullopt;
        return SavePanelResult{answer.path, index};
    }
    std::optional<QString> runFolderPanel(const FolderPanel& panel) override {
        folderPanels.push_back(panel);
        if (folderAnswers.empty()) return std::nullopt;
        QString answer = folderAnswers.front();
        folderAnswers.pop_front();
        if (answer.isEmpty()) return std::nullopt;
        return answer;
    }
    std::optional<QStringList> runOpenPanel(const OpenPanel& panel) override {
        openPanels.push_back(panel);
        if (openAnswers.empty()) return std::nullopt;
        QString answer = openAnswers.front();
        openAnswers.pop_front();
        if (answer.isEmpty()) return std::nullopt;
        return QStringList{answer};
    }

    bool confirmReplace(const QString& path) override {
        replaceQuestions << path;
        if (replaceAnswers.empty()) return true;
        const bool answer = replaceAnswers.front();
        replaceAnswers.pop_front();
        return answer;
    }

    void showWarningAlert(const QString& title, const QString& informativeText) override {
        alerts.push_back({title, informativeText});
    }

    void clearClipboard() override {
        clipboardCalls << "clear";
        clipboardImage = QImage();
    }
    bool writeImageToClipboard(const QImage& image) override {
        clipboardCalls << "write";
        if (clipboardRefuses) return false;
        clipboardImage = image;
        return true;
    }
};

// Waits for a command's future, generously.
inline void waitFor(const QFuture<void>& future) {
    QFutureWatcher<void> watcher;
    QSignalSpy finished(&watcher, &QFutureWatcher<void>::finished);
    watcher.setFuture(future);
    if (!future.isFinished()) { ASSERT_TRUE(finished.wait(120000)) << "command did not finish"; }
}

}  // namespace tessaly::testing
