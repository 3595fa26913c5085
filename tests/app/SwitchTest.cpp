/*
 * Drives the switch, and the two row widgets that carry one, by simulated clicks, keys,
 * accessibility actions and direct setter calls, then checks value, geometry, colour and signals.
 * The rule running through the tests is that a user's change is reported through checkedEdited
 * while a value set by the host stays silent. The fixture puts a light desktop palette in place
 * and supplies the theme from which each widget is built. Nothing here waits for the event loop,
 * so the results must hold as soon as a call returns.
 */
#include "ThemeFixture.h"

#include "components/Switch.h"
#include "components/ThemeLabel.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace mirabo::test {
namespace {

using SwitchTest = ThemeTest;

TEST_F(SwitchTest, EachClickNegatesTheValueItFinds)
{
    MiraboSwitch toggle(theme);
    QSignalSpy edited(&toggle, &MiraboSwitch::checkedEdited);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    // A fatal check, since the lines below index into the spy. The switch starts off, so the two
    // clicks must report true and then false.
    ASSERT_EQ(edited.count(), 2);
    EXPECT_TRUE(edited.at(0).at(0).toBool());
    EXPECT_FALSE(edited.at(1).at(0).toBool());
    EXPECT_FALSE(toggle.isChecked());

    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(edited.count(), 3);
}

TEST_F(SwitchTest, ValueSetFromOutsideEmitsNothingAndPlacesTheKnobAtOnce)
{
    MiraboSwitch toggle(theme);
    QSignalSpy edited(&toggle, &MiraboSwitch::checkedEdited);
    // The inherited signals are watched as well: a plain QAbstractButton emits toggled from
    // setChecked when the value changes, and this switch must not.
    QSignalSpy clicked(&toggle, &QAbstractButton::clicked);
    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    toggle.setChecked(true);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(edited.count() + clicked.count() + toggled.count(), 0);
    // The track is 46 by 25 and the knob 20 across. With a gap of 3 at the right the knob's left
    // edge is 46 - 3 - 20 = 23, and (25 - 20) / 2 = 2.5 centres it vertically.
    EXPECT_EQ(toggle.knobRect(), QRectF(46 - 3 - 20, 2.5, 20, 20));
    EXPECT_EQ(toggle.trackColor(), theme.accent());

    // Even while a click's slide is under way.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    // The click has just turned the switch off and started the knob leftwards. Setting it on again
    // must end that slide and put the knob's right edge at 43 straight away, not start a slide
    // back.
    toggle.setChecked(true);
    EXPECT_EQ(toggle.knobRect().right(), 46 - 3);
}

TEST_F(SwitchTest, OffTrackIsTheSurfaceBorderAtNinetyPercent)
{
    MiraboSwitch toggle(theme);
    EXPECT_EQ(toggle.trackColor(), withOpacity(theme.surfaceBorder(), 0.9));
    // The switch already exists when the desktop turns dark, so a track colour remembered from
    // construction would fail the second check.
    QApplication::setPalette(desktopPalette(true));
    EXPECT_EQ(toggle.trackColor(), withOpacity(theme.surfaceBorder(), 0.9));
}

TEST_F(SwitchTest, SizesAndKnobGap)
{
    struct Case {
        bool compact;
        QSize track;
        qreal knob;
    };
    // In the compact case the knob runs from 3 to 21 when off and from 21 to 39 when on, which
    // leaves the same gap of 3 on a 42 wide track.
    for (const Case& c : { Case { false, { 46, 25 }, 20 }, Case { true, { 42, 23 }, 18 } }) {
        MiraboSwitch toggle(theme, c.compact);
        EXPECT_EQ(toggle.size(), c.track);
        EXPECT_EQ(toggle.knobRect().width(), c.knob);
        EXPECT_EQ(toggle.knobRect().left(), 3);
        toggle.setChecked(true);
        EXPECT_EQ(toggle.knobRect().right(), c.track.width() - 3);
        EXPECT_EQ(toggle.accessibleName(), "Enabled");
        EXPECT_TRUE(toggle.isCheckable());
    }
}

TEST_F(SwitchTest, ToggleRowPassesOnlyUserChangesOn)
{
    ToggleRow row("Launch at login", "Start watching when you log in", theme);
    QSignalSpy edited(&row, &ToggleRow::checkedEdited);
    row.setChecked(true);
    EXPECT_EQ(edited.count(), 0);
    EXPECT_FALSE(row.toggle()->isCompact());
    // The row is on by now, so this click must report false. That also proves the silent
    // setChecked above reached the inner switch, because a switch still off would report true.
    QTest::mouseClick(row.findChild<MiraboSwitch*>("switch"), Qt::LeftButton);
    ASSERT_EQ(edited.count(), 1);
    EXPECT_FALSE(edited.at(0).at(0).toBool());
    EXPECT_EQ(row.findChild<QLabel*>("subtitle")->text(), "Start watching when you log in");
}

// Screen readers get the state as the value "On" or "Off", whoever changed
// it: a click, the keyboard, an assistive tool's own action or the host.
TEST_F(SwitchTest, AssistiveToolsReadOnOrOffAsTheValue)
{
    ToggleRow row("Watching", "Watching folders", theme);
    row.toggle()->setAccessibleName("Watching");
    MiraboSwitch* toggle = row.toggle();
    // Qt owns this interface, so it is not deleted here. The one pointer serves for all the checks
    // below and has to give the current state at every query.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Watching");
    const auto expect = [&](bool on) {
        EXPECT_EQ(accessible->text(QAccessible::Value), on ? "On" : "Off");
        EXPECT_TRUE(accessible->state().checkable);
        EXPECT_EQ(bool(accessible->state().checked), on);
    };
    expect(false);
    QTest::mouseClick(toggle, Qt::LeftButton);
    expect(true);
    QTest::keyClick(toggle, Qt::Key_Space);
    expect(false);
    row.setChecked(true);
    expect(true);

    // Watching starts only here, so the earlier clicks are not counted and the single report must
    // come from the assistive action, which turns the row from on to off.
    QSignalSpy edited(&row, &ToggleRow::checkedEdited);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    expect(false);
    ASSERT_EQ(edited.count(), 1);
    EXPECT_FALSE(edited.at(0).at(0).toBool());

    // A switch that was given no name of its own still has to announce one.
    MiraboSwitch plain(theme, true);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain)->text(QAccessible::Name), "Enabled");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain)->text(QAccessible::Value), "Off");
}

