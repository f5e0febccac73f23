#pragma once

#include "core/ContactSheetConfiguration.h"

#include <QDialog>

class QLabel;
class QSpinBox;

namespace tessaly {

class ContactSheetOutputControls;
class TrimViewModel;

// The options of a contact sheet of the open video: grid, size limit, image
// format, JPEG quality and the file-information header. Export closes the
// dialog and starts the view model's contact-sheet export; every opening
// starts from the defaults.
class ContactSheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit ContactSheetDialog(TrimViewModel& viewModel, QWidget* parent = nullptr);

    // The configuration Export hands over: the size limit clamped to 640...7680.
    ContactSheetGenerator::Configuration configuration() const;
    bool showsFileInfo() const;

private:
    QWidget* makeForm();
    void exportSheet();

    TrimViewModel& viewModel_;
    QSpinBox* columns_ = nullptr;
    QSpinBox* rows_ = nullptr;
    QLabel* total_ = nullptr;
    ContactSheetOutputControls* output_ = nullptr;
};

}  // namespace tessaly
