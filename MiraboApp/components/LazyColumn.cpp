/*
 * Stacks rows of declared height in a scrolling viewport and keeps widgets just for the rows that
 * cross it. setItems turns heights and spacings into m_tops, content positions in rising order;
 * the binary searches here depend on that order, so heights and spacings are expected to be zero
 * or more. Subtracting the scroll bar's value turns a content position into a viewport one.
 * Scrolling, resizing and replacing the items all end in layoutVisible, which releases the rows
 * that left and takes up or makes those that came in.
 */
#include "components/LazyColumn.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace mirabo {

LazyColumn::LazyColumn(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The screens hide scroll bars; the wheel, the keys and touch pads
    // still scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(20);
}

void LazyColumn::setItems(std::vector<Item> items)
{
    // A reload that brings back the same rows costs what changed, not what
    // is in view.
    for (auto& [index, widget] : m_built) {
        // The indices in m_built count the old items, so the keys are read before m_items is
        // replaced. Where two built rows share a key, emplace fails for the second and its widget
        // is released.
        const std::string& key = m_items[size_t(index)].key;
        if (key.empty() || !m_keepable.emplace(key, widget).second)
            release(widget);
    }
    m_built.clear();
    m_items = std::move(items);
    m_tops.resize(m_items.size());
    int y = m_margins.top();
    for (size_t i = 0; i < m_items.size(); ++i) {
        y += m_items[i].spacingBefore;
        m_tops[i] = y;
        y += m_items[i].height;
    }
    m_contentHeight = y + m_margins.bottom();
    // A shorter range can move the scroll bar's value, which reaches layoutVisible by way of
    // scrollContentsBy. The new tops and m_keepable must be ready by now, so that this early pass
    // can already take widgets over.
    updateScrollRange();
    layoutVisible();
    for (auto& [key, widget] : m_keepable)
        release(widget);
    m_keepable.clear();
    updateGeometry();
}

void LazyColumn::release(QWidget* widget)
{
    widget->hide();
    widget->deleteLater();
}

QRect LazyColumn::itemRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const int offset = verticalScrollBar()->value();
    const int width = viewport()->width() - m_margins.left() - m_margins.right();
    return { m_margins.left(), m_tops[index] - offset, std::max(0, width), m_items[index].height };
}

int LazyColumn::indexAt(int y) const
{
    const int contentY = y + verticalScrollBar()->value();
    // Finds the last row that starts at or above the point, then checks that the point lies before
    // its end. With rows at 10 to 40 and 48 to 88, 45 finds the first row, but 45 is not below 40,
    // so it is in a gap.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), contentY);
    if (after == m_tops.begin())
        return -1;
    const auto index = static_cast<int>(after - m_tops.begin()) - 1;
    return contentY < m_tops[index] + m_items[index].height ? index : -1;
}

QWidget* LazyColumn::widgetAt(int index) const
{
    const auto found = m_built.find(index);
    return found == m_built.end() ? nullptr : found->second;
}

std::vector<QWidget*> LazyColumn::builtWidgets() const
{
    std::vector<QWidget*> widgets;
    for (const auto& [index, widget] : m_built)
        widgets.push_back(widget);
    return widgets;
}

void LazyColumn::setContentMargins(int left, int top, int right, int bottom)
{
    m_margins = QMargins(left, top, right, bottom);
    std::vector<Item> items = std::move(m_items);
    setItems(std::move(items));
}

void LazyColumn::scrollToItem(int index)
{
    if (index < 0 || index >= count())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int top = m_tops[index];
    const int bottom = top + m_items[index].height;
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
}

void LazyColumn::centreOnItem(int index)
{
    if (index < 0 || index >= count())
        return;
    const int middle = m_tops[index] + m_items[index].height / 2;
    verticalScrollBar()->setValue(middle - viewport()->height() / 2);
}

void LazyColumn::scrollToBottom()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QSize LazyColumn::sizeHint() const
{
    return { 200, std::min(m_contentHeight, 400) };
}

void LazyColumn::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

void LazyColumn::layoutVisible()
{
    const int offset = verticalScrollBar()->value();
    const int top = offset;
    const int bottom = offset + viewport()->height();
    int first = 0;
    // An empty range: with no items or no viewport height, every built row is released below.
    int last = -1;
    if (!m_items.empty() && viewport()->height() > 0) {
        // Starts from the last row at or above the view's top and passes over rows that end there
        // or earlier. Take rows at 10, 48 and 96 with heights 30, 40 and 40, and a view of 60
        // pixels from 42: the search gives row 0, which ends at 40, so first becomes 1; the last
        // top below 102 is that of row 2.
        first = static_cast<int>(std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin()) - 1;
        first = std::max(0, first);
        while (first < count() && m_tops[first] + m_items[first].height <= top)
            ++first;
        last = static_cast<int>(std::lower_bound(m_tops.begin(), m_tops.end(), bottom) - m_tops.begin()) - 1;
        last = std::min(last, count() - 1);
    }
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it->first < first || it->first > last) {
            release(it->second);
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = first; index <= last; ++index) {
        if (m_items[index].height <= 0)
            continue;
        QWidget* widget = widgetAt(index);
        if (widget == nullptr && !m_items[index].key.empty()) {
            // Taking the widget out of m_keepable spares it the final release in setItems, and
            // makes a second new row with the same key build its own. Outside setItems the map is
            // empty.
            const auto kept = m_keepable.find(m_items[index].key);
            if (kept != m_keepable.end()) {
                widget = kept->second;
                m_keepable.erase(kept);
                m_built[index] = widget;
            }
        }
        if (widget == nullptr) {
            // Without a widget nothing is recorded in m_built, so the row stays blank and is tried
            // again at the next layout.
            if (!m_items[index].make)
                continue;
            widget = m_items[index].make(viewport());
            if (widget == nullptr)
                continue;
            m_built[index] = widget;
        }
        widget->setGeometry(itemRect(index));
        widget->show();
    }
}

void LazyColumn::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    const int width = viewport()->width() - m_margins.left() - m_margins.right();
    // Emitted before the layout below, so a host that answers at once with setItems has its new
    // heights used there. A change of height alone emits nothing.
    if (width != m_lastWidth) {
        m_lastWidth = width;
        emit contentWidthChanged(width);
    }
    layoutVisible();
}

void LazyColumn::scrollContentsBy(int, int)
{
    layoutVisible();
}

bool LazyColumn::viewportEvent(QEvent* event)
{
    // Items place themselves; the viewport only needs to know its size.
    if (event->type() == QEvent::Resize)
        layoutVisible();
    return QAbstractScrollArea::viewportEvent(event);
}

void LazyColumn::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    case Qt::Key_Home:
        bar->setValue(bar->minimum());
        return;
    case Qt::Key_End:
        bar->setValue(bar->maximum());
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace mirabo
