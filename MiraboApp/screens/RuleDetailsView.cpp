/*
 * Builds the widgets for the read-only summary of a rule. The constructor asks RuleDetails for the
 * rows and hands them to section, which sets a caption beside either one detailRow per entry or a
 * sentence saying there are none. Neither the rule nor the rows are kept, so a changed rule needs
 * a new view. Each widget is made with a parent inside the view and is deleted together with it.
 */
#include "screens/RuleDetailsView.h"

#include "components/ThemeLabel.h"
#include "model/DisplayText.h"
#include "screens/RuleDetailsModel.h"
#include "screens/RuleListParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mirabo {

namespace {

QWidget* detailRow(const RuleDetails::DetailRow& row, MiraboTheme& theme, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("detailRow"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* icon = new SymbolLabel(displayText(row.icon), 11, &MiraboTheme::accent, theme, widget);
    // The fixed width makes the badges of all rows start at the same x, however wide each symbol
    // is.
    icon->setFixedWidth(14);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    // Upper case by Unicode's default mapping, never the user's locale.
    auto* badge = new TintedBadge(displayText(row.badge).toUpper(), &MiraboTheme::accent,
        { themeFont(10, QFont::Bold), 7, 4, 6, 0.14, 0.25 }, theme, widget);
    badge->setObjectName(QStringLiteral("badge"));
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    auto* title
        = new ElidedLabel(theme, &MiraboTheme::primaryText, themeFont(12, QFont::Medium), Qt::ElideMiddle, widget);
    title->setObjectName(QStringLiteral("title"));
    makeSelectable(title);
    title->setFullText(displayText(row.title));
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    title->setMinimumWidth(0);
    layout->addWidget(title, 0);
    // Without a detail no label is made, so the row has no empty item with its own spacing.
    if (row.detail && !row.detail->empty()) {
        // Cutting on the left keeps the end of the text, which for a long path is the folder that
        // matters; the title is cut in the middle and keeps both ends.
        auto* detail = new ElidedLabel(theme, &MiraboTheme::secondaryText, themeFont(11), Qt::ElideLeft, widget);
        detail->setObjectName(QStringLiteral("detail"));
        makeSelectable(detail);
        detail->setFullText(displayText(*row.detail));
        detail->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        layout->addWidget(detail, 0);
    }
    // The stretch takes the spare width, so the parts stay together at the left.
    layout->addStretch(1);
    return widget;
}

QWidget* section(const QString& label, const std::vector<RuleDetails::DetailRow>& rows, const QString& emptyText,
    MiraboTheme& theme, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* caption = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(10, QFont::Bold), widget);
    caption->setObjectName(QStringLiteral("sectionLabel"));
    caption->setText(label);
    caption->setFixedWidth(22);
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The caption is aligned to the top, so this margin alone sets it against the first line of
    // the content: 6 down beside rows, 1 beside the empty text.
    caption->setContentsMargins(0, rows.empty() ? 1 : 6, 0, 0);
    layout->addWidget(caption, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    if (rows.empty()) {
        auto* empty = new ThemeLabel(theme, &MiraboTheme::secondaryText, themeFont(11), widget);
        empty->setObjectName(QStringLiteral("emptyText"));
        empty->setText(emptyText);
        empty->setMinimumHeight(24);
        empty->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        makeSelectable(empty);
        column->addWidget(empty);
    }
    // Adds nothing when rows is empty, so the column holds either the sentence or the rows.
    for (const auto& row : rows)
        column->addWidget(detailRow(row, theme, widget));
    // The column gets all the width the fixed caption leaves.
    layout->addLayout(column, 1);
    return widget;
}

} // namespace

RuleDetailsView::RuleDetailsView(const Rule& rule, MiraboTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ruleDetails"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* conditions = section(QStringLiteral("IF"), RuleDetails::conditionRows(rule),
        QStringLiteral("Matches every file in scope."), theme, this);
    // section returns a widget without a name; the names set here tell the two sections apart,
    // while the caption inside both is called sectionLabel.
    conditions->setObjectName(QStringLiteral("conditionsSection"));
    layout->addWidget(conditions);
    auto* actions = section(
        QStringLiteral("DO"), RuleDetails::actionRows(rule), QStringLiteral("No actions configured."), theme, this);
    actions->setObjectName(QStringLiteral("actionsSection"));
    layout->addWidget(actions);
}

} // namespace mirabo
