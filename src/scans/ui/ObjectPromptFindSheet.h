#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

namespace tessaly {

class TrimViewModel;

// Find Object from Prompt: the object's name typed into the view model's
// prompt. "Find", and Return in the field even while Find is disabled, run
// `find` (the view model's lookup, which ignores a blank prompt and
// otherwise lowers the flag and empties the prompt).
class ObjectPromptFindSheet : public QDialog {
    Q_OBJECT
public:
    ObjectPromptFindSheet(TrimViewModel& viewModel, std::function<void()> find, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TrimViewModel& viewModel_;
    std::function<void()> find_;
    QLineEdit* field_ = nullptr;
    QPushButton* findButton_ = nullptr;
};

}  // namespace tessaly
