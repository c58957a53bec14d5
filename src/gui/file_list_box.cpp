/*
 * Shows the core's FileList in a Qt list view and keeps the selection and the current item the
 * same on both sides. FileListItems answers the view's questions from the list, and
 * FileNameDelegate draws the rows and their tooltips. Changes made in the view go to the list at
 * once; selection changes made in the list only mark the view stale and post an event, so that
 * many of them cost one update. The flags applyingModel_ and applyingView_ stop a change from
 * echoing back to the side it came from. Events that reach the view or its viewport first bring a
 * stale selection up to date.
 */
#include "gui/file_list_box.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "gui/controls.h"
#include "gui/dialogs.h"

namespace velbrin::gui {

// The model's items as Qt's view asks for them. The row count is a snapshot taken at each
// reset, so that the view never sees rows the model has already replaced.
class FileListItems : public QAbstractListModel {
public:
    explicit FileListItems(const FileList& list) : list_(list), count_(list.Count()) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }

    // The bound is the list's live count, not the snapshot: when the list has shrunk and Reset()
    // has not run yet, the view can still ask for a row that is gone, and gets an empty value.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= list_.Count()) return {};
        return DisplayText(list_.Item(index.row()));
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // The count has to change between the begin and end calls; Qt views drop their old rows,
    // selection and current index in such a reset.
    void Reset() {
        beginResetModel();
        count_ = list_.Count();
        endResetModel();
    }

private:
    const FileList& list_;
    int count_;
};

namespace {

// Rows of a fixed height showing the name alone, 2 pixels from the left edge, clipped rather
// than shortened with an ellipsis.
class FileNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width is at least 1 so that the size stays valid while the view has no width yet.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width() > 0 ? option.rect.width() : 1, TFileListBox::kItemHeight};
    }

    // A name wider than its row shows whole in a tooltip; one that fits shows none.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        // The 2 is the left inset that paint() gives the text; change both together, or names that
        // just fail to fit get no tooltip.
        const int width = option.fontMetrics.horizontalAdvance(text) + 2;
        if (index.isValid() && width > view->viewport()->width()) {
            QToolTip::showText(event->globalPos(), text, view->viewport(), view->visualRect(index));
        } else {
            QToolTip::hideText();
        }
        return true;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const QString text = opt.text;
        // The style gets the option without its text and paints the row's background; the name is
        // drawn below by hand, which is what keeps it at 2 pixels and free of an ellipsis.
        opt.text.clear();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

        const QPalette::ColorGroup group =
            (opt.state & QStyle::State_Enabled)
                ? ((opt.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive)
                : QPalette::Disabled;
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(
            opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setClipRect(opt.rect);
        painter->drawText(opt.rect.adjusted(2, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        painter->restore();

        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // Only the base part of the option is copied (state, rectangle, palette and the like),
            // since a focus option has no place for the item view's own fields.
            focus.QStyleOption::operator=(opt);
            focus.backgroundColor =
                opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }
};

// Registered with Qt at start-up, so that the number cannot clash with another custom event type
// in the program.
const QEvent::Type kSyncSelectionEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// The list is declared before items_ in the class, so it already exists when the items take a
// reference to it and read its count. ConnectModel() has to come after setModel(), because
// setModel() creates the selection model whose signals it connects.
TFileListBox::TFileListBox(QWidget* parent) : QListView(parent), items_(new FileListItems(list_)) {
    setModel(items_);
    setItemDelegate(new FileNameDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    ConnectModel();
}

// The listeners go first, so that the list cannot call into a view being torn down. The view then
// lets go of the items before they are deleted. Qt leaves the old selection model to the caller
// when the model is replaced, and the items have no parent, so both are deleted by hand. The list
// itself outlives this body, as a member.
TFileListBox::~TFileListBox() {
    list_.listener = {};
    QItemSelectionModel* selection = selectionModel();
    setModel(nullptr);
    delete selection;
    delete items_;
}

// Connects both directions. The connections hold for the present selection model only: another
// setModel() would make a new one, and the user's clicks would no longer reach the list.
void TFileListBox::ConnectModel() {
    list_.listener.itemsReset = [this] {
        items_->Reset();
        // The reading took the selection with the items; the view's went with its rows.
        selectionStale_ = false;
    };
    // Which item changed does not matter, as the sync reads the whole selection again.
    list_.listener.selectionChanged = [this](int) {
        if (applyingView_) return;
        selectionStale_ = true;
        ScheduleSelectionSync();
    };
    list_.listener.currentChanged = [this](int index) {
        if (applyingView_) return;
        applyingModel_ = true;
        // An index outside the snapshot, such as -1 for no current item, clears the view's current
        // index. NoUpdate moves the current item without touching the selection, which has its own
        // sync.
        const bool valid = index >= 0 && index < items_->rowCount({});
        selectionModel()->setCurrentIndex(valid ? items_->index(index) : QModelIndex(),
                                          QItemSelectionModel::NoUpdate);
        applyingModel_ = false;
    };
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFileListBox::SelectionChangedByView);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { CurrentChangedByView(current); });
}

// Copies just the rows whose state changed into the list. Rows past the list's end are skipped: a
// range of 3 to 7 with 5 items left touches rows 3 and 4.
void TFileListBox::SelectionChangedByView(const QItemSelection& selected,
                                          const QItemSelection& deselected) {
    if (applyingModel_) return;
    applyingView_ = true;
    const int count = list_.Count();
    for (const QItemSelectionRange& range : deselected) {
        for (int row = range.top(); row <= range.bottom() && row < count; ++row) {
            list_.SetSelected(row, false);
        }
    }
    for (const QItemSelectionRange& range : selected) {
        for (int row = range.top(); row <= range.bottom() && row < count; ++row) {
            list_.SetSelected(row, true);
        }
    }
    applyingView_ = false;
}

void TFileListBox::CurrentChangedByView(const QModelIndex& current) {
    if (applyingModel_) return;
    applyingView_ = true;
    list_.SetCurrentItem(current.isValid() ? current.row() : -1);
    applyingView_ = false;
}

// However many changes arrive before the event is handled, one event is in the queue. Qt owns and
// deletes it once posted.
void TFileListBox::ScheduleSelectionSync() {
    if (syncPosted_) return;
    syncPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kSyncSelectionEvent));
}

