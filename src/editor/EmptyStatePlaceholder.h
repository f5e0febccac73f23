#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tessaly {

class TrimViewModel;

// What the player area shows while the window has no player: nothing open
// yet, or an audio file open on its own. It invites a drop and offers the
// file importer.
class EmptyStatePlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStatePlaceholder(TrimViewModel& viewModel, QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    QLabel* body() const { return body_; }
    QPushButton* openButton() const { return openButton_; }

private:
    void showMediaKind();

    TrimViewModel& viewModel_;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QPushButton* openButton_ = nullptr;
};

}  // namespace tessaly
