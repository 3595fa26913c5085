/*
 * Drives the rule list page and the sheets it opens, offscreen or not, against a live model, a
 * SQLite-backed store and files in a temporary folder. A test stores rules through the fixture,
 * opens the page, acts on its widgets or on the model, and then compares the database, the model
 * and what the widgets show. The model is the shared state: the page follows its changes, so rules
 * can be stored before or after the page opens. Widgets that are replaced or closed go away by
 * deferred deletion, so tests flush those deletions before checking that a sheet or card is gone.
 * Work that runs in the background is awaited by polling, while banner timeouts run on a clock
 * that the test moves by hand.
 */
#include "screens/RuleListView.h"

#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Fields.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "engine/DryRunComparison.h"
#include "engine/RunSummary.h"
#include "screens/CopyRulesSheet.h"
#include "screens/PreviewSheet.h"
#include "screens/RuleCard.h"
#include "screens/RuleCardList.h"
#include "screens/RuleEditorSheet.h"
#include "screens/RuleListParts.h"
#include "shell/Screenshot.h"

#include "AppModelFixture.h"
#include "ShellTestSupport.h"
#include "ThemeFixture.h"

#include <QAction>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QPropertyAnimation>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace mirabo::test {
namespace {

using mirabo::testing::waitFor;
using namespace std::chrono_literals;

// Builds a JSON array of strings in the order given, for action parameters that take a list: {
// "Invoice", "Paid" } becomes an array of two string values.
JSONValue strings(std::initializer_list<const char*> texts)
{
    JSONValue::Array array;
    for (const char* text : texts)
        array.emplace_back(text);
    return JSONValue(std::move(array));
}

// One extension condition and one move action, so a file matches on its extension alone. Tests
// that run or preview rules use it with files ending in .pdf; the destination is stored as given
// and is not created here.
Rule movePdfsTo(const std::string& destination, std::string name = "Move PDFs")
{
    return rule(std::move(name), { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue(destination) } }) });
}

