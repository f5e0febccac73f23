#pragma once

#include <QWidget>

class QLabel;

namespace tessaly {

// What a window shows when it has nothing to show: a symbol, a title and a
// one-sentence description, centred.
class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    ContentUnavailableView(const QString& title, const QString& symbolName, const QString& description,
                           QWidget* parent = nullptr);

    QString title() const;
    QString description() const;

private:
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
};

}  // namespace tessaly
