#pragma once
// The results table beside the Results box: one row for every tested file, with what the scan
// found about it, sortable by any column and filtered to the failures on request.

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTableView>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/file_verdict.h"
#include "scan/scan_plan.h"
#include "scan/thumbnail.h"

namespace velbrin::gui {

// The outcome as a person reads it: "good", "damaged", "suspicious", "not checked", "unreadable".
QString OutcomeText(Outcome outcome);

// A file's picture for the preview pane and the report: the thumbnail, with the rows of it that
// show the intact part. Made on a worker thread.
using Preview = Thumbnail;

// Makes the preview of the file at `path` (nothing when it has no picture that decodes). Any
// thread; never raises.
std::shared_ptr<const Preview> MakePreview(const std::string& path,
                                           const std::optional<IntactPart>& intact);

// What a worker finds out about a tested file beside its verdict.
struct FileFacts {
    std::string format;            // "JPEG", "PNG"...; the extension when no reader knows it
    std::optional<uint64_t> size;  // in bytes; nothing when the file cannot be looked at
    std::shared_ptr<const Preview> preview;  // a failed file's, while the scan makes them
    bool previewTried = false;               // whether preview is all there is to have
};

// The format and size of the file at `path`, looked at without following it into a device or a
// pipe. Any thread; never raises.
FileFacts LookAtFile(const scan::ScanItem& item);

struct ResultRow {
    scan::ScanItem item;
    FileVerdict verdict;
    FileFacts facts;
};

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kFolder, kFormat, kOutcome, kReason, kDetail, kIntact, kSize, kColumns };
    // The role that sorts: numbers for the outcome, the share and the size, text otherwise.
    static constexpr int kSortRole = Qt::UserRole;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Clear();
    void Append(std::vector<ResultRow> rows);
    const ResultRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
    const std::vector<ResultRow>& Rows() const { return rows_; }
    // A preview made after the scan (for a good file, or past the scan's limit); nothing when
    // nothing decodes.
    void SetPreview(int row, std::shared_ptr<const Preview> preview);

private:
    std::vector<ResultRow> rows_;
};

// The table's view of the rows: sorted by the column clicked, and the failures alone on request.
class ResultsFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ResultsFilter(QObject* parent);
    void SetFailuresOnly(bool on);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool failuresOnly_ = false;
};

class TResultsTable : public QTableView {
    Q_OBJECT
public:
    explicit TResultsTable(QWidget* parent);
    ResultsModel& Model() { return *model_; }
    ResultsFilter& Filter() { return *filter_; }
    // The model's row of the current row of the view, or -1.
    int CurrentRow() const;
    // The model's row shown at view row `viewRow`.
    int ModelRow(int viewRow) const;

signals:
    // The current row changed (model row, or -1).
    void CurrentRowChanged(int row);

protected:
    // The current row stays in sight when the table is made smaller.
    void resizeEvent(QResizeEvent* event) override;

private:
    ResultsModel* model_;
    ResultsFilter* filter_;
};

}  // namespace velbrin::gui