// Carries out pending deleteLater() calls. Plain processEvents() leaves deferred deletions alone
// when no event loop is running, as in these tests, so they are sent by name first. The second
// call then handles what the deletions themselves posted. Without this, a closed sheet or a
// replaced card would still be found by the checks that follow.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Every label of a page or sheet must show its text as it is.
void expectOnlyPlainLabels(QWidget* root)
{
    // QLabel starts with Qt::AutoText, which draws a text that looks like HTML as formatted text,
    // so a label whose format was never set fails here. The search covers the whole subtree,
    // hidden labels included, and the message names the class, object name and text of the
    // offender.
    for (auto* label : root->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->metaObject()->className() << " "
                                                      << label->objectName().toStdString() << ": "
                                                      << label->text().toStdString();
}

// Fixture for the page: a started model with one watched folder, "In", selected and still without
// rules. The page is not created up front, so a test can put rules, files or a broken store in
// place before calling open().
class RuleListViewTest : public AppModelTest {
protected:
    // start() has to come first, since watching a folder and reloading rules both need the running
    // model. Selecting the folder before reloadRules() makes the model load the rules of "In".
    RuleListViewTest()
    {
        start();
        folder = watch(tmp / "In");
        model->setSelectedFolderId(folder.id);
        model->reloadRules();
    }

    // The page holds on to the model and the theme, so it must go while both still exist. This
    // body runs before the members and the base fixture are destroyed; flushing here also removes
    // child widgets still waiting for deletion. Deleting a null page is harmless for tests that
    // never opened one.
    ~RuleListViewTest() override
    {
        delete page;
        flushDeletes();
    }

    // Overwrites `page` without deleting an earlier one, so a test that opens the page twice must
    // delete the first itself. The fixed size matters to tests that check geometry: the editor's
    // expected height of 696 is this 760 less 64. Events are processed so that the layout is
    // settled on return.
    RuleListView& open()
    {
        page = new RuleListView(*model, theme);
        page->resize(900, 760);
        page->show();
        QCoreApplication::processEvents();
        return *page;
    }

    // Stores into "In" whatever folder is selected at the moment. The returned rule carries the id
    // it was stored under; in these tests that is "id-" followed by the name, so rule "a" is found
    // as "id-a".
    Rule stored(Rule made)
    {
        return storeRule(std::move(made), folder.id);
    }

    // Reads straight from the database under its lock, past the model's loaded copy. That lets a
    // test tell a change that was saved from one that merely shows on the page.
    std::vector<Rule> storedRules(const std::string& folderId)
    {
        return model->db().withLock([&](Database& db) { return db.rules().list(folderId); });
    }

    // Names as the database lists them for "In". Paired with shownNames() this proves that page
    // and store agree on the order.
    std::vector<std::string> storedNames()
    {
        std::vector<std::string> names;
        for (const auto& each : storedRules(folder.id))
            names.push_back(each.name);
        return names;
    }

    // Names in the order the cards are listed on the page, read from their labels. It needs open()
    // to have run, and it follows the page to another folder, while storedNames() stays with "In".
    std::vector<std::string> shownNames()
    {
        std::vector<std::string> names;
        for (auto* card : page->cardList()->cards())
            names.push_back(card->nameLabel()->text().toStdString());
        return names;
    }

    // Five bare rules without conditions or actions, "a" to "e" in that order, with ids "id-a" to
    // "id-e". The reorder tests count positions against this order.
    void fiveRules()
    {
        for (const char* name : { "a", "b", "c", "d", "e" })
            stored(rule(name, {}, {}));
    }

    // A drop of `ruleIds` onto the list at `y`, as a finished drag ends.
    void drop(const std::vector<std::string>& ruleIds, int y)
    {
        // The payload is plain text with one rule id per line, in the order the rows are dragged,
        // so two ids arrive as "id-a", a newline and "id-d".
        QStringList lines;
        for (const auto& id : ruleIds)
            lines << QString::fromStdString(id);
        QMimeData data;
        data.setText(lines.join(u'\n'));
        // Qt delivers a drop only to the widget that took the drag's entry.
        QDragEnterEvent enter(QPoint(40, y), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Both events are sent synchronously, so the list has dealt with the drop when this
        // returns and the caller can check the store at once. `y` is in the list's own coordinates
        // and decides the row the ids land at; `data` has to outlive both events, as they only
        // point to it.
        QCoreApplication::sendEvent(page->cardList(), &enter);
        QDropEvent event(QPointF(40, y), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page->cardList(), &event);
    }

    void click(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // A fatal assertion leaves just this helper, not the test that called it. It still keeps a
        // missing widget from being dereferenced below.
        ASSERT_NE(widget, nullptr);
        // The press lands 4 pixels in from the bottom right corner: on a card of 500 by 60 that is
        // the point (496, 56). A card is therefore hit near its edge and not at its centre, where
        // mouseClick() would aim by default.
        QTest::mouseClick(widget, Qt::LeftButton, modifiers, QPoint(widget->width() - 4, widget->height() - 4));
    }

    // The banner eases in; a screenshot shows it as it ends up.
    static void finishBannerFade(RuleListView& view)
    {
        // Jumping to the total duration ends each animation without waiting for real time. The
        // check below relies on the banner dropping its opacity effect once the fade is over; an
        // effect left in place would mean that the picture is taken half faded.
        for (auto* fade : view.runNowBanner()->findChildren<QPropertyAnimation*>())
            fade->setCurrentTime(fade->totalDuration());
        QCoreApplication::processEvents();
        EXPECT_EQ(view.runNowBanner()->graphicsEffect(), nullptr);
    }

    // Pictures go into a "screenshots" folder beside the test program, so the result does not
    // depend on the directory the tests are started from.
    std::string screenshotPath(const QString& name)
    {
        return (QCoreApplication::applicationDirPath() + "/screenshots/" + name + ".png").toStdString();
    }

    MiraboTheme theme;
    WatchedFolder folder;
    RuleListView* page = nullptr;
};

// The first window a new user sees: each empty state's explanation is shown
// whole, centred, at a readable width, however wide the pane.
TEST_F(RuleListViewTest, EmptyStatesAreShownWholeAndCentred)
{
    auto& view = open();
    // The same label serves both empty states; only its text changes when the folder goes away.
    // That is why it is looked up once, outside the loops.
    auto* message = view.emptyState()->findChild<QLabel*>("emptyMessage");
    for (const bool hasFolder : { true, false }) {
        if (!hasFolder)
            model->setSelectedFolderId(std::nullopt);
        for (const int width : { 900, 520 }) {
            view.resize(width, 700);
            QCoreApplication::processEvents();
            SCOPED_TRACE(message->text().toStdString() + " at " + std::to_string(width));
            ASSERT_TRUE(message->isVisible());
            // The message should take its full readable width where there is room and the whole
            // pane where there is not, hence the smaller of the two. One pixel of slack allows for
            // rounding in the layout.
            const int readable = std::min(RuleListView::emptyMessageWidth, view.emptyState()->width());
            EXPECT_GE(message->width(), readable - 1);
            // heightForWidth() gives the height the wrapped text needs at the width it really got.
            // A label shorter than that would lose its last line, which the width check alone
            // cannot notice.
            EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "lines are cut";
            const QRect shown(message->mapTo(&view, QPoint()), message->size());
            EXPECT_TRUE(view.rect().contains(shown));
            // QRect::right() is the last column inside the rectangle, so the right margin needs
            // the extra -1. With a view 900 wide and a label of 500 at x = 200, right() is 699 and
            // the margin 900 - 699 - 1 = 200, equal to the left one. A difference of up to 2
            // pixels counts as centred.
            EXPECT_LE(std::abs(shown.left() - (view.width() - shown.right() - 1)), 2) << "not centred";
            const QRect title(view.emptyState()->findChild<QLabel*>("emptyTitle")->mapTo(&view, QPoint()),
                view.emptyState()->findChild<QLabel*>("emptyTitle")->size());
            EXPECT_LE(title.bottom(), shown.top()) << "the explanation runs into the title";
        }
    }
    view.resize(900, 700);
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // otherwise later tests in the same process would run with the dark one.
    const QPalette original = QApplication::palette();
    for (const bool dark : { false, true }) {
        QApplication::setPalette(desktopPalette(dark));
        QCoreApplication::processEvents();
        EXPECT_TRUE(Screenshot::save(&view,
            QString::fromStdString(screenshotPath(dark ? "rule-list-no-folder-dark" : "rule-list-no-folder-light"))));
    }
    QApplication::setPalette(original);
}

TEST_F(RuleListViewTest, HeaderEmptyStatesAndSelectionBar)
{
    auto& view = open();
    EXPECT_EQ(view.header()->findChild<QLabel*>("title")->text(), "In");
    EXPECT_EQ(view.header()->findChild<QLabel*>("subtitle")->text(), "0 rules \u00b7 drag to reorder");
    // isVisibleTo() asks whether the widget would show if the page did, so these checks hold
    // whether or not the window is really on screen.
    EXPECT_FALSE(view.actionBar()->isVisibleTo(&view));
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
    EXPECT_EQ(view.emptyState()->findChild<QLabel*>("emptyTitle")->text(), "No rules yet");
    EXPECT_TRUE(view.findChild<QWidget*>("emptyNewRuleButton")->isVisibleTo(&view));

    // The page is already open here: the subtitle, action bar and empty state have to follow rules
    // that are stored later, without a reload by the test.
    for (const char* name : { "a", "b", "c" })
        stored(rule(name, {}, {}));
    EXPECT_EQ(view.header()->findChild<QLabel*>("subtitle")->text(), "3 rules \u00b7 drag to reorder");
    EXPECT_TRUE(view.actionBar()->isVisibleTo(&view));
    EXPECT_FALSE(view.emptyState()->isVisibleTo(&view));
    EXPECT_FALSE(view.selectionBar()->isVisibleTo(&view));

    const auto cards = view.cardList()->cards();
    ASSERT_EQ(cards.size(), 3u);
    // A plain click selects one card and sets the anchor. Shift-click on the third extends from
    // there to all three, and Ctrl-click on the second takes just that one out again, leaving "a"
    // and "c".
    click(cards[0]);
    EXPECT_EQ(view.selectionLabel()->text(), "1 rule selected");
    EXPECT_TRUE(cards[0]->isSelected());
    click(cards[2], Qt::ShiftModifier);
    EXPECT_EQ(view.selectionLabel()->text(), "3 rules selected");
    click(cards[1], Qt::ControlModifier);
    EXPECT_EQ(view.selectedRuleIDs(), (std::set<std::string> { cards[0]->rule().id, cards[2]->rule().id }));

    // Deleting a selected rule drops only its id; another folder empties it.
    model->deleteRule(cards[0]->rule());
    flushDeletes();
    EXPECT_EQ(view.selectedRuleIDs(), (std::set<std::string> { "id-c" }));
    view.findChild<QAbstractButton*>("deselectAllButton")->click();
    EXPECT_FALSE(view.selectionBar()->isVisibleTo(&view));
    // The selection is filled again so that the change of folder has something to clear; after
    // Deselect All the check for an empty set would pass by itself.
    view.setSelectedRuleIDs({ "id-b" });
    model->setSelectedFolderId(std::nullopt);
    model->reloadRules();
    EXPECT_TRUE(view.selectedRuleIDs().empty());
    EXPECT_EQ(view.header()->findChild<QLabel*>("title")->text(), "Rules");
    EXPECT_EQ(view.header()->findChild<QLabel*>("subtitle")->text(), "Select a folder to manage its rules");
    EXPECT_EQ(view.emptyState()->findChild<QLabel*>("emptyTitle")->text(), "No folder selected");
    EXPECT_FALSE(view.findChild<QWidget*>("emptyNewRuleButton")->isVisibleTo(&view));
}

// The press that selects a card is also the start of a drag: the selection
// bar showing up must not move the list under the pointer.
TEST_F(RuleListViewTest, PressingACardLeavesTheListWhereItIs)
{
    fiveRules();
    auto& view = open();
    const auto cards = view.cardList()->cards();
    ASSERT_EQ(cards.size(), 5u);
    // Showing or hiding the bar only invalidates the layout. Activating it and processing events
    // applies the new geometry at once; without that, the comparisons would read the old positions
    // and could not fail.
    const auto settle = [&] {
        view.layout()->activate();
        QCoreApplication::processEvents();
    };
    settle();
    const QRect list = view.scrollArea()->geometry();
    const QPoint second = cards[1]->mapTo(&view, QPoint(0, 0));
    const QPoint press(cards[1]->width() / 2, cards[1]->height() / 2);

    // Pressed but not released, as this is the moment a drag would begin. The release comes after
    // the geometry checks, so they see the page with the button still held.
    QTest::mousePress(cards[1], Qt::LeftButton, Qt::NoModifier, press);
    settle();
    EXPECT_TRUE(view.selectionBar()->isVisibleTo(&view));
    EXPECT_EQ(view.selectionLabel()->text(), "1 rule selected");
    // The bar appears in room that is already set aside between the action bar and the list. Both
    // the list's frame and the card's position in the page are compared, since the content could
    // scroll even with the frame unmoved.
    EXPECT_EQ(view.scrollArea()->geometry(), list);
    EXPECT_EQ(cards[1]->mapTo(&view, QPoint(0, 0)), second);
    // The bar stands clear of both the action bar and the list.
    EXPECT_GT(view.selectionBar()->geometry().top(), view.actionBar()->geometry().bottom());
    EXPECT_LT(view.selectionBar()->geometry().bottom(), list.top());
    QTest::mouseRelease(cards[1], Qt::LeftButton, Qt::NoModifier, press);

    view.findChild<QAbstractButton*>("deselectAllButton")->click();
    settle();
    EXPECT_FALSE(view.selectionBar()->isVisibleTo(&view));
    EXPECT_EQ(view.scrollArea()->geometry(), list);
}

TEST_F(RuleListViewTest, DraggingTheThirdToTheTopStoresTheNewOrder)
{
    fiveRules();
    auto& view = open();
    const auto cards = view.cardList()->cards();
    ASSERT_EQ(cards.size(), 5u);
    // Two pixels below the top of the first card is in its upper part, so the dragged rule goes in
    // before it: a b c d e becomes c a b d e.
    drop({ cards[2]->rule().id }, cards[0]->geometry().top() + 2);
    EXPECT_EQ(storedNames(), (std::vector<std::string> { "c", "a", "b", "d", "e" }));
    const auto rules = storedRules(folder.id);
    // The new order is kept as priorities counted from 0 without gaps, so after the drop "c" has
    // 0, "a" has 1 and "e" has 4.
    for (size_t i = 0; i < rules.size(); ++i)
        EXPECT_EQ(rules[i].priority, int64_t(i));
    EXPECT_EQ(shownNames(), storedNames());

    // Two selected rows dropped below the fourth keep their order.
    const auto now = view.cardList()->cards();
    // The list now reads c a b d e, so the dragged rows are "a" and "d" and the target is "e".
    // Taking them out leaves c b e; putting them back before "e" gives c b a d e, still with "a"
    // ahead of "d".
    drop({ now[1]->rule().id, now[3]->rule().id }, now[4]->geometry().top() + 2);
    EXPECT_EQ(storedNames(), (std::vector<std::string> { "c", "b", "a", "d", "e" }));
    drop({ "not-a-rule" }, now[0]->geometry().top() + 2);
    EXPECT_EQ(storedNames(), (std::vector<std::string> { "c", "b", "a", "d", "e" })) << "unknown ids are ignored";
}

TEST_F(RuleListViewTest, RefusedReorderSnapsBackWithoutAlert)
{
    fiveRules();
    auto& view = open();
    const auto cards = view.cardList()->cards();
    // A rule deleted behind the pane's back: the store refuses the order.
    model->db().withLock([](Database& db) { db.rules().remove("id-e"); });
    drop({ cards[2]->rule().id }, cards[0]->geometry().top() + 2);
    EXPECT_EQ(storedNames(), (std::vector<std::string> { "a", "b", "c", "d" }));
    // The page has to fall back to what the store holds, which also makes the card of "e"
    // disappear. Flushing first clears away cards that are waiting for deletion.
    flushDeletes();
    EXPECT_EQ(shownNames(), (std::vector<std::string> { "a", "b", "c", "d" }));
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(RuleListViewTest, NewRuleOpensTheEditorAndCancelStoresNothing)
{
    auto& view = open();
    view.findChild<QAbstractButton*>("emptyNewRuleButton")->click();
    ASSERT_TRUE(view.editor());
    ASSERT_TRUE(view.editingRule());
    const Rule& made = view.editor()->rule();
    EXPECT_EQ(made.name, "New Rule");
    EXPECT_FALSE(made.enabled);
    EXPECT_EQ(made.conditionMatch, ConditionMatch::all);
    // The optional is written out so that a depth of 0 is told apart from no depth at all; the two
    // are different settings.
    EXPECT_EQ(made.recursionDepth, std::optional<int64_t>(0));
    EXPECT_EQ(made.folderId, folder.id);
    EXPECT_TRUE(made.conditions.empty() && made.actions.empty());
    EXPECT_EQ(view.editor()->height(), 696) << "the page's height less 64";

    // Escape must take the editor away and clear the page's editing state with it. The empty store
    // shows that the new rule lived only in the editor until then.
    QTest::keyClick(view.editor(), Qt::Key_Escape);
    flushDeletes();
    EXPECT_FALSE(view.editor());
    EXPECT_FALSE(view.editingRule());
    EXPECT_TRUE(storedRules(folder.id).empty());
}

TEST_F(RuleListViewTest, SwitchTheStoreRefusedShowsTheStoredValue)
{
    const Rule first = stored(rule("first", {}, {}));
    // With this trigger SQLite aborts every UPDATE on the rules table and reports the text 'kept',
    // while inserting and reading still work. The rule is stored beforehand, and the switch's
    // write is then the one that fails.
    model->db().withLock([](Database& db) {
        db.connection().exec("CREATE TRIGGER keep BEFORE UPDATE ON rules BEGIN SELECT RAISE(ABORT, 'kept'); END");
    });
    auto& view = open();
    RuleCard* card = view.cardList()->card(first.id);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->enabledSwitch()->isChecked());
    click(card->enabledSwitch());
    ASSERT_TRUE(model->errorMessage());
    // Finding the trigger's own text proves that the store's error reached the user-facing
    // message, and that the click failed for the reason set up above and no other.
    EXPECT_TRUE(model->errorMessage()->contains("kept")) << model->errorMessage()->toStdString();
    EXPECT_TRUE(storedRules(folder.id)[0].enabled);
    // The card is looked up afresh, since the page may have replaced it after the refusal. The
    // click turned the switch off, so seeing it on again means that it was set back to the stored
    // value.
    EXPECT_TRUE(view.cardList()->card(first.id)->enabledSwitch()->isChecked());
}

TEST_F(RuleListViewTest, SwitchStoresTheFlagAndDeleteClearsExpansionState)
{
    const Rule first = stored(rule("first", {}, {}));
    stored(rule("second", {}, {}));
    // Switched off directly in the store, so the model has to reload before the page opens;
    // otherwise the card would start from the old, enabled value.
    model->db().withLock([&](Database& db) { db.rules().toggle(first.id, false); });
    model->reloadRules();
    auto& view = open();
    RuleCard* card = view.cardList()->card(first.id);
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->enabledSwitch()->isChecked());
    click(card->enabledSwitch());
    EXPECT_TRUE(storedRules(folder.id)[0].enabled);
    EXPECT_TRUE(view.cardList()->card(first.id)->enabledSwitch()->isChecked());

    // The id in both stored sets: collapsed while enabled, expanded while
    // disabled. Delete then takes it out of both.
    model->toggleRuleExpanded(model->rules()[0]);
    click(view.cardList()->card(first.id)->enabledSwitch());
    model->toggleRuleExpanded(model->rules()[0]);
    model->db().withLock([](Database& db) {
        EXPECT_EQ(db.settings().get("collapsed_rule_ids"), "[\"id-first\"]");
        EXPECT_EQ(db.settings().get("expanded_disabled_rule_ids"), "[\"id-first\"]");
    });
    // An id left behind in either setting would stay there for good, as no card remains to toggle
    // it. Both lists therefore have to end up as empty JSON arrays, not just the one for the
    // rule's current state.
    view.cardList()->card(first.id)->deleteButton()->click();
    flushDeletes();
    EXPECT_EQ(storedNames(), (std::vector<std::string> { "second" }));
    model->db().withLock([](Database& db) {
        EXPECT_EQ(db.settings().get("collapsed_rule_ids"), "[]");
        EXPECT_EQ(db.settings().get("expanded_disabled_rule_ids"), "[]");
    });
    EXPECT_EQ(view.cardList()->cards().size(), 1u);
}

TEST_F(RuleListViewTest, CardsExpandAndShowDetailsOnlyWhenUnderstood)
{
    Rule made = stored(rule("Invoices", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue("/tmp/out") } }) }));
    auto& view = open();
    RuleCard* card = view.cardList()->card(made.id);
    EXPECT_TRUE(card->isExpanded()) << "enabled rules start expanded";
    ASSERT_NE(card->details(), nullptr);
    EXPECT_EQ(card->border(), RuleCardModel::Border::expanded);
    // The details hold one titled entry per condition and action, conditions first: "is pdf" for
    // the extension condition and "to folder" for the move.
    std::vector<QString> titles;
    for (auto* label : card->details()->findChildren<QLabel*>("title"))
        titles.push_back(label->text());
    EXPECT_EQ(titles, (std::vector<QString> { "is pdf", "to folder" }));
    card->expandButton()->click();
    // Looked up again after the click, because expanding or collapsing may rebuild the card. A
    // collapsed card has no details widget at all, so details() is null and not merely hidden.
    card = view.cardList()->card(made.id);
    EXPECT_FALSE(card->isExpanded());
    EXPECT_EQ(card->details(), nullptr);
    card->titleButton()->click();
    EXPECT_TRUE(view.cardList()->card(made.id)->isExpanded());

    // Writes a condition kind that the program does not know, which the typed rule interface
    // cannot express. The reload makes the page read it, and the card must then refuse to copy or
    // edit what it cannot represent while still allowing deletion.
    model->db().connection().exec("UPDATE conditions SET kind = 'fourth_dimension' WHERE rule_id = 'id-Invoices'");
    model->reloadRules();
    card = view.cardList()->card(made.id);
    EXPECT_FALSE(card->copyButton()->isEnabled());
    EXPECT_FALSE(card->editButton()->isEnabled());
    EXPECT_TRUE(card->deleteButton()->isEnabled());
    EXPECT_NE(card->findChild<QLabel*>("unsupportedDetails"), nullptr);
    EXPECT_NE(view.findChild<QWidget*>("unsupportedNotice"), nullptr);
    // click() does nothing on a disabled button, so no editor opens.
    card->editButton()->click();
    EXPECT_FALSE(view.editor());
}

