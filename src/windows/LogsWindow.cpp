/*
 * Shows the log under a toolbar, as a stack of two pages: a placeholder while there are no
 * entries, otherwise the list. Entries flow from the store through LogListModel to the view, and
 * the model's row signals drive refresh, which picks the page and enables the actions. Those
 * actions go to the store directly, not through the list. LogEntryDelegate paints the rows and
 * supplies the selectable labels that cover the current one.
 */
#include "windows/LogsWindow.h"

#include "core/AppLogStore.h"
#include "platform/system/SystemIcons.h"
#include "widgets/ContentUnavailableView.h"
#include "widgets/WindowStyle.h"
#include "windows/LogLines.h"
#include "windows/LogListModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// Painting, measuring and the editor's layout share these distances, so the text stays in place
// when a row becomes current.
constexpr int kPadding = 4;
constexpr int kMargin = 8;
constexpr int kSpacing = 4;

// One entry: the header line over the message, drawn rather than built from
// widgets so a long log stays cheap. The current row gets an "editor" of
// read-only, selectable labels laid out the same way.
class LogEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The style draws only the background and selection here; with the text left in, the
        // message would be drawn twice.
        background.text.clear();
        const QWidget* widget = option.widget;
        (widget ? widget->style() : QApplication::style())
            ->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        const Layout parts = layout(option, index);
        painter->save();
        painter->setFont(parts.headerFont);
        painter->setPen(option.widget ? WindowStyle::secondaryTextColor(option.widget)
                                      : option.palette.color(QPalette::PlaceholderText));
        painter->drawText(parts.header, Qt::AlignLeft | Qt::TextSingleLine, index.data(LogListModel::headerRole).toString());
        painter->setFont(parts.messageFont);
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                 : QPalette::Text));
        painter->drawText(parts.message, Qt::AlignLeft | Qt::TextWrapAnywhere, index.data().toString());
        painter->restore();
    }

    // Adds 1 because QRect::bottom() is the last row of pixels inside. With a header 15 high and a
    // message 30 high in a row at 0, the header covers 4 to 18 and the message 23 to 52, giving 52
    // + 1 + 4 = 57.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Layout parts = layout(option, index);
        return {parts.width, parts.message.bottom() - option.rect.top() + 1 + kPadding};
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        auto* editor = new QWidget(parent);
        // The painted row lies beneath the editor; an opaque background keeps its text from
        // showing through.
        editor->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(editor);
        column->setContentsMargins(kMargin, kPadding, kMargin, kPadding);
        column->setSpacing(kSpacing);
        for (const bool isHeader : {true, false}) {
            auto* label = new QLabel(index.data(isHeader ? int(LogListModel::headerRole) : int(Qt::DisplayRole)).toString(), editor);
            label->setObjectName(isHeader ? QStringLiteral("header") : QStringLiteral("message"));
            label->setTextFormat(Qt::PlainText);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            label->setWordWrap(!isHeader);
            label->setFont(isHeader ? WindowStyle::captionFont(parent->font()) : WindowStyle::monospacedFont(parent->font()));
            if (isHeader) WindowStyle::useSecondaryStyle(label);
            column->addWidget(label);
        }
        // Takes up spare height so the labels stay at the top, where the painted text was.
        column->addStretch();
        return editor;
    }

    // The labels receive their text in createEditor and are read-only, so nothing is loaded later
    // or written back.
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

