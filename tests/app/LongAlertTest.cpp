// An alert of hundreds of lines is worked from the keyboard as a short one
// is: OK has the focus, Tab reaches the text, every line can be scrolled
// to, selected and copied, and Return or Escape closes it. Its size follows
// its message.

#include "ScreenFixture.h"
#include "WindowFit.h"

#include "shell/ContentView.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

class LongAlertTest : public ScreenTest, public ::testing::WithParamInterface<Qt::Key> { };

TEST_P(LongAlertTest, EveryLineIsReachedAndCopiedByKeyboardAndTheKeyClosesIt)
{
    start();
    auto* content = show(new ContentView(*model, *theme), QSize(1000, 700));
    // The main window is active when the alert comes, as it is for a user.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QString message = batchUndoFailures(300);
    model->setErrorMessage(message);
    QWidget* alert = content->alert();
    ASSERT_NE(alert, nullptr);
    alert->activateWindow();
    // A window's dialog counts as active with it; the keys go to the one
    // that has the focus.
    ASSERT_TRUE(testing::waitFor([&] { return QApplication::activeWindow() == alert; }));
    auto* ok = alert->findChild<QAbstractButton*>(QStringLiteral("errorAlertOkButton"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->hasFocus());
    EXPECT_EQ(alert->accessibleName(), QStringLiteral("Error"));
    EXPECT_TRUE(alert->screen()->availableGeometry().contains(alert->frameGeometry()))
        << describe(alert->frameGeometry());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* text = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    ASSERT_NE(text, nullptr) << "Tab did not reach the text";
    EXPECT_EQ(text->objectName(), QStringLiteral("alertMessage"));
    EXPECT_FALSE(text->accessibleName().isEmpty());
    EXPECT_EQ(text->toPlainText(), message);
    QScrollBar* bar = text->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "three hundred lines do not scroll";

    // To the last line and back, as a reader does: each shows whole.
    const struct {
        Qt::Key key;
        QString line;
    } ends[] = { { Qt::Key_End, message.section(u'\n', -1) }, { Qt::Key_Home, message.section(u'\n', 0, 0) } };
    for (const auto& end : ends) {
        QTest::keyClick(text, end.key, Qt::ControlModifier);
        EXPECT_EQ(text->textCursor().block().text(), end.line);
        const QRect shown = text->cursorRect();
        EXPECT_TRUE(text->viewport()->rect().contains(shown)) << describe(shown);
    }
    EXPECT_LT(bar->value(), bar->maximum());

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message);

    QTest::keyClick(text, GetParam());
    EXPECT_FALSE(model->errorMessage().has_value());
    EXPECT_TRUE(content->alert() == nullptr || !content->alert()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Keys, LongAlertTest, ::testing::Values(Qt::Key_Return, Qt::Key_Escape));

// A new message while the alert is shown: the alert takes the size the new
// one asks for, within the screen's free area, and gives it back for a
// short one.
TEST_F(ScreenTest, TheShownAlertFollowsTheLengthOfItsMessage)
{
    start();
    auto* content = show(new ContentView(*model, *theme), QSize(1000, 700));
    model->setErrorMessage(QStringLiteral("The folder is busy."));
    QWidget* alert = content->alert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    const int shortHeight = alert->height();
    const QRect free = alert->screen()->availableGeometry();

    model->setErrorMessage(batchUndoFailures(300));
    ASSERT_EQ(content->alert(), alert);
    EXPECT_GT(alert->height(), 3 * shortHeight);
    EXPECT_TRUE(free.contains(alert->frameGeometry())) << describe(alert->frameGeometry());

    model->setErrorMessage(QStringLiteral("The folder is busy."));
    EXPECT_EQ(alert->height(), shortHeight);
    EXPECT_TRUE(free.contains(alert->frameGeometry())) << describe(alert->frameGeometry());
}

} // namespace
} // namespace mirabo::test
