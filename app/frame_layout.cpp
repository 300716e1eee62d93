#include "frame_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

FrameLayout::FrameLayout(QWidget* parent, QRect place, std::function<QSize()> reference)
    : QLayout(parent), place_(place), reference_(std::move(reference)) {
    setContentsMargins(0, 0, 0, 0);
}

FrameLayout::~FrameLayout() { delete item_; }

void FrameLayout::addItem(QLayoutItem* item) {
    delete item_;
    item_ = item;
}

QLayoutItem* FrameLayout::itemAt(int index) const { return index == 0 ? item_ : nullptr; }

QLayoutItem* FrameLayout::takeAt(int index) {
    if (index != 0 || !item_) return nullptr;
    QLayoutItem* item = item_;
    item_ = nullptr;
    return item;
}

int FrameLayout::count() const { return item_ ? 1 : 0; }

QSize FrameLayout::sizeHint() const {
    const QSize reference = reference_();
    return item_ ? reference.expandedTo(item_->minimumSize()) : reference;
}

// The widget may take the whole parent when room is short; below its own minimum the parent
// cannot go.
QSize FrameLayout::minimumSize() const { return item_ ? item_->minimumSize() : QSize(0, 0); }

namespace {

// One axis: the offset and length of the widget in a parent `length` long, given its offset,
// length and the parent's length at the reference size. The widget keeps its share of the parent,
// but never less than `minimum`; the margins give way first, in the proportion they had.
void fitAxis(int offset, int span, int reference, int length, int minimum, int& outOffset, int& outSpan) {
    const double scale = reference > 0 ? static_cast<double>(length) / reference : 1.0;
    outSpan = std::min(length, std::max(minimum, static_cast<int>(std::lround(span * scale))));
    const int margins = reference - span;  // before and after the widget at the reference size
    const int room = length - outSpan;
    outOffset = margins > 0 ? static_cast<int>(std::lround(static_cast<double>(room) * offset / margins)) : 0;
    outOffset = std::max(0, std::min(outOffset, room));
}

}  // namespace

void FrameLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (!item_) return;
    const QSize reference = reference_();
    const QSize minimum = item_->minimumSize();
    int x, width, y, height;
    fitAxis(place_.x(), place_.width(), reference.width(), rect.width(), minimum.width(), x, width);
    fitAxis(place_.y(), place_.height(), reference.height(), rect.height(), minimum.height(), y, height);
    item_->setGeometry(QRect(rect.x() + x, rect.y() + y, width, height));
}
