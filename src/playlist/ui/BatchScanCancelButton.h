#pragma once

#include <QToolButton>
#include <optional>

class QLabel;

namespace tessaly {

// What the Find control becomes while a batch scan runs: a busy indicator,
// "Cancel", "· " and the file being scanned (elided in the middle) when
// there is one, and the percentage in digits of equal width.
class BatchScanCancelButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int maximumNameWidth = 140;

    explicit BatchScanCancelButton(QWidget* parent = nullptr);

    void setProgress(const std::optional<QString>& fileName, double fraction);
    // The visible texts joined by spaces: "Cancel · clip 13%".
    QString labelText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QLabel* title_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* percent_ = nullptr;
};

}  // namespace tessaly
