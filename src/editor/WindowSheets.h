#pragma once

#include "core/TrimViewModelState.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <vector>

class QDialog;
class QWidget;

namespace tessaly {

// What a window's dialog may use: the view model, the window it is modal
// over, and the window's router for a file the user chose.
struct SheetContext {
    TrimViewModel& viewModel;
    QWidget* window;
    std::function<void(const QUrl&)> openIncomingURL;
};

// One of the view model's presentation flags and the dialog it presents.
// While the flag is raised the dialog shows, modal over its window; closing
// it by the user's hand runs `dismiss` (the view model's command that lowers
// the flag and cleans up); the view model lowering the flag closes it
// without `dismiss`. A binding without `makeDialog` presents nothing yet.
struct SheetBinding {
    std::function<const TrimViewModelState::Property<bool>&(const TrimViewModel&)> flag;
    std::function<QDialog*(const SheetContext&)> makeDialog;
    std::function<void(TrimViewModel&)> dismiss;
};

// The file importer, the alerts and the sheets of a main window, in the order
// they stack. A new sheet is added here, not in the window.
const std::vector<SheetBinding>& windowSheetBindings();

// Keeps the dialogs of one window in step with its view model's flags.
class WindowSheets : public QObject {
    Q_OBJECT
public:
    WindowSheets(SheetContext context, const std::vector<SheetBinding>& bindings, QObject* parent = nullptr);
    ~WindowSheets() override;

    // The dialog of the binding at `index` while it shows.
    QDialog* dialog(size_t index) const;

private:
    struct Presented {
        const SheetBinding* binding;
        QPointer<QDialog> dialog;
    };
    void follow(size_t index);

    SheetContext context_;
    std::vector<Presented> presented_;
};

}  // namespace tessaly
