#pragma once

#include <QAbstractScrollArea>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mirabo {

// A vertical list that makes the widget of an item only while the item is in
// view, and lets it go (deleteLater) once it scrolls out. Each item declares
// its height up front, so the list knows its full length without building
// anything. Long lists (the Activity history, the tray's feed, the folder
// cards) cost only what is on screen.
//
// Replacing the items never deletes a widget at once: the change may come
// from inside one of the widgets' own handlers (an Undo button, a switch).
class LazyColumn : public QAbstractScrollArea {
    Q_OBJECT

public:
    struct Item {
        int height = 0;
        // Empty space above the item.
        int spacingBefore = 0;
        // Makes the item's widget as a child of `parent`; called each time
        // the item comes into view.
        std::function<QWidget*(QWidget* parent)> make;
        // Names what the widget shows. When the items are replaced, a built
        // widget whose key comes back is kept for the new item instead of
        // being made again; an empty key is never kept.
        std::string key = {};
    };

    explicit LazyColumn(QWidget* parent = nullptr);

    // Replaces every item, keeping the scroll position as far as the new
    // length allows, and the built widgets of items whose key comes back.
    void setItems(std::vector<Item> items);
    int count() const { return static_cast<int>(m_items.size()); }
    int contentHeight() const { return m_contentHeight; }
    // The item's place in viewport coordinates.
    QRect itemRect(int index) const;
    // The item at a viewport height, or -1 in a gap or past the end.
    int indexAt(int y) const;
    // The item's widget while it is built, else null.
    QWidget* widgetAt(int index) const;
    std::vector<QWidget*> builtWidgets() const;
    int builtCount() const { return static_cast<int>(m_built.size()); }

    void setContentMargins(int left, int top, int right, int bottom);
    void scrollToItem(int index);
    // Brings the item to the middle of the view, as far as the list allows.
    void centreOnItem(int index);
    void scrollToBottom();

    QSize sizeHint() const override;

signals:
    // The width items are laid out in changed; hosts whose item heights
    // depend on it give new items.
    void contentWidthChanged(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollRange();
    void layoutVisible();
    void release(QWidget* widget);

    std::vector<Item> m_items;
    std::vector<int> m_tops;
    int m_contentHeight = 0;
    std::map<int, QWidget*> m_built;
    // While the items are replaced: built widgets that new items may keep.
    std::map<std::string, QWidget*> m_keepable;
    QMargins m_margins;
    int m_lastWidth = -1;
};

} // namespace mirabo