TEST_F(RuleListViewTest, CopyingTwoRules)
{
    const auto& other = watch(tmp / "Out");
    // The id is copied out at once, so nothing below depends on what `other` refers to after
    // another folder has been added.
    const std::string otherId = other.id;
    ::mkdir((tmp / "media/third").c_str(), 0755);
    watch(tmp / "media/third");
    // stored() writes to "In" and the page shows the selected folder, so the selection is put back
    // on "In" to make the two match.
    model->setSelectedFolderId(folder.id);
    model->reloadRules();
    stored(rule("one", {}, {}));
    stored(rule("two", {}, {}));
    stored(rule("three", {}, {}));
    auto& view = open();
    view.setSelectedRuleIDs({ "id-one", "id-three" });
    view.findChild<QAbstractButton*>("copySelectionButton")->click();
    CopyRulesSheet* sheet = view.copySheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), "Copy 2 Rules");
    QComboBox* menu = sheet->destinationMenu();
    ASSERT_NE(menu, nullptr);
    // One placeholder plus the two other watched folders. "In" is left out, being the folder the
    // rules come from.
    ASSERT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->itemText(0), "Choose a folder");
    EXPECT_EQ(menu->itemText(1).toStdString(), tmp / "Out");
    EXPECT_EQ(menu->itemText(2).toStdString(), tmp / "media/third");
    EXPECT_EQ(menu->currentIndex(), 1) << "the first other folder is chosen";
    EXPECT_EQ(sheet->destinationFolderID(), otherId);
    EXPECT_TRUE(sheet->copyButton()->isEnabled());
    sheet->setDestinationFolderID("");
    EXPECT_FALSE(sheet->copyButton()->isEnabled());
    sheet->setDestinationFolderID(otherId);

    sheet->copyButton()->click();
    flushDeletes();
    EXPECT_FALSE(view.copySheet());
    EXPECT_FALSE(view.copyRequest());
    // A successful copy takes the user to the destination, so shownNames() now reads the cards of
    // "Out". The two copies keep their order from "In", "three" follows "one", and the old
    // selection is dropped.
    EXPECT_EQ(model->selectedFolderId(), otherId);
    EXPECT_EQ(shownNames(), (std::vector<std::string> { "one", "three" }));
    EXPECT_TRUE(view.selectedRuleIDs().empty());
    EXPECT_EQ(view.header()->findChild<QLabel*>("title")->text(), "Out");
}

