#include "controls.h"

#include <QTextDocument>
#include <QTextOption>

namespace velbrin::gui {

QString DisplayText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::SetBytes(const std::string& bytes) {
    bytes_ = bytes;
    shown_ = DisplayText(bytes);
    setText(shown_);
}

std::string TEdit::Bytes() const {
    const QString shown = text();
    if (shown == shown_) return bytes_;
    return shown.toUtf8().toStdString();
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A long run without blanks, such as the one-line list of names, still wraps.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

QString TextToWidget(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    return DisplayText(lines);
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
    if (!owned_) text_ = Text();
    text_ += line;
    text_ += "\r\n";
    owned_ = true;
    pending_ = true;
}

std::string MemoTextBox::Text() const {
    if (owned_) return text_;
    return WidgetToText(memo_.toPlainText());
}

void MemoTextBox::SetText(const std::string& text) {
    text_ = text;
    owned_ = true;
    pending_ = true;
}

void MemoTextBox::Flush() {
    if (!pending_) return;
    flushing_ = true;
    memo_.setPlainText(TextToWidget(text_));
    flushing_ = false;
    pending_ = false;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace velbrin::gui