// Gives the text a reader would see, as Qt renders a tool tip as HTML when it looks like rich
// text. An unescaped "/srv/<b>x" would come out as "/srv/x" and so fail the comparison with the
// path.
QString renderedToolTip(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// A file name cannot hold "/", so markup in a name is an opening tag.
TEST_F(SwitchTest, QuickFolderRowNamesTheFolderByItsLastComponent)
{
    struct Case {
        std::string path;
        QString name;
    };
    // A trailing slash does not count as an empty last component, and the root, which has no
    // component, keeps its slash. The double space would shrink to one if it were laid out as
    // ordinary HTML.
    for (const Case& c : { Case { "/srv/Inbox/", "Inbox" }, Case { "/", "/" }, Case { "/srv/<b>x", "<b>x" },
             Case { "/srv/a  b", "a  b" } }) {
        QuickFolderRow row(c.path, theme);
        auto* name = row.findChild<ThemeLabel*>("name");
        EXPECT_EQ(name->text(), c.name) << c.path;
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        EXPECT_EQ(renderedToolTip(row.toolTip()), QString::fromStdString(c.path)) << c.path;
        EXPECT_TRUE(row.toggle()->isCompact());
    }
    QuickFolderRow row("/srv/Inbox/", theme);
    // Compared without rendering: an ordinary path must be passed on unchanged, with its trailing
    // slash.
    EXPECT_EQ(row.toolTip(), "/srv/Inbox/");
}

TEST_F(SwitchTest, QuickFolderRowCutsALongNameAndKeepsTheSwitch)
{
    // At 260 pixels wide, 300 letters cannot fit, so the label has to give way. It must end in an
    // ellipsis (U+2026) while the compact switch keeps its full size.
    QuickFolderRow row("/srv/" + std::string(300, 'n'), theme);
    row.resize(260, row.sizeHint().height());
    row.show();
    auto* name = row.findChild<ThemeLabel*>("name");
    EXPECT_TRUE(name->displayedText().endsWith(QChar(0x2026)));
    EXPECT_EQ(row.toggle()->size(), QSize(42, 23));
    EXPECT_LE(row.toggle()->geometry().right(), row.width());
}

} // namespace
} // namespace mirabo::test
