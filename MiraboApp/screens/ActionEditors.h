#pragma once

#include "components/BusyIndicator.h"
#include "components/Theme.h"
#include "model/Enums.h"
#include "screens/ActionEditorLogic.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace mirabo {

class GlassField;
class IconButton;
class InstalledApps;
class SecondaryButton;
class StringSelectMenu;
class ThemeLabel;
struct RuleEditorServices;

// The editors of an action's main parameters. Each shows the value it was
// given and announces only what the user changes, as raw bytes.

// A capsule that shows whether its token stands in the pattern.
class PatternTokenButton : public QAbstractButton {
    Q_OBJECT

public:
    PatternTokenButton(const QString& label, MiraboTheme& theme, QWidget* parent = nullptr);
    void setInserted(bool inserted);
    bool isInserted() const { return m_inserted; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiraboTheme& m_theme;
    bool m_inserted = false;
};

class RenamePatternEditor : public QWidget {
    Q_OBJECT

public:
    RenamePatternEditor(const std::string& pattern, bool cleanFileName, MiraboTheme& theme, QWidget* parent = nullptr);

    GlassField* field() const { return m_field; }
    const std::vector<PatternTokenButton*>& tokenButtons() const { return m_tokens; }
    ThemeLabel* preview() const { return m_preview; }
    void setCleanFileName(bool clean);
    void insert(const std::string& placeholder);

signals:
    void patternEdited(const std::string& pattern);

private:
    void refresh();

    std::string m_pattern;
    bool m_clean;
    GlassField* m_field;
    std::vector<PatternTokenButton*> m_tokens;
    ThemeLabel* m_preview;
};

class ArchiveNameEditor : public QWidget {
    Q_OBJECT

public:
    ArchiveNameEditor(const std::string& pattern, MiraboTheme& theme, QWidget* parent = nullptr);

    GlassField* field() const { return m_field; }
    const std::vector<SecondaryButton*>& tokenButtons() const { return m_tokens; }
    ThemeLabel* preview() const { return m_preview; }
    void insert(const std::string& token);

signals:
    void patternEdited(const std::string& pattern);

private:
    void refresh();

    std::string m_pattern;
    GlassField* m_field;
    std::vector<SecondaryButton*> m_tokens;
    ThemeLabel* m_preview;
};

// The Shortcut of a run-Shortcut action: a menu of the tool's list, or a
// name field while that list is empty.
class ShortcutPicker : public QWidget {
    Q_OBJECT

public:
    ShortcutPicker(const std::string& selection, const RuleEditorServices& services, MiraboTheme& theme,
        QWidget* parent = nullptr);

    const std::string& selection() const { return m_selection; }
    const std::vector<std::string>& shortcuts() const { return m_shortcuts; }
    bool isLoading() const { return m_loading; }
    StringSelectMenu* menu() const { return m_menu; }
    GlassField* nameField() const { return m_field; }
    IconButton* refreshButton() const { return m_refresh; }

    // Lists the Shortcuts on a worker thread; only the newest load's result
    // is applied.
    void loadShortcuts();

signals:
    void selectionEdited(const std::string& selection);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyList(std::vector<std::string> shortcuts);
    void rebuild();

    const RuleEditorServices& m_services;
    MiraboTheme& m_theme;
    std::string m_selection;
    std::vector<std::string> m_shortcuts;
    bool m_loading = false;
    int m_generation = 0;
    QHBoxLayout* m_layout;
    StringSelectMenu* m_menu = nullptr;
    GlassField* m_field;
    IconButton* m_refresh;
};

// The playlist (Music, TV) or album (Photos) of an import, from the
// library folders; the empty choice is "None".
class CollectionPicker : public QWidget {
    Q_OBJECT

public:
    CollectionPicker(LibraryType library, const std::string& selection, const RuleEditorServices& services,
        MiraboTheme& theme, QWidget* parent = nullptr);

    LibraryType library() const { return m_library; }
    const std::vector<std::string>& items() const { return m_items; }
    bool isLoading() const { return m_loading; }
    StringSelectMenu* menu() const { return m_menu; }
    BusyIndicator* spinner() const { return m_spinner; }

    void load();

signals:
    void selectionEdited(const std::string& selection);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildMenu();

    const RuleEditorServices& m_services;
    MiraboTheme& m_theme;
    LibraryType m_library;
    std::string m_selection;
    std::vector<std::string> m_items { std::string() };
    bool m_loading = true;
    int m_generation = 0;
    QHBoxLayout* m_layout;
    StringSelectMenu* m_menu = nullptr;
    BusyIndicator* m_spinner;
};

// An application as a name (conditions) or as the path of its entry
// (open-application actions): its icon, a field and "Choose…".
class ApplicationField : public QWidget {
    Q_OBJECT

public:
    enum class Stores { name, path };

    ApplicationField(Stores stores, const std::string& value, std::shared_ptr<const InstalledApps> apps,
        MiraboTheme& theme, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    SecondaryButton* chooseButton() const { return m_choose; }
    QLabel* iconLabel() const { return m_icon; }
    // The file whose icon is shown, or none for the dashed symbol.
    std::optional<QString> iconSource() const;

    // Opens the file dialog on .desktop entries; a chosen entry writes its
    // name or path and is announced, Cancel changes nothing.
    void choose();

signals:
    void valueEdited(const std::string& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshIcon();

    Stores m_stores;
    std::shared_ptr<const InstalledApps> m_apps;
    MiraboTheme& m_theme;
    QLabel* m_icon;
    QLineEdit* m_edit;
    SecondaryButton* m_choose;
    QWidget* m_box;
};

} // namespace mirabo
