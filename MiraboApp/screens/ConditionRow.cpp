#include "screens/ConditionRow.h"

#include "components/Buttons.h"
#include "components/ThemeLabel.h"
#include "model/RuleSchema.h"
#include "screens/ConditionValueEditors.h"
#include "screens/EditorMenus.h"
#include "screens/RuleEditorLogic.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace mirabo {

namespace {

constexpr int refusalInset = 6;

} // namespace

ConditionRow::ConditionRow(
    const Condition& condition, MiraboTheme& theme, Today today, std::shared_ptr<const InstalledApps> apps, QWidget* parent)
    : QWidget(parent)
    , m_condition(condition)
    , m_theme(theme)
    , m_today(std::move(today))
    , m_apps(std::move(apps))
    , m_line(new QHBoxLayout)
    , m_kindMenu(new ConditionKindMenu(theme, this))
    , m_delete(new IconButton(QStringLiteral("minus"), theme, ButtonRole::destructive, this))
    , m_help(new ThemeLabel(theme, [](const MiraboTheme& t) { return t.secondaryText(); }, themeFont(10), this))
{
    setObjectName(QStringLiteral("conditionRow"));
    m_kindMenu->setMinimumWidth(140);
    m_kindMenu->setAccessibleDescription(QStringLiteral("Condition kind"));
    m_delete->setObjectName(QStringLiteral("deleteConditionButton"));
    m_delete->setAccessibleName(QStringLiteral("Delete condition"));
    m_delete->setFixedWidth(28);
    m_help->setObjectName(QStringLiteral("conditionHelp"));
    m_help->setWordWrap(true);
    m_help->setContentsMargins(2, 0, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_line->setSpacing(12);
    // The line is at least a control high. A minimum set on the editor
    // itself would override what its own layout needs, and an editor that
    // grows (the regex message under its field) would be squeezed back.
    m_line->addStrut(32);
    layout->addLayout(m_line);
    layout->addWidget(m_help);
    m_line->addWidget(m_kindMenu);

    connect(m_kindMenu, &ConditionKindMenu::kindChosen, this, &ConditionRow::chooseKind);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { emit deleteRequested(m_condition.id); });
    rebuild();
}

void ConditionRow::setRefusal(const std::optional<QString>& message)
{
    if (message == m_refusal)
        return;
    m_refusal = message;
    setAccessibleDescription(message.value_or(QString()));
    // Room for the mark around the controls while it shows.
    const int inset = message ? refusalInset : 0;
    layout()->setContentsMargins(inset, inset, inset, inset);
    update();
}

void ConditionRow::paintEvent(QPaintEvent*)
{
    if (!m_refusal)
        return;
    QPainter painter(this);
    paintRefusal(painter, QRectF(rect()), 10, m_theme);
}

void ConditionRow::chooseKind(ConditionKind kind)
{
    changeConditionKind(m_condition, kind, m_today());
    rebuild();
    emit conditionEdited(m_condition);
}

void ConditionRow::chooseOperator(Operator op)
{
    changeConditionOperator(m_condition, op, m_today());
    rebuild();
    emit conditionEdited(m_condition);
}

void ConditionRow::rebuild()
{
    // The operator list and the editor depend on kind and operator, so both
    // are made anew; the editor shows the value the change wrote.
    if (m_operatorMenu)
        m_operatorMenu->deleteLater();
    if (m_valueEditor)
        m_valueEditor->deleteLater();
    m_line->removeWidget(m_delete);
    if (m_operatorMenu)
        m_line->removeWidget(m_operatorMenu);
    if (m_valueEditor)
        m_line->removeWidget(m_valueEditor);

    m_kindMenu->setSelection(m_condition.kind);
    // A wide value editor must not squeeze the kind out of sight.
    m_kindMenu->setMinimumWidth(std::max(140, m_kindMenu->sizeHint().width()));
    m_operatorMenu = new ConditionOperatorMenu(validOperators(m_condition.kind), m_theme, this);
    m_operatorMenu->setMinimumWidth(140);
    m_operatorMenu->setAccessibleDescription(QStringLiteral("Operator"));
    m_operatorMenu->setSelection(m_condition.op);
    connect(m_operatorMenu, &ConditionOperatorMenu::operatorChosen, this, &ConditionRow::chooseOperator);

    const auto valueKind = RuleSchema::valueKind(m_condition.kind, m_condition.op);
    // A date picker cannot show an unreadable value: it writes today instead
    // as soon as it appears; the host reads the row's condition afterwards.
    if (valueKind == ConditionValueKind::absoluteDate && !DateValueFormatter::date(m_condition.value))
        m_condition.value = m_today();
    m_valueEditor = makeConditionValueEditor(valueKind, m_condition.value, m_apps, m_theme, this);
    m_valueEditor->setMinimumWidth(200);
    connect(m_valueEditor, &ConditionValueEditor::valueEdited, this, &ConditionRow::valueEdited);

    m_line->addWidget(m_operatorMenu);
    m_line->addWidget(m_valueEditor, 1);
    m_line->addWidget(m_delete);
    setTabOrder(m_kindMenu, m_operatorMenu);
    setTabOrder(m_operatorMenu, m_valueEditor);
    setTabOrder(m_valueEditor, m_delete);
    refreshHelp();
}

void ConditionRow::valueEdited(const std::string& value)
{
    m_condition.value = value;
    refreshHelp();
    emit conditionEdited(m_condition);
}

void ConditionRow::refreshHelp()
{
    const auto help = conditionHelpText(m_condition);
    m_help->setText(help.value_or(QString()));
    m_help->setVisible(help.has_value());
}

} // namespace mirabo
