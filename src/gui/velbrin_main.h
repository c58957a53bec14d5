#pragma once
// The main window: its controls, their places and keys, and its event handlers.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QWidget>
#include <vector>

#include "check/parallel_scan.h"
#include "check/picture_holder.h"
#include "formats/format_settings.h"
#include "gui/controls.h"
#include "gui/file_list_box.h"

namespace velbrin::gui {

class TfrmVelbrin : public QWidget {
    Q_OBJECT
public:
    // `formats`: what `velbrin --formats=...` asked for; by default the built-in formats, chosen
    // by extension. In the content mode the mask box starts with the new formats' extensions,
    // and the scan and the double-click read a file as what its content is.
    // `rules`: `velbrin --rules=thorough` tests each file as velbrin-scan does by default
    // (RulesFileChecker); the classic rules, the window's own, otherwise.
    explicit TfrmVelbrin(QWidget* parent = nullptr, const FormatSettings& formats = {},
                         Rules rules = Rules::kClassic);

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

    // Event handlers. The sender is not used.
    void btnDoWorkClick(QObject* Sender);
    void btnChgDirClick(QObject* Sender);
    void FileListBox1DblClick(QObject* Sender);
    void FormCreate(QObject* Sender);
    void btnALLClick(QObject* Sender);
    void btnNoneClick(QObject* Sender);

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
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class InputBlock;
    class ScanChecker;

    // The JPEG completeness test, as the scan asks it of the window. Static and thread-safe: the
    // scan's workers call it, and they touch nothing of the window.
    static bool IsJpegComplete(const TestTarget& name, const TPicture* loaded = nullptr);

    // Runs the scan on worker threads while this thread goes on handling the window's events,
    // and returns its counts once it has ended.
    ScanCounts RunScan(ITextBox& results);

    // Runs a handler of this window; an error escaping it goes to the Error box.
    void Handle(void (TfrmVelbrin::*handler)(QObject*), QObject* sender);

    enum Anchor { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };
    struct Placement {
        QWidget* control;
        QRect designed;
        int anchors;
    };
    // Places a control as designed and remembers how it follows the window's edges.
    void Place(QWidget* control, QRect designed, int anchors);
    std::vector<Placement> placements_;
    ScanSetup scanSetup_;
    FormatSettings formats_;
    Rules rules_ = Rules::kClassic;
    bool scanning_ = false;
};

}  // namespace velbrin::gui
