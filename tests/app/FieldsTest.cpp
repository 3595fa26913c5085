/*
 * Drives the text field, the folder field and the folder chooser through real key, focus and mouse
 * events, and checks which changes reach the edited signals. Choosing a folder blocks in a modal
 * dialog, so a test queues its answer with a timer first and then opens the dialog; the answer
 * runs inside the dialog's event loop. The last two tests call the picker without a field: one
 * checks where it opens, the other feeds its path mapping made-up mounts and lookups, so no
 * network share is needed.
 */
#include "ThemeFixture.h"

#include "components/Buttons.h"
#include "components/Fields.h"
#include "components/ThemeLabel.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <sys/stat.h>

namespace mirabo::test {
namespace {

using FieldsTest = ThemeTest;

TEST_F(FieldsTest, TypingEmitsOncePerKeystrokeAndSetTextNothing)
{
    // textEdited reports only edits by the user, so setText must leave the count at 0. The three
    // keys then give three signals, each with the whole text so far: the third carries
    // "Invoicesabc".
    GlassField field("Rule name", theme);
    QSignalSpy edited(&field, &QLineEdit::textEdited);
    field.setText("Invoices");
    EXPECT_EQ(edited.count(), 0);
    QTest::keyClicks(&field, "abc");
    ASSERT_EQ(edited.count(), 3);
    EXPECT_EQ(edited.at(2).at(0).toString(), "Invoicesabc");
    EXPECT_EQ(field.placeholderText(), "Rule name");
    EXPECT_FALSE(field.hasFrame());

    FolderField folder("Destination", theme);
    QSignalSpy pathEdited(&folder, &FolderField::pathEdited);
    folder.setPath("/srv/out");
    EXPECT_EQ(pathEdited.count(), 0);
    // Puts the cursor after "/srv/out" without selecting it, so the two typed keys append to the
    // path instead of replacing it or landing elsewhere.
    folder.lineEdit()->end(false);
    QTest::keyClicks(folder.lineEdit(), "/x");
    ASSERT_EQ(pathEdited.count(), 2);
    EXPECT_EQ(pathEdited.at(1).at(0).toString(), "/srv/out/x");
    EXPECT_EQ(folder.findChild<SecondaryButton*>("choose")->text(), "Choose…");
}

TEST_F(FieldsTest, HintShowsOnlyWhileTheTextFieldHasFocus)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* withHint = new FolderField("Destination", theme);
    withHint->setHint(QString("Subfolders are created as needed"));
    auto* withoutHint = new FolderField("Destination", theme);
    // A third widget to hold the focus, so that both folder fields can be checked while neither is
    // being edited.
    auto* other = new GlassField("Other", theme);
    layout->addWidget(withHint);
    layout->addWidget(withoutHint);
    layout->addWidget(other);
    window.show();
    QApplication::setActiveWindow(&window);
    // Focus only takes effect in the active window, so the hasFocus-style checks below would fail
    // if they ran before activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();

