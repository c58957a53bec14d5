#pragma once
// The main window: its controls, their places and keys, and its event handlers.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QWidget>
#include <vector>

#include "controls.h"
#include "file_list_box.h"
#include "picture.h"

namespace velbrin::gui {

class TfrmVelbrin : public QWidget {
    Q_OBJECT
public:
    explicit TfrmVelbrin(QWidget* parent = nullptr);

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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class ScanChecker;

    // The JPEG completeness test, as the scan asks it of the window.
    bool IsJpegComplete(const TestTarget& name);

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
};

}  // namespace velbrin::gui
