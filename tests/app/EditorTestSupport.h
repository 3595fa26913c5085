#pragma once

#include "screens/EditorMenus.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>

// Driving the rule editor's widgets as a user would.
namespace mirabo::test {

// Picks the menu item whose value is `value`.
inline void choose(RuleSelectMenu* menu, const QVariant& value)
{
    ASSERT_NE(menu, nullptr);
    for (auto* item : menu->items()) {
        if (item->data() == value) {
            item->trigger();
            return;
        }
    }
    FAIL() << "no item " << value.toString().toStdString();
}

inline void chooseText(RuleSelectMenu* menu, const std::string& value)
{
    choose(menu, QVariant(QByteArray::fromStdString(value)));
}

// Replaces the field's text by typing; an empty text by erasing.
inline void typeInto(QLineEdit* field, const QString& text)
{
    ASSERT_NE(field, nullptr);
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

// Runs the deleteLater()s that closing sheets and rebuilding rows leave.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace mirabo::test
