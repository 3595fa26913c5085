/*
 * Lets the user choose how deep a rule applies: a two-way picker and, for subfolders, a depth
 * field, an "All levels" box, a summary and a warning. ScopeState holds the answer and the widgets
 * display it. An edit changes the state first; announce() then redraws the widgets from it and
 * emits the resulting depth. Edits are taken from signals that Qt sends for user input and not for
 * programmatic changes, so a redraw cannot set off another edit.
 */
#include "screens/ScopeEditor.h"

#include "components/Fields.h"
#include "components/SystemIcons.h"
#include "components/ThemeLabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// The colour is passed as a function of the theme, not as a fixed value. The parent owns the
// returned label.
ThemeLabel* secondaryLabel(const QString& text, int size, MiraboTheme& theme, QWidget* parent)
{
    auto* label = new ThemeLabel(theme, [](const MiraboTheme& t) { return t.secondaryText(); }, themeFont(size), parent);
    label->setText(text);
    return label;
}

} // namespace

SegmentedPicker::SegmentedPicker(const QStringList& titles, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("segmentedPicker"));
    m_group->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setCheckable(true);
        // Inside a dialog a push button is auto-default, so Enter could press a segment; this
        // turns that off.
        button->setAutoDefault(false);
        button->setAccessibleName(titles[i]);
        button->setFont(themeFont(12));
        button->setCursor(Qt::PointingHandCursor);
        // The button's id is its position in titles, which makes checkedId() and idClicked speak
        // in choice indexes.
        m_group->addButton(button, i);
        layout->addWidget(button);
    }
    // Surface, border and text keep their alpha through HexArgb, while the accent is written
    // without one. The theme's signal reports later changes only, so the style is also applied
    // once by hand.
    const auto restyle = [this, &theme] {
        const QString accent = theme.accent().name();
        setStyleSheet(QStringLiteral("QPushButton { padding: 5px 12px; border: 1px solid %1; background: %2; color: %3; }"
                                     "QPushButton:checked { background: %4; color: white; border-color: %4; }")
                          .arg(theme.surfaceBorder().name(QColor::HexArgb), theme.surface().name(QColor::HexArgb),
                              theme.primaryText().name(QColor::HexArgb), accent));
    };
    restyle();
    connect(&theme, &MiraboTheme::changed, this, restyle);
    // idClicked fires on user clicks, not on setChecked(), which keeps setCurrent() silent.
    // Clicking the segment already chosen still emits, so listeners must accept an unchanged
    // index.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedPicker::currentEdited);
}

int SegmentedPicker::current() const
{
    // Gives -1 while no segment is checked, as before the first setCurrent().
    return m_group->checkedId();
}

void SegmentedPicker::setCurrent(int index)
{
    // An index without a button yields null here and leaves the selection as it was. Checking one
    // button unchecks the other through the exclusive group.
    if (auto* button = m_group->button(index))
        button->setChecked(true);
}

QAbstractButton* SegmentedPicker::button(int index) const
{
    return m_group->button(index);
}

// The subfolders row is created before the field, box and summary because it is their parent. The
// order of the two titles matters: their indexes are the mode numbers ScopeState works with, 0 for
// the folder itself and 1 for subfolders.
ScopeEditor::ScopeEditor(std::optional<int64_t> depth, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_state(depth)
    , m_mode(new SegmentedPicker({ QStringLiteral("Current folder"), QStringLiteral("Subfolders") }, theme, this))
    , m_subfoldersRow(new QWidget(this))
    , m_depthField(new GlassField(QStringLiteral("1"), theme, m_subfoldersRow))
    , m_allLevels(new QCheckBox(QStringLiteral("All levels"), m_subfoldersRow))
    , m_summary(secondaryLabel({}, 11, theme, m_subfoldersRow))
    , m_warningRow(new QWidget(this))
{
    setObjectName(QStringLiteral("scopeEditor"));
    m_mode->setObjectName(QStringLiteral("scopeModePicker"));
    m_mode->setAccessibleName(QStringLiteral("Scope"));
    m_mode->setFixedWidth(260);
    m_depthField->setObjectName(QStringLiteral("scopeDepthField"));
    m_depthField->setAccessibleName(QStringLiteral("Depth"));
    m_depthField->setFixedWidth(72);
    m_allLevels->setObjectName(QStringLiteral("scopeAllLevels"));
    m_allLevels->setFont(themeFont(12));
    m_summary->setObjectName(QStringLiteral("scopeSummary"));
    m_subfoldersRow->setObjectName(QStringLiteral("scopeSubfoldersRow"));
    m_warningRow->setObjectName(QStringLiteral("scopeWarning"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(16);
    modeRow->addWidget(secondaryLabel(QStringLiteral("Scope"), 12, theme, this));
    modeRow->addStretch();
    modeRow->addWidget(m_mode);
    layout->addLayout(modeRow);

    auto* depthRow = new QHBoxLayout(m_subfoldersRow);
    depthRow->setContentsMargins(0, 0, 0, 0);
    depthRow->setSpacing(10);
    depthRow->addWidget(secondaryLabel(QStringLiteral("Depth"), 12, theme, m_subfoldersRow));
    depthRow->addWidget(m_depthField);
    depthRow->addWidget(m_allLevels);
    depthRow->addWidget(m_summary);
    depthRow->addStretch();
    layout->addWidget(m_subfoldersRow);

    auto* warning = new QHBoxLayout(m_warningRow);
    warning->setContentsMargins(52, 0, 0, 0);
    warning->setSpacing(6);
    auto* symbol = new QLabel(m_warningRow);
    symbol->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 12,
        theme.standard(StandardColor::orange), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignTop);
    auto* text = secondaryLabel(
        QStringLiteral("All levels can slow execution in folders with many files. Use with caution."), 11, theme,
        m_warningRow);
    text->setWordWrap(true);
    warning->addWidget(symbol, 0, Qt::AlignTop);
    warning->addWidget(text, 1);
    layout->addWidget(m_warningRow);

    // Clicking "Subfolders" arrives as mode 1: the state takes it, refresh() reveals the depth
    // row, and depthEdited carries the new depth.
    connect(m_mode, &SegmentedPicker::currentEdited, this, [this](int mode) {
        m_state.setMode(mode);
        announce();
    });
    // clicked, unlike toggled, stays quiet when refresh() calls setChecked().
    connect(m_allLevels, &QCheckBox::clicked, this, [this](bool on) {
        m_state.setAllLevels(on);
        announce();
    });
    connect(m_depthField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_state.setDepthText(text);
        announce();
    });
    // Shows the initial depth without announce(), so construction emits no depthEdited.
    refresh();
}

void ScopeEditor::announce()
{
    // Redraws before emitting, so a listener that looks at the widgets finds them in step with the
    // depth it receives.
    refresh();
    emit depthEdited(m_state.depth());
}

void ScopeEditor::refresh()
{
    m_mode->setCurrent(m_state.mode());
    m_subfoldersRow->setVisible(m_state.mode() == 1);
    m_warningRow->setVisible(m_state.allLevels());
    m_allLevels->setChecked(m_state.allLevels());
    m_depthField->setEnabled(!m_state.allLevels());
    // setText() moves the cursor to the end, which would disturb someone typing in the middle. The
    // field is rewritten only when the state's text differs from what it shows.
    if (m_depthField->text() != m_state.depthText())
        m_depthField->setText(m_state.depthText());
    m_summary->setText(m_state.summary());
}

} // namespace mirabo
