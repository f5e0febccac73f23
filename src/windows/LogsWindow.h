#pragma once

#include <QMainWindow>

class QAction;
class QListView;
class QStackedWidget;

namespace tessaly {

class AppLogStore;
class ContentUnavailableView;
class LogListModel;

// "logs-window": the application log, newest first, with "Copy All" (oldest
// first, as plain text) and "Clear". It reads no view model.
class LogsWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit LogsWindow(AppLogStore& store, QWidget* parent = nullptr);

    QAction* copyAllAction() const { return copyAll_; }
    QAction* clearAction() const { return clear_; }
    QListView* list() const { return list_; }
    LogListModel* model() const { return model_; }
    ContentUnavailableView* emptyState() const { return empty_; }
    bool showsEntries() const;

    void copyAll();

private:
    void refresh();

    AppLogStore& store_;
    LogListModel* model_ = nullptr;
    QAction* copyAll_ = nullptr;
    QAction* clear_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ContentUnavailableView* empty_ = nullptr;
    QListView* list_ = nullptr;
};

}  // namespace tessaly