TEST_F(RuleListViewTest, CopyRefusedForARuleOfANewerVersion)
{
    watch(tmp / "Out");
    model->setSelectedFolderId(folder.id);
    stored(rule("one", { condition(ConditionKind::name, Operator::contains, "x") }, {}));
    stored(rule("two", { condition(ConditionKind::name, Operator::contains, "y") }, {}));
    // Only "two" becomes unreadable; "one" could still be copied by itself. That mix is what shows
    // whether the copy is refused as a whole.
    model->db().connection().exec("UPDATE conditions SET kind = 'fourth_dimension' WHERE rule_id = 'id-two'");
    model->reloadRules();
    // Counted without naming a folder, so a copy landing anywhere would raise the number. It stays
    // the same after the refusal: not even the readable rule "one" was copied.
    const int64_t before = model->db().withLock([](Database& db) { return db.rules().count(); });
    auto& view = open();
    // The menu is only built here, not shown, and the caller has to delete it. Its action is
    // triggered before that, as it belongs to the menu.
    QMenu* menu = view.makeContextMenu({ "id-one", "id-two" });
    menu->findChild<QAction*>("copyRulesAction")->trigger();
    delete menu;
    CopyRulesSheet* sheet = view.copySheet();
    ASSERT_NE(sheet, nullptr);
    sheet->copyButton()->click();
    ASSERT_TRUE(sheet->errorMessage());
    EXPECT_EQ(*sheet->errorMessage(), UnsupportedRuleError::message);
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->errorLabel()->text(), UnsupportedRuleError::message);
    EXPECT_TRUE(view.copyRequest()) << "the sheet stays open";
    EXPECT_EQ(model->db().withLock([](Database& db) { return db.rules().count(); }), before);

    // With no rules to act on, the menu is still built but its copy entry is disabled.
    QMenu* empty = view.makeContextMenu({});
    EXPECT_FALSE(empty->findChild<QAction*>("copyRulesAction")->isEnabled());
    delete empty;

    // Closing by Escape clears the request.
    QTest::keyClick(sheet, Qt::Key_Escape);
    flushDeletes();
    EXPECT_FALSE(view.copySheet());
    EXPECT_FALSE(view.copyRequest());
}

