#include "gui/dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QWidget>
#include <new>

#include "base/errors.h"

namespace velbrin::gui {

namespace {

// One modal box with one "OK" that is both the default and the escape button.
void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(owner != nullptr ? owner->window() : nullptr);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setIcon(icon);
    // Names of files come into these texts: they are never to be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

class QtDialogs : public IDialogs {
public:
    void ShowMessage(QWidget* owner, const QString& text) override {
        ShowBox(owner, QMessageBox::NoIcon, text);
    }
    void ShowError(QWidget* owner, const QString& text) override {
        ShowBox(owner, QMessageBox::Critical, text);
    }
};

IDialogs* installed = nullptr;

}  // namespace

std::optional<std::string> IDialogs::ChooseDirectory(QWidget* owner, const std::string& start) {
    const QString chosen = QFileDialog::getExistingDirectory(
        owner, QStringLiteral("Choose a Directory"), QFile::decodeName(start.c_str()));
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}

std::optional<std::string> IDialogs::ChooseReportFile(QWidget* owner, const std::string& start) {
    const QString chosen = QFileDialog::getSaveFileName(
        owner, QStringLiteral("Save Report"), QFile::decodeName(start.c_str()),
        QStringLiteral("HTML report (*.html *.htm);;JSON (*.json);;CSV (*.csv)"));
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}

void InitApplication(QApplication& application) {
    application.setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
    // The program stores nothing between runs, and neither may Qt on its behalf: the file dialog
    // keeps its history in the user's QtProject.conf. Settings go to a folder that cannot exist
    // (below a device), so that nothing is read from or written to any file.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(format, scope, QString::fromLatin1(kNoSettingsFolder));
        }
    }
}

IDialogs& Dialogs() {
    static QtDialogs real;
    return installed != nullptr ? *installed : real;
}

IDialogs* SetDialogs(IDialogs* dialogs) {
    IDialogs* previous = installed;
    installed = dialogs;
    return previous;
}

void ShowCurrentErrorInErrorBox(QWidget* owner) {
    std::string text;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        text = msg::kOutOfMemory;
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
        text = "Unknown error";
    }
    // A button or list that grabbed the mouse when the error struck lets it go.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    Dialogs().ShowError(owner, QString::fromUtf8(ErrorBoxText(text)));
}

}  // namespace velbrin::gui