    EXPECT_FALSE(withHint->isHintShown());
    withHint->lineEdit()->setFocus();
    EXPECT_TRUE(withHint->isEditing());
    EXPECT_TRUE(withHint->isHintShown());
    // Moving straight from one folder field to the other checks both sides at once: the first
    // loses its hint, and the second is editing but has no hint to show.
    withoutHint->lineEdit()->setFocus();
    EXPECT_FALSE(withHint->isHintShown());
    EXPECT_TRUE(withoutHint->isEditing());
    EXPECT_FALSE(withoutHint->isHintShown());
    other->setFocus();
    EXPECT_FALSE(withoutHint->isEditing());
}

// Answers the next modal dialog once it is up, from inside its event loop.
void whenModal(std::function<void(QWidget*)> answer)
{
    // On the heap because whenModal returns before the dialog opens. It polls, since the caller is
    // about to block in the dialog and cannot signal that it is up.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the answer runs, because an answer may open another modal window whose
        // event loop would fire this timer again. The delete is deferred because the timer is
        // still emitting the signal that runs this lambda.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Gives each test a temporary folder tree with Inbox, where the field starts, and Archive/2024 as
// another folder to choose.
class FolderChooserTest : public FieldsTest {
protected:
    FolderChooserTest()
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(root.isValid());
        QDir(root.path()).mkpath("Inbox");
        QDir(root.path()).mkpath("Archive/2024");
        field.setPath(root.filePath("Inbox"));
    }

    QTemporaryDir root;
    FolderField field { "Destination", theme };
};

TEST_F(FolderChooserTest, ChoosingAFolderWritesItsPath)
{
    QSignalSpy edited(&field, &FolderField::pathEdited);
    QString openedAt;
    bool foldersOnly = false;
    QString acceptLabel;
    // Must be queued before the click, which does not return until the dialog has closed. The
    // captured locals therefore outlive the answer.
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        openedAt = dialog->directory().absolutePath();
        foldersOnly = dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        acceptLabel = dialog->labelText(QFileDialog::Accept);
        dialog->setDirectory(root.filePath("Archive"));
        dialog->selectFile(root.filePath("Archive/2024"));
        // accept is protected in QFileDialog but public in QDialog. The cast makes the call
        // compile, and virtual dispatch still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(field.chooseButton(), Qt::LeftButton);

    EXPECT_EQ(openedAt, root.filePath("Inbox"));
    EXPECT_TRUE(foldersOnly);
    EXPECT_EQ(acceptLabel, "Choose");
    EXPECT_EQ(field.path(), root.filePath("Archive/2024"));
    // Unlike setPath, a choice made in the dialog counts as an edit and is announced exactly once.
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).toString(), root.filePath("Archive/2024"));
}

TEST_F(FolderChooserTest, CancelLeavesTypedTextUnchanged)
{
    field.lineEdit()->clear();
    QTest::keyClicks(field.lineEdit(), "~/typed by hand");
    // Created after the typing, so it counts only what the cancelled dialog causes. The "~" must
    // also come back as typed, not expanded.
    QSignalSpy edited(&field, &FolderField::pathEdited);
    whenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    field.choose();
    EXPECT_EQ(field.path(), "~/typed by hand");
    EXPECT_EQ(edited.count(), 0);
}

TEST_F(FolderChooserTest, AFolderNameThatIsNotTextIsNeverHandedBack)
{
    // Built as bytes because a QString cannot carry the lone byte E9, which is not valid UTF-8.
    // For the same reason the folder is made with mkdir instead of QDir.
    const QByteArray raw = QFile::encodeName(root.path()) + "/caf\xe9";
    ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
    QSignalSpy edited(&field, &FolderField::pathEdited);
    QString message;
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // What a dialog hands back for that folder: its name as text, with
        // the byte that is not UTF-8 lost.
        dialog->selectFile(QFile::decodeName(raw));
        // Queued before the dialog is closed, because the warning appears while choose() is still
        // running. No event loop runs between here and done, so this timer first looks once the
        // file dialog is gone.
        whenModal([&](QWidget* box) {
            auto* warning = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(warning, nullptr);
            message = warning->text();
            warning->accept();
        });
        // done closes the dialog with the selection as it stands. accept would first check that
        // the folder exists, and the decoded name matches none on disk.
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    field.choose();
    EXPECT_EQ(message, "This folder's name can't be read as text. Rename the folder, then choose it again.");
    EXPECT_EQ(field.path(), root.filePath("Inbox"));
    EXPECT_EQ(edited.count(), 0);
}

// With no folder given, the chooser opens at home, not wherever the process
// happened to be started.
TEST(FolderPickerStart, OpensAtHomeOrAtTheGivenFolder)
{
    QTemporaryDir home;
    QTemporaryDir work;
    QTemporaryDir given;
    // HOME and the working directory belong to the whole process, so both are saved here and put
    // back at the end for the tests that follow.
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldWork = QDir::currentPath();
    qputenv("HOME", home.path().toLocal8Bit());
    // Home and the working directory are different folders, so a chooser that opened in the
    // working directory would fail the comparison.
    QDir::setCurrent(work.path());
    for (const QString& start : { QString(), given.path() }) {
        QString opened;
        // Fires from the dialog's event loop, as choose blocks until the dialog is rejected. That
        // also keeps the captured references valid.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            opened = dialog->directory().absolutePath();
            dialog->reject();
        });
        EXPECT_EQ(FolderPicker::choose(nullptr, start), std::nullopt);
        EXPECT_EQ(opened, start.isEmpty() ? home.path() : given.path());
    }
    QDir::setCurrent(oldWork);
    qputenv("HOME", oldHome);
}

