#pragma once
// The preview pane: the selected row's picture, scaled to fit, its damaged rows hatched as the
// HTML report hatches them, and the reason under it.

#include <QImage>
#include <QLabel>
#include <QWidget>
#include <memory>

#include "gui/results_table.h"

namespace velbrin::gui {

// The picture alone.
class TPreviewPicture : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewPicture(QWidget* parent);
    void SetPreview(std::shared_ptr<const Preview> preview);
    const Preview* Shown() const { return preview_.get(); }
    const QImage& Image() const { return image_; }
    // Where the picture is drawn, and the part of it that is hatched (empty when none): the rows
    // below the intact ones, or above them for a picture stored bottom row first.
    QRect PictureRect() const;
    QRect DamagedRect() const;
    QSize sizeHint() const override { return {256, 256}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const Preview> preview_;
    QImage image_;  // the preview decoded; a small picture, decoded as it is shown
};

class TPreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewPane(QWidget* parent);
    // Shows the row (nullptr: nothing); its picture when it has one, else `note` in its place.
    void ShowRow(const ResultRow* row, const QString& note = {});
    TPreviewPicture* Picture() { return picture_; }
    QLabel* Caption() { return caption_; }

private:
    TPreviewPicture* picture_;
    QLabel* note_;
    QLabel* caption_;
};

// The caption under a row's picture: its outcome, the failure's text, what it leaves out and how
// much is intact, one to a line; names in it shown safely.
QString PreviewCaption(const ResultRow& row);

}  // namespace velbrin::gui
