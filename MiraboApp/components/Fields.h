#pragma once

#include "components/Theme.h"

#include "platform/VolumePaths.h"

#include <QComboBox>
#include <QLineEdit>

#include <optional>

namespace mirabo {

class SecondaryButton;
class ThemeLabel;

// The application's single-line text field: no frame of its own, on a
// rounded surface. Its user signal is QLineEdit::textEdited, sent with
// every keystroke; setText() from the host sends nothing the host listens to,
// so showing a stored text never writes it back.
class GlassField : public QLineEdit {
    Q_OBJECT

public:
    GlassField(const QString& placeholder, MiraboTheme& theme, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();

    MiraboTheme& m_theme;
};

// The folder chooser: a modal folder dialog whose answer is mapped back to a
// share's usual mount point.
namespace FolderPicker {

// Said when the dialog hands back a path that is not there as a folder: Qt
// holds names as text, and a name whose bytes are not UTF-8 does not survive
// the trip, so handing it on would name a different folder or none.
QString unreadableNameMessage();

// Runs the dialog on `parent`, opening at `startingAt`, or at the home folder
// when it is empty.
// Returns the chosen folder, or nothing when the dialog was cancelled or its
// answer cannot be read back (after telling the user).
std::optional<QString> choose(QWidget* parent, const QString& startingAt);

// `path` on a second mount of a share ("<base>/Share-1/x") as the same place
// under the share's usual mount point; any other path unchanged.
QString canonicalPath(const QString& path, const std::vector<VolumePaths::Mount>& mounts,
    const std::vector<std::string>& bases, const VolumePaths::RemountLookup& remount = {},
    const VolumePaths::IdentityLookup& identity = {});

} // namespace FolderPicker

// A destination folder: a path field with a folder symbol, a "Choose…"
// button, and an optional hint under it while the field has focus.
class FolderField : public QWidget {
    Q_OBJECT

public:
    FolderField(const QString& placeholder, MiraboTheme& theme, QWidget* parent = nullptr);

    QString path() const;
    // Shows `path` and emits nothing.
    void setPath(const QString& path);
    void setHint(const std::optional<QString>& hint);
    bool isEditing() const { return m_editing; }
    bool isHintShown() const;

    QLineEdit* lineEdit() const { return m_edit; }
    SecondaryButton* chooseButton() const { return m_choose; }

    // Opens the folder chooser at the current path; a chosen folder replaces
    // the path and is announced, a cancelled one changes nothing.
    void choose();

signals:
    // The user typed or chose a path.
    void pathEdited(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateHint();

    QLineEdit* m_edit;
    SecondaryButton* m_choose;
    ThemeLabel* m_hint;
    std::optional<QString> m_hintText;
    bool m_editing = false;
};

// A drop-down of paths. The chosen entry is cut in its middle to the box's
// width, keeping where it starts and the folder's own name, rather than
// being clipped at the arrow; the whole entry is its tooltip.
class PathComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit PathComboBox(QWidget* parent = nullptr);

    // The chosen entry as it is drawn at the current width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace mirabo
