#pragma once

#include "components/Theme.h"
#include "screens/RuleEditorLogic.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;

namespace mirabo {

class GlassField;
class ThemeLabel;

// A row of exclusive checkable buttons, one per choice.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    SegmentedPicker(const QStringList& titles, MiraboTheme& theme, QWidget* parent = nullptr);
    int current() const;
    // Shows `index` and emits nothing.
    void setCurrent(int index);
    QAbstractButton* button(int index) const;

signals:
    void currentEdited(int index);

private:
    QButtonGroup* m_group;
};

// How far below its folder a rule applies: "Current folder" or
// "Subfolders" with a depth, "All levels" and a summary.
class ScopeEditor : public QWidget {
    Q_OBJECT

public:
    ScopeEditor(std::optional<int64_t> depth, MiraboTheme& theme, QWidget* parent = nullptr);

    const ScopeState& state() const { return m_state; }
    SegmentedPicker* modePicker() const { return m_mode; }
    GlassField* depthField() const { return m_depthField; }
    QCheckBox* allLevelsBox() const { return m_allLevels; }
    ThemeLabel* summaryLabel() const { return m_summary; }
    QWidget* subfoldersRow() const { return m_subfoldersRow; }
    QWidget* warningRow() const { return m_warningRow; }

signals:
    void depthEdited(std::optional<int64_t> depth);

private:
    void refresh();
    void announce();

    ScopeState m_state;
    SegmentedPicker* m_mode;
    QWidget* m_subfoldersRow;
    GlassField* m_depthField;
    QCheckBox* m_allLevels;
    ThemeLabel* m_summary;
    QWidget* m_warningRow;
};

} // namespace mirabo