TEST_F(RuleListViewTest, RunNowMovesFilesAndShowsTheBanner)
{
    ::mkdir((tmp / "Done").c_str(), 0755);
    writeFile(tmp / "In/a.pdf", "a");
    writeFile(tmp / "In/b.pdf", "b");
    stored(movePdfsTo(tmp / "Done"));
    auto& view = open();
    // The click returns while the run is still going on, so the busy text and the disabled button
    // can be checked before any waiting.
    view.runNowButton()->click();
    EXPECT_EQ(view.runNowButton()->text(), "Running…");
    EXPECT_FALSE(view.runNowButton()->isEnabled());
    EXPECT_TRUE(view.dryRunButton()->isEnabled()) << "Dry Run stays available";
    ASSERT_TRUE(waitUntil([&] { return !model->isRunningNow(); }));
    EXPECT_TRUE(std::filesystem::exists(tmp / "Done/a.pdf"));
    // The banner's text is compared with the summary of the rows the run has just written to the
    // history, so banner and Activity cannot tell different stories.
    EXPECT_TRUE(std::filesystem::exists(tmp / "Done/b.pdf"));
    const auto rows
        = model->db().withLock([](Database& db) { return db.history().list(std::nullopt, 0, std::nullopt); });
    ASSERT_TRUE(view.runNowBanner()->isVisibleTo(&view));
    EXPECT_EQ(view.runNowBanner()->textLabel()->text().toStdString(), RunSummary::message(rows));
    EXPECT_FALSE(view.runNowBanner()->showInActivityButton()->isVisibleTo(&view));
    EXPECT_EQ(view.runNowBanner()->color(), theme.success());
    EXPECT_EQ(view.runNowButton()->text(), "Run Now");
    // The card's run count follows when the statistics, read away from the
    // main thread, arrive.
    auto* runCount = view.cardList()->cards().at(0)->findChild<QLabel*>(QStringLiteral("runCount"));
    ASSERT_NE(runCount, nullptr);
    // Two files went through the one rule, which makes 2 runs. The label stays hidden until the
    // numbers are there, so both its visibility and its text are polled.
    EXPECT_TRUE(waitUntil([&] { return runCount->isVisibleTo(&view) && runCount->text() == "2 runs (30d)"; }))
        << runCount->text().toStdString();

    // A new result eases in; the same result shown again does not flicker.
    RunNowBanner* banner = view.runNowBanner();
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect()));
    // Taking the effect off by hand gives a known start. If the same message eased in again, a new
    // effect would be there afterwards; with the message unchanged there must be none.
    banner->setGraphicsEffect(nullptr);
    model->setRunNowMessage(*model->runNowMessage());
    EXPECT_EQ(banner->graphicsEffect(), nullptr);
    auto changed = *model->runNowMessage();
    // A single added space is enough to make the message a different one, and the fade starts
    // again.
    changed.text += QStringLiteral(" ");
    model->setRunNowMessage(changed);
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect()));

    // The fixture's clock is moved by hand, so the banner's three seconds pass at once. A banner
    // without failures hides itself after that time.
    delays.advance(3s);
    EXPECT_FALSE(view.runNowBanner()->isVisibleTo(&view));
}

