// Velbrin: finds damaged picture files in a directory.

#include <QApplication>

#include "dialogs.h"
#include "formats.h"
#include "velbrin_main.h"

int main(int argc, char* argv[]) {
    velbrin::RegisterJpegImageFormat();  // before any window exists
    QApplication application(argc, argv);
    velbrin::gui::InitApplication(application);
    try {
        velbrin::gui::TfrmVelbrin frmVelbrin;  // runs FormCreate once it is complete
        frmVelbrin.show();
        return application.exec();
    } catch (...) {
        // Only the window's creation gets here (a start directory that has gone, say).
        velbrin::gui::ShowCurrentErrorInErrorBox(nullptr);
        return 1;
    }
}
