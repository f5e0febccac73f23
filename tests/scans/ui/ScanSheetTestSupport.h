#pragma once

#include "core/TrimViewModel.h"
#include "editor/WindowSheets.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace tessaly::testing {

// The main window's binding of `flag`, looked up in the window's table.
inline size_t sheetIndex(const TrimViewModel& vm, const TrimViewModelState::Property<bool>& flag) {
    const auto& bindings = windowSheetBindings();
    for (size_t i = 0; i < bindings.size(); ++i)
        if (&bindings[i].flag(vm) == &flag) return i;
    ADD_FAILURE() << "no binding for the flag";
    return 0;
}

inline QPushButton* confirmButton(const QDialog& dialog) { return dialog.findChild<QPushButton*>("confirmButton"); }

inline void press(QWidget* target, Qt::Key key) { QTest::keyClick(target, key); }

// A window manager's close: the dialog's close event, not one of its buttons.
inline void closeByWindowManager(QDialog* dialog) { dialog->close(); }

}  // namespace tessaly::testing