TEST_F(RuleListViewTest, FailingMoveGivesTheOrangeBannerAndOpensActivity)
{
    // A plain file stands where the rule expects its destination folder, so the move of a.pdf
    // cannot succeed on any file system, whatever the user's permissions.
    writeFile(tmp / "Out/blocker", "a file where a folder should be");
    writeFile(tmp / "In/a.pdf", "a");
    stored(movePdfsTo(tmp / "Out/blocker"));
    auto& view = open();
    view.runNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunningNow(); }));
    RunNowBanner* banner = view.runNowBanner();
    ASSERT_TRUE(banner->isVisibleTo(&view));
    EXPECT_EQ(banner->color(), theme.standard(StandardColor::orange));
    EXPECT_TRUE(banner->showInActivityButton()->isVisibleTo(&view));
    EXPECT_TRUE(banner->dismissButton()->isVisibleTo(&view));
    // Well past the 3 seconds after which a successful run's banner goes away, so this tells a
    // banner that stays from one that is merely slower.
    delays.advance(10s);
    EXPECT_TRUE(banner->isVisibleTo(&view)) << "a banner with failures stays";
    ASSERT_EQ(model->history().size(), 1u);
    // Taken as a copy, since opening Activity below may change the model's list while the id is
    // still needed for the comparison.
    const HistoryEntry failed = model->history().front();
    EXPECT_EQ(failed.status, HistoryStatus::failed);
    EXPECT_EQ(failed.resultPath, tmp / "Out/blocker/a.pdf") << "the row keeps where the move was going";
    banner->showInActivityButton()->click();
    // Following the button uses up the message, which hides the banner, and marks the failed row
    // so that the user finds it among the others.
    EXPECT_FALSE(model->runNowMessage());
    EXPECT_EQ(model->detailRoute(), AppModel::DetailRoute::history);
    EXPECT_EQ(model->markedHistoryEntryIds(), std::vector<std::string> { failed.id });
    EXPECT_FALSE(banner->isVisibleTo(&view));
}

TEST_F(RuleListViewTest, DryRunOverSixHundredFilesShowsTheLimit)
{
    // 100 more than the 500 matches a dry run keeps. Every file matches, so the scan counts all
    // 600 while the number of matches is shown as "500+".
    for (int i = 0; i < 600; ++i)
        writeFile(tmp / ("In/file-" + std::to_string(i) + ".pdf"), "x");
    stored(movePdfsTo(tmp / "Out"));
    // Taken before the dry run and compared afterwards, to prove that previewing a move leaves the
    // folder as it was.
    const Manifest before = manifestOf(tmp / "In");
    auto& view = open();
    view.dryRunButton()->click();
    EXPECT_EQ(view.dryRunButton()->text(), "Scanning…");
    ASSERT_TRUE(waitUntil([&] { return view.previewSheet() != nullptr; }));
    PreviewSheet* sheet = view.previewSheet();
    EXPECT_EQ(sheet->subtitle(), "600 items scanned \u00b7 500+ matched");
    EXPECT_EQ(sheet->header()->findChild<QLabel*>("subtitle")->text(), "600 items scanned \u00b7 500+ matched");
    auto* limit = sheet->findChild<QLabel*>("limitText");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->text(),
        "Showing the first 500 matches. Narrow the folder scope or conditions to see fewer results.");
    EXPECT_EQ(manifestOf(tmp / "In"), before);
    EXPECT_EQ(view.dryRunButton()->text(), "Preview (Dry Run)");

    // Cards come as they scroll into view.
    QCoreApplication::processEvents();
    // Some cards must exist at once, but far fewer than the 500 in the result; building them all
    // up front would make a large preview slow to open.
    EXPECT_GT(sheet->builtCards(), 0);
    EXPECT_LT(sheet->builtCards(), 100);
    const int first = sheet->builtCards();
    QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
    // The bar is pushed to its current maximum on each poll, because the range can grow as further
    // cards are built. More than 10 new cards prove that scrolling triggers the building, and the
    // check after it that a jump to the end still does not build all 500.
    ASSERT_TRUE(waitFor([&] {
        bar->setValue(bar->maximum());
        return sheet->builtCards() > first + 10;
    }));
    EXPECT_LT(sheet->builtCards(), 500);

    // Close clears the result; the sheet goes.
    sheet->closeButton()->click();
    flushDeletes();
    EXPECT_FALSE(model->previewResult());
    EXPECT_FALSE(view.previewSheet());
}

// Every line of the Dry Run sheet gets the height its glyphs need (the low
// strokes of g, p and _ tell "invoice_old" from "invoice old"), and a long
// path without spaces wraps instead of running past the card's edge.
TEST_F(RuleListViewTest, DryRunLinesAreShownWhole)
{
    // These paths are only text for the sheet to show; nothing is created on disk. The names are
    // chosen for letters that reach below the baseline, and `deep` adds more than 240 characters
    // without a space, which plain word wrapping could not break.
    const std::string source = tmp / "In/paying/invoice_old.txt";
    const std::string deep = tmp / ("Out/" + std::string(120, 'q') + "/" + std::string(120, 'g') + "_old.txt");
    const ConditionPreview yes { .kind = ConditionKind::name, .operator_ = Operator::contains, .value = "_old",
        .matched = true, .detail = std::nullopt };
    const ConditionPreview no { .kind = ConditionKind::contents, .operator_ = Operator::contains, .value = "gap",
        .matched = false, .detail = "gap_py" };
    const ActionPreview planned { .kind = ActionKind::moveToFolder, .description = "Move to typing/gallery_q",
        .sourcePath = source, .targetPath = tmp / "Out/paying/invoice_old.txt", .status = DryRunStatus::wouldRun,
        .warning = "A gap_py warning" };
    // Same planned move, but with the long path both in the description and as the target, so each
    // of the lines that can show it is put to the test.
    ActionPreview far = planned;
    far.description = "Move to " + deep;
    far.targetPath = deep;
    PreviewResult result;
    result.filesScanned = 1;
    result.matches = { FilePreview { source, "invoice_old.txt",
        { RulePreview { "r", "Typing \u2192 group_p", { yes, no }, { planned, far } } } } };

    // The sheet is built directly from the made-up result, without page or model, and its callback
    // does nothing. It lives on the stack, so `result` and the fixture's theme both outlast it.
    PreviewSheet sheet(result, theme, [] {});
    sheet.resize(700, 800);
    sheet.show();
    QCoreApplication::processEvents();
    auto* card = sheet.findChild<QWidget*>("previewFileCard");
    ASSERT_NE(card, nullptr);
    // Card and labels sit at different depths, so both are mapped into the sheet's coordinates
    // before one is tested against the other.
    const QRect cardRect(card->mapTo(&sheet, QPoint()), card->size());
    int checked = 0;
    for (auto* label : sheet.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || !card->isAncestorOf(label))
            continue;
        SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
        const QRect shown(label->mapTo(&sheet, QPoint()), label->size());
        EXPECT_TRUE(cardRect.contains(shown)) << "runs past the card";
        auto* themed = qobject_cast<ThemeLabel*>(label);
        if (themed && themed->lineLimit() > 0) {
            // A label with a line limit breaks its text itself, and displayedText() gives the
            // result with a newline at each break. The height is measured from those very lines,
            // in a box 100000 high so that the measuring never cuts them.
            const QStringList lines = themed->displayedText().split(u'\n');
            const QRect needed
                = label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 100000), 0, lines.join(u'\n'));
            EXPECT_GE(label->contentsRect().height(), needed.height()) << "the last line is cut";
            for (const QString& line : lines)
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width());
            // A break may swallow the space it falls on: "Move to" and "typing" join up as "Move
            // totyping". Spaces are therefore removed from both sides, and any other difference,
            // such as an ellipsis or a missing letter, fails.
            EXPECT_EQ(QString(lines.join(QString())).remove(u' '), QString(label->text()).remove(u' '))
                << "wrapped text loses nothing";
        } else {
            const int width = label->contentsRect().width();
            if (label->wordWrap()) {
                // Word wrapping cannot break a token wider than the label.
                for (const QString& token : label->text().split(u' ', Qt::SkipEmptyParts))
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(token), width) << "cut at the edge";
            } else {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), width) << "cut at the edge";
            }
            // What a plain label of the same text and font asks for.
            QLabel probe;
            probe.setFont(label->font());
            probe.setTextInteractionFlags(label->textInteractionFlags());
            probe.setText(label->text());
            EXPECT_GE(label->contentsRect().height(), probe.sizeHint().height());
        }
        ++checked;
    }
    // Guards the loop itself: if the labels were hidden or had moved out of the card, every one
    // would be skipped and the test would pass without checking anything.
    EXPECT_GE(checked, 10);
}

