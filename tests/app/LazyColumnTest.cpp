/*
 * Checks that LazyColumn reuses the widget of a keyed item when its items are replaced, and drops
 * those it no longer needs. The items share a counter that rises with each widget built, so a test
 * can tell a reused widget from a new one. Each test shows a first list, holds its widgets in
 * QPointers, replaces the list and looks at which pointers have become null.
 */
#include "QtApplication.h"

#include "components/LazyColumn.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirabo::test {
namespace {

// Items of 20 pixels, keyed as given ("" for none), each making a widget
// named after its key.
std::vector<LazyColumn::Item> items(const std::vector<std::string>& keys, int* made)
{
    std::vector<LazyColumn::Item> list;
    for (const std::string& key : keys) {
        list.push_back({ 20, 0,
            [key, made](QWidget* parent) {
                // Counted when the column asks for the widget, not when the item is listed.
                ++*made;
                auto* widget = new QWidget(parent);
                widget->setObjectName(QString::fromStdString(key));
                return widget;
            },
            key });
    }
    return list;
}

class LazyColumnKeys : public ::testing::Test {
protected:
    // A column of the given height in view, showing `keys`.
    void show(int height, const std::vector<std::string>& keys)
    {
        ASSERT_NE(mirabo::testing::ensureApplication(), nullptr);
        column.resize(200, height);
        column.show();
        column.setItems(items(keys, &made));
    }

    void replace(const std::vector<std::string>& keys)
    {
        column.setItems(items(keys, &made));
        // No event loop runs here, so widgets given to deleteLater() would outlive the replacement
        // and their QPointers would not become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    LazyColumn column;
    int made = 0;
};

TEST_F(LazyColumnKeys, AKeyThatComesBackKeepsItsWidgetWhereverTheItemMoves)
{
    show(100, { "a", "b", "c", "" });
    ASSERT_EQ(made, 4);
    const QPointer<QWidget> a = column.widgetAt(0);
    const QPointer<QWidget> b = column.widgetAt(1);
    const QPointer<QWidget> c = column.widgetAt(2);
    const QPointer<QWidget> unkeyed = column.widgetAt(3);

    // A new item on top, "b" gone, "c" changed what it shows.
    replace({ "new", "a", "c2", "" });
    // Four from the first list, then "new", "c2" and the item without a key; "a" is not built
    // again.
    EXPECT_EQ(made, 4 + 3);
    EXPECT_EQ(column.widgetAt(1), a.data());
    // The kept widget must also have moved to its item's new place, one row down.
    EXPECT_EQ(column.itemRect(1).top(), column.widgetAt(1)->geometry().top());
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(c.isNull());
    EXPECT_TRUE(unkeyed.isNull());
    EXPECT_EQ(column.builtCount(), 4);
}

TEST_F(LazyColumnKeys, AKeptKeyOutOfViewIsLetGo)
{
    show(30, { "a", "b" });
    const QPointer<QWidget> a = column.widgetAt(0);
    ASSERT_FALSE(a.isNull());
    // Two items of 20 pixels now stand above "a", so it starts at 40 or lower, outside the 30
    // pixels in view.
    replace({ "x", "y", "a" });
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(column.widgetAt(2), nullptr);
}

} // namespace
} // namespace mirabo::test