private:
    // Fonts and rectangles of one row, in the same coordinates as option.rect. The width is that
    // of the whole row, margins included.
    struct Layout {
        QFont headerFont, messageFont;
        QRect header, message;
        int width;
    };

    // Used by both paint and sizeHint, so the height reserved for a row matches the text drawn in
    // it.
    static Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) {
        const QWidget* view = option.widget;
        const QFont base = view ? view->font() : option.font;
        Layout parts{WindowStyle::captionFont(base), WindowStyle::monospacedFont(base), {}, {}, 0};
        const auto* list = qobject_cast<const QAbstractItemView*>(view);
        // Wrapping depends on the width, and option.rect need not hold the final row width when a
        // size is being asked for, so the viewport decides.
        parts.width = list ? list->viewport()->width() : option.rect.width();
        // A 720 pixel viewport leaves 704 for text; one of 16 or less still gives 1, so the width
        // stays positive.
        const int textWidth = std::max(1, parts.width - 2 * kMargin);
        const int left = option.rect.left() + kMargin;
        const QFontMetrics headerMetrics(parts.headerFont);
        parts.header = QRect(left, option.rect.top() + kPadding, textWidth, headerMetrics.height());
        // The very tall box leaves room for long wrapped messages; only the resulting height is
        // used.
        const QRect message = QFontMetrics(parts.messageFont)
                                  .boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::AlignLeft | Qt::TextWrapAnywhere,
                                                index.data().toString());
        parts.message = QRect(left, parts.header.bottom() + 1 + kSpacing, textWidth, message.height());
        return parts;
    }
};

}  // namespace

// The window and its model both hold the store by reference, so it must outlive them.
LogsWindow::LogsWindow(AppLogStore& store, QWidget* parent)
    : QMainWindow(parent), store_(store), model_(new LogListModel(store, this)) {
    auto* toolbar = addToolBar(QStringLiteral("Logs"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copyAll_ = toolbar->addAction(systemIcon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy All"));
    copyAll_->setToolTip(QStringLiteral("Copy all log lines to the clipboard"));
    clear_ = toolbar->addAction(systemIcon(QStringLiteral("trash")), QStringLiteral("Clear"));
    clear_->setToolTip(QStringLiteral("Remove all log entries"));
    connect(copyAll_, &QAction::triggered, this, &LogsWindow::copyAll);
    // Only the store is emptied here; the rows go when the model follows it.
    connect(clear_, &QAction::triggered, this, [this] { store_.clear(); });

    empty_ = new ContentUnavailableView(QStringLiteral("No Logs Yet"), QStringLiteral("text.alignleft"),
                                        QStringLiteral("Shot detection logs will appear here."));
    list_ = new QListView;
    // Must come before the connection to selectionModel(), since setModel gives the view a new
    // selection model.
    list_->setModel(model_);
    // The view does not take ownership of a delegate, hence the explicit parent.
    list_->setItemDelegate(new LogEntryDelegate(list_));
    // Lays the rows out again on resize, so messages wrap to the new width.
    list_->setResizeMode(QListView::Adjust);
    // A long message can make a row taller than the view; scrolling by pixel keeps all of it
    // reachable.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Clicks and keys open no editor; that is left to the handler below, which moves the single
    // editor along with the current row.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The current row's text becomes selectable; the others stay drawn.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                if (previous.isValid()) list_->closePersistentEditor(previous);
                if (current.isValid()) list_->openPersistentEditor(current);
            });
    list_->setAlternatingRowColors(true);
    pages_ = new QStackedWidget;
    pages_->addWidget(empty_);
    pages_->addWidget(list_);
    pages_->setMinimumSize(720, 420);
    setCentralWidget(pages_);

    connect(model_, &QAbstractItemModel::rowsInserted, this, &LogsWindow::refresh);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &LogsWindow::refresh);
    connect(model_, &QAbstractItemModel::modelReset, this, &LogsWindow::refresh);
    // The model was filled before these connections existed, so the first state has to be set by
    // hand.
    refresh();
}

bool LogsWindow::showsEntries() const { return pages_->currentWidget() == list_; }

void LogsWindow::refresh() {
    const bool any = model_->rowCount() > 0;
    copyAll_->setEnabled(any);
    clear_->setEnabled(any);
    pages_->setCurrentWidget(any ? static_cast<QWidget*>(list_) : empty_);
}

// Takes the entries in the store's order, oldest first, the reverse of the list on screen. With an
// empty store the clipboard keeps its contents.
void LogsWindow::copyAll() {
    if (store_.entries().empty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(LogLines::copyText(store_.entries()));
}

}  // namespace tessaly