// A destination with a long name is cut in its middle, keeping its start
// and its own name, instead of running under the drop-down's arrow.
TEST_F(RuleListViewTest, CopySheetShowsALongDestinationWhole)
{
    const std::string name = std::string(240, 'q') + "-last-words";
    // 240 letters and the 11 characters of "-last-words" make 251, just under the 255 bytes that
    // common Linux file systems allow for one name, so the folder can really be created.
    ASSERT_EQ(name.size(), 251u);
    ::mkdir((tmp / name).c_str(), 0755);
    watch(tmp / name);
    stored(rule("one", {}, {}));
    auto& view = open();
    view.requestCopy({ "id-one" });
    CopyRulesSheet* sheet = view.copySheet();
    ASSERT_NE(sheet, nullptr);
    sheet->show();
    QCoreApplication::processEvents();
    auto* menu = qobject_cast<PathComboBox*>(sheet->destinationMenu());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->currentText().toStdString(), tmp / name);
    QStyleOptionComboBox option;
    option.initFrom(menu);
    // The style's edit field is the part of the box left over beside the arrow. Measuring against
    // it, and not the whole widget, catches text that would run under the arrow.
    const QRect field = menu->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, menu);
    const QString shown = menu->displayedText();
    EXPECT_LE(menu->fontMetrics().horizontalAdvance(shown), field.width());
    // The end of the name survives and an ellipsis stands for what was cut. The tooltip then has
    // to carry the full path, as the box no longer does.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-last-words"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_EQ(menu->toolTip(), menu->currentText());
    sheet->cancelButton()->click();
    flushDeletes();
}

TEST_F(RuleListViewTest, DryRunSheetClosedByItsWindowClearsTheResult)
{
    auto& view = open();
    model->preview(); // no runnable rule: an empty result at once
    ASSERT_TRUE(view.previewSheet());
    EXPECT_EQ(view.previewSheet()->subtitle(), "0 items scanned \u00b7 0 matched");
    EXPECT_NE(view.previewSheet()->findChild<QLabel*>("emptyState"), nullptr);
    // Closes the window itself and not by the sheet's own button. The model's result has to be
    // cleared on this way out too, along with the page's sheet.
    view.previewSheet()->close();
    flushDeletes();
    EXPECT_FALSE(model->previewResult());
    EXPECT_FALSE(view.previewSheet());
}

TEST_F(RuleListViewTest, MarkupInNamesShowsLiterally)
{
    // A file name cannot hold "/": the path "<b>x</b>.pdf" is the file
    // "b>.pdf" in the folder "<b>x<", beside a file "<b>x<b>.pdf".
    ::mkdir((tmp / "In/<b>x<").c_str(), 0755);
    writeFile(tmp / "In/<b>x</b>.pdf", "x");
    writeFile(tmp / "In/<b>x<b>.pdf", "x");
    Rule made = movePdfsTo(tmp / "Out", "<b>x</b> <img src=x>");
    // With no depth set the scan goes into subfolders, which is needed here: one of the two files
    // lies a folder below "In".
    made.recursionDepth = std::nullopt;
    stored(made);
    auto& view = open();
    RuleCard* card = view.cardList()->cards().at(0);
    EXPECT_EQ(card->nameLabel()->text(), "<b>x</b> <img src=x>");
    expectOnlyPlainLabels(&view);
    view.dryRunButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view.previewSheet() != nullptr; }));
    QCoreApplication::processEvents();
    PreviewSheet* sheet = view.previewSheet();
    // Collected into sets because the order in which the scan finds the two files does not matter,
    // only that both names appear exactly as they are on disk.
    std::set<QString> names;
    for (auto* label : sheet->findChildren<QLabel*>("fileName"))
        names.insert(label->text());
    EXPECT_EQ(names, (std::set<QString> { "b>.pdf", "<b>x<b>.pdf" }));
    std::set<QString> paths;
    for (auto* label : sheet->findChildren<ElidedLabel*>("filePath"))
        paths.insert(label->fullText());
    EXPECT_TRUE(paths.contains(QString::fromStdString(tmp / "In/<b>x</b>.pdf")));
    std::set<QString> transfers;
    for (auto* label : sheet->findChildren<QLabel*>("transferLine"))
        transfers.insert(label->text());
    EXPECT_TRUE(transfers.contains("<b>x<b>.pdf -> <b>x<b>.pdf"));
    EXPECT_EQ(sheet->findChild<QLabel*>("ruleName")->text(), "<b>x</b> <img src=x>");
    expectOnlyPlainLabels(sheet);
    // A cut text shows the whole of it in an escaped tooltip.
    auto* path = sheet->findChild<ElidedLabel*>("filePath");
    ASSERT_NE(path, nullptr);
    // At 40 pixels the path cannot fit, so the label has to cut it and offer the whole in a
    // tooltip. Qt draws tooltips that look like HTML as formatted text, hence the escaping.
    // Whichever file's label is found first will do, as both paths contain the characters looked
    // for.
    path->resize(40, path->height());
    EXPECT_TRUE(path->toolTip().contains("&lt;b&gt;x&lt;")) << path->toolTip().toStdString();
}

