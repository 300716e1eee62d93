// A layout of one widget that stands at a given place when its parent has a given size, and keeps
// its share of the parent when the parent grows or shrinks: the window's grid keeps its place at
// the default size and fills a larger or smaller window in the same proportions.
#ifndef TARNWICK_FRAME_LAYOUT_H
#define TARNWICK_FRAME_LAYOUT_H

#include <QLayout>
#include <QRect>
#include <QSize>

#include <functional>

class FrameLayout final : public QLayout {
public:
    // `place` is the widget's geometry when the parent is `reference()` large. The reference is
    // asked at each layout pass, since it can depend on what stands around the parent (the menu
    // and status bars around a central widget).
    FrameLayout(QWidget* parent, QRect place, std::function<QSize()> reference);
    ~FrameLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QLayoutItem* item_ = nullptr;
    QRect place_;
    std::function<QSize()> reference_;
};

#endif
