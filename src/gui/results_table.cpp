/*
 * Holds the scan's results and shows them in a table that can be sorted and narrowed to the
 * failures. LookAtFile() and MakePreview() gather what a row tells about its file beyond the
 * verdict. ResultsModel keeps the rows in the order they were appended, ResultsFilter sorts and
 * filters on top of it, and TResultsTable displays the filter. Row numbers therefore come in two
 * kinds, view rows and model rows; the table reports its current row to the outside as a model
 * row, or -1 for none.
 */
#include "gui/results_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHeaderView>
#include <QLocale>
#include <QTextDocument>
#include <cmath>

#include "base/text.h"
#include "check/format_registry.h"
#include "gui/controls.h"
#include "scan/html_report.h"

namespace velbrin::gui {

namespace {

// The part of a shown name after its last "/", and the part before it ("." for none).
std::string BaseName(const std::string& shown) {
    const size_t slash = shown.rfind('/');
    return slash == std::string::npos ? shown : shown.substr(slash + 1);
}

// "a/b/c.jpg" gives "a/b", and BaseName() gives "c.jpg" for it. A name with its only slash in
// front gives an empty folder, not ".".
std::string FolderName(const std::string& shown) {
    const size_t slash = shown.rfind('/');
    return slash == std::string::npos ? std::string(".") : shown.substr(0, slash);
}

// How serious an outcome is, for sorting: the good ones first.
int Severity(Outcome outcome) {
    switch (outcome) {
        case Outcome::kGood:
            return 0;
        case Outcome::kNotChecked:
            return 1;
        case Outcome::kSuspicious:
            return 2;
        case Outcome::kUnreadable:
            return 3;
        case Outcome::kDamaged:
            return 4;
    }
    // Reached only by a value outside the cases above, which then ranks with the worst.
    return 4;
}

// As many bytes as a file sniffer needs to know a format.
constexpr size_t kHeadBytes = 4096;

}  // namespace

QString OutcomeText(Outcome outcome) {
    return QString::fromLatin1(OutcomeToken(outcome)).replace(QLatin1Char('-'), QLatin1Char(' '));
}

// A picture is an extra: whatever goes wrong while making it, including an exception, gives a null
// pointer and leaves the row's verdict alone. A thumbnail with no data or no height counts as
// none.
std::shared_ptr<const Preview> MakePreview(const std::string& path,
                                           const std::optional<IntactPart>& intact) {
    try {
        std::optional<Thumbnail> thumbnail = MakeFileThumbnail(path, intact);
        if (!thumbnail || thumbnail->jpeg.empty() || thumbnail->height <= 0) return nullptr;
        return std::make_shared<const Preview>(std::move(*thumbnail));
    } catch (...) {
        return nullptr;
    }
}

// Fills in what it can and returns early with the rest unset. The format starts as the upper-case
// extension, "photo.jpeg" giving "JPEG", and is replaced when the content is recognised. The size
// stays unset for a file that cannot be opened or is not a regular one.
FileFacts LookAtFile(const scan::ScanItem& item) {
    FileFacts facts;
    const size_t dot = item.listed.rfind('.');
    const std::string extension =
        dot == std::string::npos ? std::string() : AsciiUpper(item.listed.substr(dot + 1));
    facts.format = extension;
    // Not blocking on a pipe, nor opening a device's other side.
    const int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return facts;
    struct stat st {};
    // The open descriptor is asked rather than the path, so the answer is about the very file that
    // is read next, even if the path has come to name another.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        facts.size = static_cast<uint64_t>(st.st_size);
        std::vector<uint8_t> head(kHeadBytes);
        const ssize_t got = ::read(fd, head.data(), head.size());
        if (got > 0) {
            // Cut to the bytes really read, so that a short file is not judged by the zeros that
            // fill the rest of the buffer.
            head.resize(static_cast<size_t>(got));
            if (const ContentFormat* format = SniffFormat(head, AllContentFormats())) {
                facts.format = AsciiUpper(format->name);
            }
        }
    }
    ::close(fd);
    return facts;
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Indexed by section, so the titles have to stand in the order of the Column values that
    // data() switches on.
    static const char* const kTitles[kColumns] = {"Name",   "Folder", "Format", "Outcome",
                                                  "Reason", "Detail", "Intact", "Size"};
    return section >= 0 && section < kColumns ? QString::fromLatin1(kTitles[section]) : QVariant();
}

