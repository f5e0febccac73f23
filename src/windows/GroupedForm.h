#pragma once

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace tessaly {

// A scrolling page of sections, each an optional header above a rounded
// panel of rows and an optional footer below it, as settings-style windows
// lay out read-only details.
class GroupedForm : public QScrollArea {
    Q_OBJECT
public:
    explicit GroupedForm(QWidget* parent = nullptr);

    // Adds a section and returns the layout its rows go into; rows are
    // separated by thin lines through addRow.
    QVBoxLayout* addSection(const QString& header = {}, const QString& footer = {});
    void addRow(QVBoxLayout* section, QWidget* row);
    // A label on the leading edge and the content on the trailing edge.
    static QWidget* labeledRow(const QString& label, QWidget* content);
    // Removes every section.
    void clear();

private:
    QWidget* page_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
};

}  // namespace tessaly
