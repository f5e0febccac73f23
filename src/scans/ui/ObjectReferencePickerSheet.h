#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaly {

class TrimViewModel;

// Choose Object: the reference image with a box around every detection on
// offer, and the same detections as rows. A click on a box or a row picks
// it; "Find Object" runs `confirm` (the view model's object scan for the
// picked detection, which lowers the picker's flag).
class ObjectReferencePickerSheet : public QDialog {
    Q_OBJECT
public:
    ObjectReferencePickerSheet(TrimViewModel& viewModel, std::function<void()> confirm, QWidget* parent = nullptr);

private:
    void rebuildRows();
    void follow();

    TrimViewModel& viewModel_;
    QLabel* explanation_ = nullptr;
    QWidget* image_ = nullptr;
    QWidget* rowsArea_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QPushButton* findButton_ = nullptr;
};

}  // namespace tessaly
