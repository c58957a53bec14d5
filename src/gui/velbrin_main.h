#pragma once
// The main window: its controls, their places and keys, and its event handlers.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QSplitter>
#include <QThreadPool>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "check/parallel_scan.h"
#include "check/picture_holder.h"
#include "formats/format_settings.h"
#include "gui/controls.h"
#include "gui/file_list_box.h"
#include "gui/preview_pane.h"
#include "gui/results_table.h"
#include "scan/scan_report.h"
#include "scan/scan_request.h"

namespace velbrin::gui {

// How the window starts: `velbrin --rules=thorough`, `-r` and `--cache`.
struct WindowStart {
    bool thorough = false;    // "Thorough check" on
    bool subfolders = false;  // "Include subfolders" on
    scan::CacheRequest cache;
};

class TfrmVelbrin : public QWidget {
    Q_OBJECT
public:
    // `formats`: what `velbrin --formats=...` asked for; by default the built-in formats, chosen
    // by extension. In the content mode the mask box starts with the new formats' extensions,
    // and the scan and the double-click read a file as what its content is.
    explicit TfrmVelbrin(QWidget* parent = nullptr, const FormatSettings& formats = {},
                         const WindowStart& start = {});
    ~TfrmVelbrin() override;

    // The controls, named as in the window's design; each widget's objectName is its name.
    QPushButton* btnDoWork;
    TFileListBox* FileListBox1;
    TEdit* editWorkingDir;
    QPushButton* btnChgDir;
    TEdit* editMask;
    TImage* Image1;
    TMemo* memoBadResults;
    QPushButton* btnALL;
    QPushButton* btnNone;
    QCheckBox* xboxInOneLine;
    QLabel* Label1;

    // The controls beside the design's: the boxes' labels, the folder dialog, the two switches,
    // the results table with its filter, the preview pane and Save Report.
    QLabel* lblWorkingDir;
    QLabel* lblMask;
    QPushButton* btnBrowse;
    QCheckBox* xboxThorough;
    QCheckBox* xboxSubfolders;
    QPushButton* btnSaveReport;
    QCheckBox* xboxFailuresOnly;
    TResultsTable* tblResults;
    TPreviewPane* pnlPreview;
    QSplitter* splitMain;
    QSplitter* splitResults;

    // Event handlers. The sender is not used.
    void btnDoWorkClick(QObject* Sender);
    void btnChgDirClick(QObject* Sender);
    void FileListBox1DblClick(QObject* Sender);
    void FormCreate(QObject* Sender);
    void btnALLClick(QObject* Sender);
    void btnNoneClick(QObject* Sender);
    void btnBrowseClick(QObject* Sender);
    void btnSaveReportClick(QObject* Sender);
    void xboxThoroughClick(QObject* Sender);

    // Writes the last scan's report to `path`: JSON for a name ending in .json, CSV for .csv,
    // else the HTML page. Raises std::runtime_error with the system's words when it cannot.
    void SaveReport(const std::string& path);
    // The context menu's commands for a row of the table (the model's row).
    void CopyPath(int row);
    void OpenContainingFolder(int row);
    void OpenPicture(int row);
    // Runs a program with one argument, without waiting; tests see what would be run.
    using Launcher = std::function<void(const QString& program, const QString& argument)>;
    void SetLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    // Whether previews are still being made on the window's threads (tests wait for them).
    bool MakingPreviews() const { return previewsBusy_ > 0; }

    // How the scan runs: on `workers` threads (0: one per processor), with the core's tests
    // unless makeChecker gives others (tests give slow or gated ones).
    struct ScanSetup {
        int workers = 0;
        CheckerFactory makeChecker;
    };
    void SetScanSetup(ScanSetup setup) { scanSetup_ = std::move(setup); }
    // True while a scan runs: the window then takes no input.
    bool Scanning() const { return scanning_; }

    // The progress dialog comes up once a scan has lasted this long.
    static constexpr int kProgressDelayMs = 1000;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class InputBlock;
    class ScanChecker;

    // The JPEG completeness test, as the scan asks it of the window. Static and thread-safe: the
    // scan's workers call it, and they touch nothing of the window.
    static bool IsJpegComplete(const TestTarget& name, const TPicture* loaded = nullptr);

    // What one scan ended with, beside its counts: the lines the Message box adds below the
    // summary.
    struct ScanEnd {
        ScanCounts counts;
        std::vector<std::string> notes;
    };
    // Runs the scan on worker threads while this thread goes on handling the window's events,
    // and returns its counts once it has ended.
    ScanEnd RunScan(ITextBox& results);
    // The files a scan tests: the File list's (its selected ones, or all when none is), or with
    // "Include subfolders" and no selection those of the working directory's whole tree.
    std::vector<scan::ScanItem> ScanItems(std::vector<std::string>* unreadable);

    // The tests a file goes through: the design's, or with "Thorough check" the thorough ones.
    FileTestSettings TestSettingsNow() const;
    // The mask box's default with the switch in either state.
    std::string DefaultMask(bool thorough) const;
    std::string ResourceMask(bool thorough) const;

    // The preview of the table's current row: shown at once when it is made, else made on one
    // of the window's threads.
    void ShowCurrentRow();
    void ShowRowMenu(const QPoint& at);
    void Launch(const QString& program, const QString& argument);

    // Runs a handler of this window; an error escaping it goes to the Error box.
    void Handle(void (TfrmVelbrin::*handler)(QObject*), QObject* sender);

    ScanSetup scanSetup_;
    FormatSettings formats_;
    scan::CacheRequest cacheRequest_;
    bool scanning_ = false;
    // The last scan as a report: what was listed and how it ended (its files are the table's).
    scan::ScanReport lastReport_;
    scan::ScanRequest lastRequest_;
    bool anyScan_ = false;
    int scanNumber_ = 0;  // previews made for an earlier scan's rows are dropped
    int previewsBusy_ = 0;
    Launcher launcher_;
    QThreadPool previews_;
};

}  // namespace velbrin::gui
