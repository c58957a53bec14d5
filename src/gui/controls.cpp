#include "gui/controls.h"

#include <QTextDocument>
#include <QTextOption>

#include "names/display_name.h"

namespace velbrin::gui {

QString DisplayText(const std::string& bytes) {
    const std::string shown = VisibleName(bytes);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString EditText(const std::string& bytes) {
    return QString::fromStdU16String(BytesToEscapedUtf16(bytes));
}

std::string EditBytes(const QString& text) { return EscapedUtf16ToBytes(text.toStdU16String()); }

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::SetBytes(const std::string& bytes) { setText(EditText(bytes)); }

std::string TEdit::Bytes() const { return EditBytes(text()); }

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // One name to a line: a long name is never wrapped onto a line that reads as another's; the
    // scroll bars come up when the names need them.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
}

namespace {

// The widget holds paragraphs; the scan's text has CR LF between lines.
std::string WidgetToText(const QString& shown) {
    std::string text;
    const std::string utf8 = shown.toUtf8().toStdString();
    text.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\n') {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

// A whole text as shown: CR LF breaks the line, and each line is shown by VisibleName's rule.
std::string ShownText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        shown += VisibleName(std::string_view(text).substr(start, end - start));
        if (end == std::string::npos) break;
        shown += '\n';
        start = end + 2;
    }
    return shown;
}

}  // namespace

MemoTextBox::MemoTextBox(TMemo& memo) : memo_(memo) {
    edited_ = QObject::connect(memo_.document(), &QTextDocument::contentsChanged, [this] {
        if (!flushing_) owned_ = false;
    });
}

MemoTextBox::~MemoTextBox() { QObject::disconnect(edited_); }

void MemoTextBox::Clear() { SetText({}); }

void MemoTextBox::AppendLine(const std::string& line) {
    if (!owned_) {
        text_ = Text();
        shown_ = memo_.toPlainText().toUtf8().toStdString();
    }
    text_ += line;
    text_ += "\r\n";
    // The name is shown on a line of its own, whatever it holds.
    shown_ += VisibleName(line);
    shown_ += '\n';
    owned_ = true;
    pending_ = true;
}

std::string MemoTextBox::Text() const {
    if (owned_) return text_;
    return WidgetToText(memo_.toPlainText());
}

void MemoTextBox::SetText(const std::string& text) {
    if (owned_ && text.size() >= text_.size() && text.compare(0, text_.size(), text_) == 0) {
        // What the one-line form does: a name and ";" added to the text. The name stays on the
        // one line, whatever it holds.
        shown_ += VisibleName(std::string_view(text).substr(text_.size()));
    } else {
        shown_ = ShownText(text);
    }
    text_ = text;
    owned_ = true;
    pending_ = true;
}

void MemoTextBox::Flush() {
    if (!pending_) return;
    flushing_ = true;
    memo_.setPlainText(QString::fromUtf8(shown_.data(), static_cast<qsizetype>(shown_.size())));
    flushing_ = false;
    pending_ = false;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace velbrin::gui