// Pictures for a person to look at, light and dark: every kind of card, the
// paused and Run Now banners, the Dry Run sheet with every status and the
// limit banner, and the copy sheet with an error.
TEST_F(RuleListViewTest, ScreenshotsForReview)
{
    // Kept so that the application-wide palette can be put back after the light and dark rounds.
    const QPalette original = QApplication::palette();
    ::mkdir((tmp / "Archive").c_str(), 0755);
    watch(tmp / "Archive");
    model->setSelectedFolderId(folder.id);
    Rule invoices = rule("Invoices to Accounting",
        { condition(ConditionKind::extension_, Operator::is, "pdf"),
            condition(ConditionKind::name, Operator::contains, "invoice") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue("/home/me/Documents/Accounting/2026") } }),
            action(ActionKind::addTag, { { "tags", strings({ "Invoice", "Paid" }) } }, 1),
            action(ActionKind::compress,
                { { "archive_name", JSONValue("{name}-{date}.zip") }, { "delete_source_after_compression", JSONValue(true) } },
                2) });
    stored(invoices);
    stored(rule("Screenshots: tidy names", { condition(ConditionKind::name, Operator::startsWith, "Screenshot") },
        { action(ActionKind::rename, { { "pattern", JSONValue("{date} {name}") }, { "clean_file_name", JSONValue(true) } }) }));
    Rule off = rule("Old downloads to Trash", { condition(ConditionKind::dateAdded, Operator::olderThan, "30 days") },
        { action(ActionKind::moveToTrash) });
    off.enabled = false;
    stored(off);
    stored(rule("From a newer version", { condition(ConditionKind::name, Operator::contains, "x") }, {}));
    model->db().connection().exec(
        "UPDATE conditions SET kind = 'fourth_dimension' WHERE rule_id = 'id-From a newer version'");
    model->reloadRules();
    // Index 1 is the second rule stored, the one for screenshots, so one enabled card is shown
    // collapsed beside the expanded ones.
    model->toggleRuleExpanded(model->rules()[1]); // collapse the second
    // Toggled only if not already paused, so the paused banner is in the pictures whatever state
    // the model started in.
    if (!model->paused())
        model->togglePaused();

    PreviewResult result;
    result.filesScanned = 1284;
    result.matchLimit = 500;
    result.reachedMatchLimit = true;
    FilePreview file;
    file.path = tmp / "In/2026/invoice <March> with a rather long name that goes on.pdf";
    file.name = "invoice <March> with a rather long name that goes on.pdf";
    RulePreview matched;
    matched.ruleId = "id-Invoices to Accounting";
    matched.ruleName = "Invoices to Accounting";
    ConditionPreview yes;
    yes.kind = ConditionKind::extension_;
    yes.value = "pdf";
    yes.matched = true;
    ConditionPreview no;
    no.kind = ConditionKind::contents;
    no.operator_ = Operator::contains;
    no.value = "Total due";
    no.detail = "PDF text — no text layer";
    matched.conditions = { yes, no };
    // One planned action per status, plus wouldRun a second time with a warning, since a warning
    // is shown beside a status and does not replace it.
    const std::pair<DryRunStatus, std::optional<std::string>> statuses[] = {
        { DryRunStatus::wouldRun, std::nullopt },
        { DryRunStatus::wouldSkip, std::nullopt },
        { DryRunStatus::blockedByConflict, std::nullopt },
        { DryRunStatus::needsConfirmation, std::nullopt },
        { DryRunStatus::wouldRun, "The destination is on a volume that isn't connected, so this will likely fail." },
    };
    for (const auto& [status, warning] : statuses) {
        ActionPreview planned;
        planned.description = "Move to Accounting/2026";
        planned.sourcePath = file.path;
        planned.targetPath = "/home/me/Documents/Accounting/2026/" + file.name;
        planned.status = status;
        planned.warning = warning;
        matched.actions.push_back(planned);
    }
    // Copied once the loop has filled in the actions and then emptied, so this rule keeps the same
    // conditions and shows how the sheet looks with nothing planned.
    RulePreview bare = matched;
    bare.ruleName = "Rule without actions";
    bare.actions.clear();
    file.rules = { matched, bare };
    result.matches = { file, file };
    // Both entries are copies of one file; the added character gives the second a path of its own.
    result.matches[1].path += "2";

    for (const bool dark : { false, true }) {
        QApplication::setPalette(desktopPalette(dark));
        const QString look = dark ? "dark" : "light";
        // Opened anew for each look, after the palette is set, so that the whole page is built
        // with the colours it is pictured in.
        auto& view = open();
        EXPECT_TRUE(Screenshot::save(&view, QString::fromStdString(screenshotPath("rule-list-unselected-" + look))));
        view.setSelectedRuleIDs({ "id-Invoices to Accounting" });
        model->setRunNowMessage(AppModel::RunNowMessage { "Run complete — 12 actions applied", false, folder.id });
        finishBannerFade(view);
        EXPECT_TRUE(Screenshot::save(&view, QString::fromStdString(screenshotPath("rule-list-" + look))));
        model->setRunNowMessage(AppModel::RunNowMessage { "Run complete — 3 actions applied, 1 failed", true, folder.id });
        finishBannerFade(view);
        EXPECT_TRUE(Screenshot::save(&view, QString::fromStdString(screenshotPath("rule-list-failures-" + look))));

        model->setPreviewResult(result);
        ASSERT_TRUE(view.previewSheet());
        EXPECT_TRUE(Screenshot::save(view.previewSheet(), QString::fromStdString(screenshotPath("dry-run-" + look))));
        view.previewSheet()->closeButton()->click();
        flushDeletes();

        // One of the two rules has the unknown condition kind, so the copy() below is refused and
        // the sheet stays open with its error for the picture.
        view.requestCopy({ "id-Invoices to Accounting", "id-From a newer version" });
        ASSERT_TRUE(view.copySheet());
        view.copySheet()->copy();
        EXPECT_TRUE(Screenshot::save(view.copySheet(), QString::fromStdString(screenshotPath("copy-sheet-" + look))));
        view.copySheet()->cancelButton()->click();
        flushDeletes();
        // open() would overwrite the pointer without deleting the page, so it is deleted here for
        // the next round. Setting it to null keeps the fixture's destructor from deleting it a
        // second time.
        delete page;
        page = nullptr;
        flushDeletes();
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace mirabo::test
