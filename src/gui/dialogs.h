#pragma once
// The Message box, the Error box, and the one place where an error escaping an event handler is
// turned into the Error box.

#include <QString>
#include <exception>
#include <optional>
#include <string>

class QApplication;
class QWidget;

namespace velbrin::gui {

// The application title: the caption of the Message box and of the Error box.
inline constexpr const char* kApplicationTitle = "Velbrin";

// Where Qt's settings would be kept: a folder that cannot exist.
inline constexpr const char* kNoSettingsFolder = "/dev/null/velbrin-stores-nothing";

// Gives the application its title and keeps Qt from reading or writing any settings file.
// Start-up calls this right after the application object exists; the tests do the same.
void InitApplication(QApplication& application);

// The two boxes the window answers in. The real ones are modal Qt message boxes; tests install
// their own (SetDialogs) to see what would be shown without anyone clicking.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    // The Message box: modal, titled with the application title, no icon, one "OK" that Enter
    // and Esc both press. Returns when it is closed.
    virtual void ShowMessage(QWidget* owner, const QString& text) = 0;
    // The Error box: the same with the error icon. `text` is final (full stop already added).
    virtual void ShowError(QWidget* owner, const QString& text) = 0;
    // The platform's folder dialog, opened on `start`: the directory chosen, as the bytes of its
    // path; nothing when the user cancelled.
    virtual std::optional<std::string> ChooseDirectory(QWidget* owner, const std::string& start);
    // The platform's dialog for the file a report is saved to, opened on `start`: the file
    // chosen; nothing when the user cancelled.
    virtual std::optional<std::string> ChooseReportFile(QWidget* owner, const std::string& start);
};

// The boxes in use: the installed ones, or the real ones when none are installed.
IDialogs& Dialogs();
// Installs boxes (nullptr: the real ones again) and returns what was installed before.
IDialogs* SetDialogs(IDialogs* dialogs);

// Shows the error being handled in the Error box. Call it only inside a catch block.
void ShowCurrentErrorInErrorBox(QWidget* owner);

// Runs one event handler. Qt does not carry exceptions out of its signal and event machinery,
// so every handler of the window runs through here: an error that escapes it is shown in the
// Error box, and the program goes on with the next event. What the handler did before the
// error stays done.
template <class Handler>
void RunEventHandler(QWidget* owner, Handler&& handler) {
    try {
        handler();
    } catch (...) {
        ShowCurrentErrorInErrorBox(owner);
    }
}

}  // namespace velbrin::gui
