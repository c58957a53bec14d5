#pragma once
// The File list's control: a list view over the core's File list model. The model is the truth
// (items, selection, current item); the view shows it and passes the user's clicks and keys
// back to it.

#include <QAbstractListModel>
#include <QListView>
#include <string>

#include "listing/file_list.h"

namespace velbrin::gui {

class FileListItems;

class TFileListBox : public QListView {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 13;

    explicit TFileListBox(QWidget* parent);
    ~TFileListBox() override;

    FileList& List() { return list_; }
    const FileList& List() const { return list_; }

    // Brings the view's selection up to the model's now. It also happens on its own before the
    // view handles the next event.
    void SyncSelectionFromModel();

signals:
    // A left double-click anywhere in the list (the first click of it has already made the item
    // under it, if any, current).
    void DblClick();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ConnectModel();
    void SelectionChangedByView(const QItemSelection& selected, const QItemSelection& deselected);
    void CurrentChangedByView(const QModelIndex& current);
    void ScheduleSelectionSync();

    FileList list_;
    FileListItems* items_;
    bool applyingModel_ = false;  // the view is being set from the model: no echo back
    bool applyingView_ = false;   // the model is being set from the view: no echo forth
    bool selectionStale_ = false;
    bool syncPosted_ = false;
};

}  // namespace velbrin::gui