// One row answers for several roles: the cell's text, a sort key, a tool tip and the alignment of
// the number columns. A role or column without an answer gets an empty value, which leaves the
// matter to Qt's default.
QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const ResultRow& row = rows_[static_cast<size_t>(index.row())];
    const FileVerdict& verdict = row.verdict;
    const Outcome outcome = OutcomeOf(verdict);
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::DisplayRole) {
        switch (column) {
            case kName:
                return DisplayText(BaseName(row.item.shown));
            case kFolder:
                return DisplayText(FolderName(row.item.shown));
            case kFormat:
                return DisplayText(row.facts.format);
            case kOutcome:
                return OutcomeText(outcome);
            case kReason:
                return verdict.good ? QString() : DisplayText(scan::ReasonOf(verdict.error));
            case kDetail:
                return DisplayText(verdict.detail);
            case kIntact:
                if (!verdict.intact) return QString();
                // Rounded down, so that a file with 99.9 % intact shows 99 and not 100. The small
                // addition makes up for binary fractions: 0.29 * 100 comes out just under 29 and
                // would otherwise show as 28.
                return QStringLiteral("%1 %").arg(
                    static_cast<int>(std::floor(IntactShare(*verdict.intact) * 100.0 + 1e-9)));
            case kSize:
                return row.facts.size ? QLocale::system().formattedDataSize(
                                            static_cast<qint64>(*row.facts.size), 1,
                                            QLocale::DataSizeTraditionalFormat)
                                      : QString();
            case kColumns:
                break;
        }
        return {};
    }
    // Numbers are compared as numbers here; as text, "10 KB" would come before "9 KB".
    if (role == kSortRole) {
        switch (column) {
            case kOutcome:
                return Severity(outcome);
            case kIntact:
                // Without a known intact part, a good file counts as whole, and any other gets -1,
                // which sorts below a share of 0.
                return verdict.intact ? IntactShare(*verdict.intact) : (verdict.good ? 1.0 : -1.0);
            case kSize:
                // A file of unknown size sorts together with the empty ones, though its cell is
                // blank.
                return row.facts.size ? static_cast<qulonglong>(*row.facts.size) : 0ULL;
            default:
                // The other columns sort by their shown text, with upper and lower case taken as
                // equal.
                return data(index, Qt::DisplayRole).toString().toLower();
        }
    }
    if (role == Qt::ToolTipRole) {
        // A tool tip takes text that looks like markup for markup: a name such as
        // "<b>x</b>.jpg" is shown as the characters it holds.
        const auto plain = [](const std::string& text) {
            return Qt::convertFromPlainText(DisplayText(text));
        };
        switch (column) {
            case kName:
                return plain(row.item.shown);
            case kFolder:
                // The tip gives the folder of the path the file is opened by, while the cell gives
                // the folder of the shown name.
                return plain(FolderName(row.item.path));
            case kReason:
                return plain(verdict.error);
            case kDetail:
                return plain(verdict.detail);
            case kIntact:
                return verdict.intact ? plain(IntactText(*verdict.intact)) : QString();
            default:
                return {};
        }
    }
    if (role == Qt::TextAlignmentRole && (column == kIntact || column == kSize)) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

void ResultsModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// The last row number is inclusive: 3 rows added to 10 are announced as 10 to 12. An empty batch
// would give a last row before the first, which Qt does not accept, hence the early return.
void ResultsModel::Append(std::vector<ResultRow> rows) {
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (ResultRow& row : rows) rows_.push_back(std::move(row));
    endInsertRows();
}

// A row number that no longer exists, as after Clear(), is ignored. previewTried is set even when
// the preview is null, which tells "has no picture" from "not looked at yet". No change is
// signalled, because data() shows nothing of the preview.
void ResultsModel::SetPreview(int row, std::shared_ptr<const Preview> preview) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    FileFacts& facts = rows_[static_cast<size_t>(row)].facts;
    facts.preview = std::move(preview);
    facts.previewTried = true;
}

ResultsFilter::ResultsFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(ResultsModel::kSortRole);
    // Rows appended during a scan are filtered and sorted into place as they arrive.
    setDynamicSortFilter(true);
}

void ResultsFilter::SetFailuresOnly(bool on) {
    if (on == failuresOnly_) return;
    failuresOnly_ = on;
    invalidateFilter();
}

bool ResultsFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (!failuresOnly_) return true;
    // The cast holds because the table gives this filter a ResultsModel as its source; with
    // another source model it would be undefined behaviour.
    const auto* model = static_cast<const ResultsModel*>(sourceModel());
    return !model->Row(sourceRow).verdict.good;
}

TResultsTable::TResultsTable(QWidget* parent)
    : QTableView(parent), model_(new ResultsModel(this)), filter_(new ResultsFilter(this)) {
    filter_->setSourceModel(model_);
    // This creates the selection model that the connection at the end of the constructor uses, so
    // the model must not be set again after it.
    setModel(filter_);
    setSortingEnabled(true);
    sortByColumn(-1, Qt::AscendingOrder);  // list order until a column is clicked
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next control, as in every other control of the window.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    // With a fixed height, Qt need not measure the rows' contents, however many there are.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(ResultsModel::kDetail, QHeaderView::Stretch);
    // Each column as wide as its longest usual text, or its title; the detail takes the rest.
    const auto fit = [this](int column, const char* sample) {
        const QFontMetrics& metrics = fontMetrics();
        const int title = horizontalHeader()->fontMetrics().horizontalAdvance(
            model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        // The wider of sample and title, with 16 pixels added for the margins around the text.
        setColumnWidth(column,
                       std::max(metrics.horizontalAdvance(QString::fromUtf8(sample)), title) + 16);
    };
    fit(ResultsModel::kName, "portrait half.jpg");
    fit(ResultsModel::kFolder, "Other kinds");
    fit(ResultsModel::kFormat, "JPEG");
    fit(ResultsModel::kOutcome, "not checked");
    fit(ResultsModel::kReason, "PNG image is not valid");
    fit(ResultsModel::kIntact, "100 %");
    fit(ResultsModel::kSize, "999.9 MB");
    horizontalHeader()->setMinimumSectionSize(fontMetrics().horizontalAdvance(QLatin1Char('M')) *
                                              3);
    // The signal carries a position in the model, so a receiver can look the row up there however
    // the table is sorted or filtered.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                emit CurrentRowChanged(current.isValid() ? ModelRow(current.row()) : -1);
            });
}

// Keeps the current row in sight when the table gets smaller; without a current row, the scroll
// position is left alone.
void TResultsTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    if (currentIndex().isValid()) scrollTo(currentIndex());
}

int TResultsTable::CurrentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? ModelRow(current.row()) : -1;
}

// Translates a view row through the sorting and the filter. With only failures shown and model row
// 0 good and row 1 damaged, view row 0 gives 1. A view row that does not exist gives -1, the row
// of an invalid index.
int TResultsTable::ModelRow(int viewRow) const {
    return filter_->mapToSource(filter_->index(viewRow, 0)).row();
}

}  // namespace velbrin::gui
