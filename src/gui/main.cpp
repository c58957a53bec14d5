// Velbrin: finds damaged picture files in a directory.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "check/format_registry.h"
#include "check/scan.h"
#include "gui/dialogs.h"
#include "gui/velbrin_main.h"
#include "names/display_name.h"

namespace {

// While the application object connects to the display, Qt's messages are held back: when it
// cannot connect, Qt ends the process with a page of advice about platform plugins, and the user
// gets one line instead, and exit status 1.
QtMessageHandler qtHandler = nullptr;
std::vector<std::pair<QtMsgType, QString>> heldMessages;

std::string DisplayName() {
    const bool wayland =
        qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("wayland"));
    const char* variable = wayland ? "WAYLAND_DISPLAY" : "DISPLAY";
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::string("(") + variable + " is not set)";
    // The environment's bytes reach the terminal on one line, whatever they hold.
    return velbrin::VisibleName(value);
}

void HoldWhileConnecting(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr,
                     "velbrin: cannot open the display %s; velbrin-scan checks a directory "
                     "without one\n",
                     DisplayName().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    heldMessages.emplace_back(type, text);
}

void PassHeldMessagesOn() {
    qInstallMessageHandler(qtHandler);
    for (const auto& [type, text] : heldMessages) {
        const QMessageLogContext context;
        if (qtHandler != nullptr) {
            qtHandler(type, context, text);
        } else {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
    }
    heldMessages.clear();
}

}  // namespace

int main(int argc, char* argv[]) {
    velbrin::platform::TuneAllocatorForScans();
    qtHandler = qInstallMessageHandler(HoldWhileConnecting);
    QApplication application(argc, argv);
    PassHeldMessagesOn();
    velbrin::gui::InitApplication(application);
    // QApplication has taken its own options out of argv; --formats, --rules, -r and --cache
    // are the window's.
    velbrin::FormatSettings formats;
    velbrin::gui::WindowStart start;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string list;
        if (argument == "-r" || argument == "--recursive") {
            start.subfolders = true;
            continue;
        }
        if (argument == "--cache") {
            start.cache.use = true;
            continue;
        }
        if (argument.rfind("--rules=", 0) == 0 || argument == "--rules") {
            const std::string rules =
                argument == "--rules" ? (i + 1 < argc ? argv[++i] : "") : argument.substr(8);
            const std::optional<velbrin::Rules> parsed = velbrin::RulesFromToken(rules);
            if (!parsed) {
                std::fprintf(stderr, "velbrin: --rules needs thorough or classic, not '%s'\n",
                             velbrin::VisibleName(rules).c_str());
                return 2;
            }
            start.thorough = *parsed == velbrin::Rules::kThorough;
            continue;
        }
        if (argument.rfind("--formats=", 0) == 0) {
            list = argument.substr(10);
        } else if (argument == "--formats") {
            list = i + 1 < argc ? argv[++i] : "";
        } else {
            continue;
        }
        std::string unknown;
        const auto enabled = velbrin::ParseFormatList(list, &unknown);
        if (!enabled) {
            std::fprintf(stderr, "velbrin: --formats needs all or a list of %s, not '%s'\n",
                         velbrin::FormatListText(velbrin::AllContentFormats()).c_str(),
                         unknown.c_str());
            return 2;
        }
        formats.enabled = *enabled;
    }
    try {
        // Runs FormCreate once complete.
        velbrin::gui::TfrmVelbrin frmVelbrin(nullptr, formats, start);
        frmVelbrin.show();
        return application.exec();
    } catch (...) {
        // Only the window's creation gets here (a start directory that has gone, say).
        velbrin::gui::ShowCurrentErrorInErrorBox(nullptr);
        return 1;
    }
}
