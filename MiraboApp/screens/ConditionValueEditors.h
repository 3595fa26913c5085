#pragma once

#include "components/Theme.h"
#include "screens/RuleEditorLogic.h"

#include <QWidget>

#include <memory>
#include <string>

class QDateEdit;

namespace mirabo {

class GlassField;
class StringSelectMenu;
class ThemeLabel;

// The editors of a condition's value. Each shows the stored text in a form
// that suits it and announces a new text only when the user changes
// something, so a stored value, even one that is not UTF-8, stays byte for
// byte what it was until it is edited.
class ConditionValueEditor : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

signals:
    void valueEdited(const std::string& value);
};

// A glass field bound to the value as typed (text and application names).
class TextValueEditor : public ConditionValueEditor {
    Q_OBJECT

public:
    TextValueEditor(const std::string& value, const QString& placeholder, MiraboTheme& theme, QWidget* parent = nullptr);
    GlassField* field() const { return m_field; }

private:
    GlassField* m_field;
};

class RegexValueEditor : public ConditionValueEditor {
    Q_OBJECT

public:
    RegexValueEditor(const std::string& value, MiraboTheme& theme, QWidget* parent = nullptr);
    GlassField* field() const { return m_field; }
    ThemeLabel* message() const { return m_message; }

private:
    void refresh(const std::string& value);
    GlassField* m_field;
    ThemeLabel* m_message;
};

// A date picker; the host replaces a value it cannot read by today's date
// before making it.
class AbsoluteDateValueEditor : public ConditionValueEditor {
    Q_OBJECT

public:
    AbsoluteDateValueEditor(const std::string& value, QWidget* parent = nullptr);
    QDateEdit* picker() const { return m_picker; }

private:
    QDateEdit* m_picker;
};

// A number field and a unit menu, for relative dates and sizes.
class PartsValueEditor : public ConditionValueEditor {
    Q_OBJECT

public:
    PartsValueEditor(ValuePartsKind kind, const std::string& value, MiraboTheme& theme, QWidget* parent = nullptr);
    GlassField* numberField() const { return m_number; }
    StringSelectMenu* unitMenu() const { return m_unit; }

private:
    void show(const std::string& value);
    ValuePartsKind m_kind;
    std::string m_value;
    GlassField* m_number;
    StringSelectMenu* m_unit;
};

class KindValuePicker : public ConditionValueEditor {
    Q_OBJECT

public:
    KindValuePicker(const std::string& value, MiraboTheme& theme, QWidget* parent = nullptr);
    StringSelectMenu* menu() const { return m_menu; }

private:
    StringSelectMenu* m_menu;
};

class ColorLabelPicker;

class ColorValueEditor : public ConditionValueEditor {
    Q_OBJECT

public:
    ColorValueEditor(const std::string& value, MiraboTheme& theme, QWidget* parent = nullptr);
    ColorLabelPicker* picker() const { return m_picker; }

private:
    ColorLabelPicker* m_picker;
};

class ApplicationField;
class InstalledApps;

// An application's name, typed or chosen, with its icon.
class AppNameValueEditor : public ConditionValueEditor {
    Q_OBJECT

public:
    AppNameValueEditor(const std::string& value, std::shared_ptr<const InstalledApps> apps, MiraboTheme& theme,
        QWidget* parent = nullptr);
    ApplicationField* field() const { return m_field; }

private:
    ApplicationField* m_field;
};

// The editor for a value kind; `apps` names the applications of the
// application picker.
ConditionValueEditor* makeConditionValueEditor(ConditionValueKind kind, const std::string& value,
    std::shared_ptr<const InstalledApps> apps, MiraboTheme& theme, QWidget* parent);

} // namespace mirabo