// Gathers neighbouring selected rows into ranges: with rows 0, 1 and 4 selected, the ranges are 0
// to 1 and 4 to 4. ClearAndSelect replaces the old selection, so an empty result deselects
// everything.
void TFileListBox::SyncSelectionFromModel() {
    if (!selectionStale_) return;
    selectionStale_ = false;
    // One selection of runs instead of one change per item: "All" on a long list stays fast.
    QItemSelection selection;
    // The list and the snapshot may differ in length for a moment; the smaller count is valid for
    // both.
    const int count = std::min(list_.Count(), items_->rowCount({}));
    for (int row = 0; row < count;) {
        if (!list_.Selected(row)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < count && list_.Selected(row)) ++row;
        selection.select(items_->index(first), items_->index(row - 1));
    }
    applyingModel_ = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    applyingModel_ = false;
}

bool TFileListBox::event(QEvent* event) {
    if (event->type() == kSyncSelectionEvent) {
        // Cleared before the sync, so that a later change can post again. If another event has
        // already done the sync, this one finds nothing stale and does nothing.
        syncPosted_ = false;
        SyncSelectionFromModel();
        return true;
    }
    // Whatever the user does next starts from the model's selection.
    SyncSelectionFromModel();
    return QListView::event(event);
}

// Mouse and paint events of a scroll area come through its viewport and not through event(), so
// the sync is needed here too. Without it, a Ctrl+click would extend an outdated selection, and a
// repaint would show one.
bool TFileListBox::viewportEvent(QEvent* event) {
    SyncSelectionFromModel();
    return QListView::viewportEvent(event);
}

void TFileListBox::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // The list reads its directory once it is first on screen.
    if (!list_.HandleAllocated()) {
        // An error while reading the directory ends in the Error box instead of passing through
        // Qt. If the handle is still missing afterwards, the next show tries again.
        RunEventHandler(this, [this] { list_.CreateHandle(); });
    }
}

// Like the list control it stands for, the list answers a double-click anywhere in it, also
// below the last item; the handler decides by the current item.
void TFileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt's own handling comes first; the signal follows for the left button alone.
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) emit DblClick();
}

}  // namespace velbrin::gui