TEST(FolderPickerCanonical, MapsASecondMountOfTheSameShareBack)
{
    const std::string base = "/media/tester";
    const auto mountOf = [&](const std::string& name, const std::string& source) {
        return VolumePaths::Mount { base + "/" + name, source, "cifs" };
    };
    struct Case {
        const char* what;
        // Source of the mount at Share-1; the one at Share is //server/share in each case.
        std::string secondSource;
        std::map<std::string, VolumePaths::RemountURL> urls;
        // File numbers by path. Two paths with the same number stand for the same item, as the
        // other identity value is fixed at 1.0.
        std::map<std::string, uint64_t> identities;
        bool mapped;
    };
    const VolumePaths::RemountURL share { "smb", "server", std::nullopt, "/share" };
    const VolumePaths::RemountURL alias { "smb", "server.local", std::nullopt, "/share" };
    const VolumePaths::RemountURL other { "smb", "server", std::nullopt, "/other" };
    // The chosen folder is Share-1/Docs. Equal URLs map it to Share/Docs with no identities given.
    // When the host names differ, the identities decide: 1 and 1 for the roots with 2 and 2 for
    // Docs map it, while 1 and 3 with 2 and 4 leave it alone.
    const Case cases[] = {
        { "same share", "//server/share", { { base + "/Share", share }, { base + "/Share-1", share } }, {}, true },
        { "another share", "//server/other", { { base + "/Share", share }, { base + "/Share-1", other } }, {}, false },
        { "same share, other host name, same files", "//server.local/share",
            { { base + "/Share", share }, { base + "/Share-1", alias } },
            { { base + "/Share", 1 }, { base + "/Share-1", 1 }, { base + "/Share/Docs", 2 },
                { base + "/Share-1/Docs", 2 } },
            true },
        { "same share, other host name, other files", "//server.local/share",
            { { base + "/Share", share }, { base + "/Share-1", alias } },
            { { base + "/Share", 1 }, { base + "/Share-1", 3 }, { base + "/Share/Docs", 2 },
                { base + "/Share-1/Docs", 4 } },
            false },
    };
    for (const Case& c : cases) {
        const std::vector<VolumePaths::Mount> mounts { mountOf("Share", "//server/share"),
            mountOf("Share-1", c.secondSource) };
        const auto remount = [&](const VolumePaths::Mount& m) -> std::optional<VolumePaths::RemountURL> {
            const auto found = c.urls.find(m.mountPoint);
            if (found == c.urls.end())
                return std::nullopt;
            return found->second;
        };
        const auto identity = [&](const std::string& path) -> std::optional<VolumePaths::ItemIdentity> {
            const auto found = c.identities.find(path);
            if (found == c.identities.end())
                return std::nullopt;
            return VolumePaths::ItemIdentity { found->second, 1.0 };
        };
        const QString chosen = QString::fromStdString(base + "/Share-1/Docs");
        // A path that does not map must come back unchanged, not empty.
        const QString expected = c.mapped ? QString::fromStdString(base + "/Share/Docs") : chosen;
        EXPECT_EQ(FolderPicker::canonicalPath(chosen, mounts, { base }, remount, identity), expected) << c.what;
    }
    // Without the share's first mount nothing maps.
    EXPECT_EQ(FolderPicker::canonicalPath("/media/tester/Share-1/Docs", { mountOf("Share-1", "//server/share") },
                  { base }, [&](const VolumePaths::Mount&) { return std::optional(share); }, {}),
        "/media/tester/Share-1/Docs");
}

} // namespace
} // namespace mirabo::test
