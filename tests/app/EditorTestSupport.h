#pragma once

#include "engine/RuleFixtures.h"
#include "screens/EditorMenus.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// One condition of every kind of value editor the editor has, one of them a
// regular expression it refuses.
inline std::vector<Condition> everyValueKindCondition()
{
    return { condition(ConditionKind::name, Operator::contains, "invoice"),
        condition(ConditionKind::name, Operator::matchesRegex, "[a-"),
        condition(ConditionKind::sizeBytes, Operator::greaterThan, "1.5 GB"),
        condition(ConditionKind::createdAt, Operator::before, "2025-03-05"),
        condition(ConditionKind::dateModified, Operator::withinLast, "3 weeks"),
        condition(ConditionKind::kind, Operator::is, "archive"),
        condition(ConditionKind::colorLabel, Operator::is, "Red"),
        condition(ConditionKind::downloadedWithApp, Operator::is, "") };
}

// One action of every kind, with the parameters that make their rows as
// tall and as wide as they get.
inline std::vector<Action> everyKindOfAction()
{
    using O = JSONValue::Object;
    return { action(ActionKind::moveToFolder, O { { "destination", JSONValue("/home/user/Documents/Invoices") } }),
        action(ActionKind::copyToFolder, O {}), action(ActionKind::rename, O {}), action(ActionKind::moveToTrash, O {}),
        action(ActionKind::delete_, O {}), action(ActionKind::addTag, O { { "tag", JSONValue("Work") } }),
        action(ActionKind::removeTag, O {}), action(ActionKind::setColorLabel, O { { "color", JSONValue("Red") } }),
        action(ActionKind::runScript, O {}), action(ActionKind::runShortcut, O {}),
        action(ActionKind::openApplication, O { { "pass_file_to_application", JSONValue(true) } }),
        action(ActionKind::importToLibrary, O { { "library_type", JSONValue("music") } }),
        action(ActionKind::compress, O {}), action(ActionKind::uncompress, O {}) };
}

// Runs the deleteLater()s that closing sheets and rebuilding rows leave.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace mirabo::test
