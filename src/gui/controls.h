#pragma once
// The window's simple controls: edit boxes that keep the bytes of the text the program put in
// them, the multi-line Results box with its CR LF view for the scan, and the picture holder.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <string>

#include "check/picture_holder.h"
#include "check/scan.h"

namespace velbrin::gui {

// File names are bytes, not always valid UTF-8, and may hold control characters. A name is shown
// by VisibleName's rule: on one line, a control character as an escape, a byte that is not
// UTF-8 as the replacement mark.
QString DisplayText(const std::string& bytes);

// The text of an edit box that holds bytes: each byte that is not part of valid UTF-8 stands as
// a lone surrogate (BytesToEscapedUtf16), so EditBytes(EditText(b)) == b, also after the user
// has edited other parts of the text.
QString EditText(const std::string& bytes);
std::string EditBytes(const QString& text);

// A single-line edit box whose text is bytes.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent);
    void SetBytes(const std::string& bytes);
    std::string Bytes() const;
};

// A multi-line edit box: one line of text to a line of the box, scroll bars when needed, Enter
// makes a line break, Tab moves on.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent);
};

// The Results box as the scan sees it: one text with CR LF line breaks. The scan's writes are
// kept here byte for byte and reach the widget at Flush() in one go, so that a scan recording
// many names does not re-lay the growing text out once per name. The owner flushes before
// anything is shown and when the scan ends, on every path.
class MemoTextBox : public ITextBox {
public:
    explicit MemoTextBox(TMemo& memo);
    ~MemoTextBox() override;
    MemoTextBox(const MemoTextBox&) = delete;
    MemoTextBox& operator=(const MemoTextBox&) = delete;

    void Clear() override;
    void AppendLine(const std::string& line) override;
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void Flush();

private:
    TMemo& memo_;
    QMetaObject::Connection edited_;
    std::string text_;      // what the scan wrote, exactly
    std::string shown_;     // text_ as shown: each name by VisibleName's rule, in UTF-8
    bool owned_ = false;    // text_ is the box's text: nobody typed since it was written
    bool pending_ = false;  // text_ has not reached the widget yet
    bool flushing_ = false;
};

// The Hidden picture holder: holds the last picture that loaded, has no size and is never
// painted.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);
    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    TPicture picture_;
};

}  // namespace velbrin::gui
