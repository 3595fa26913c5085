/*
 * Builds the widgets that show and edit a condition's stored value, and picks among them by value
 * kind. makeConditionValueEditor is the way in: ConditionRow calls it on each rebuild and listens
 * to valueEdited on the result. Each constructor fills its control from the stored text first and
 * connects the control's signal last, so filling it announces nothing. After that, text flows one
 * way, from control to host; a change of kind or operator brings a new editor.
 */
#include "screens/ConditionValueEditors.h"

#include "screens/ActionEditors.h"

#include "components/ColorPickers.h"
#include "components/Fields.h"
#include "components/ThemeLabel.h"
#include "screens/EditorMenus.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mirabo {

namespace {

// The length is passed, so a zero byte inside the text does not cut it short. Bytes that are not
// UTF-8 become replacement characters and cannot be turned back: a lone 0xFF shows as U+FFFD,
// which would be written as the three bytes EF BF BD. The result is therefore for display only.
QString shown(const std::string& value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

TextValueEditor::TextValueEditor(
    const std::string& value, const QString& placeholder, MiraboTheme& theme, QWidget* parent)
    : ConditionValueEditor(parent)
    , m_field(new GlassField(placeholder, theme, this))
{
    setObjectName(QStringLiteral("textValueEditor"));
    m_field->setObjectName(QStringLiteral("conditionValueField"));
    m_field->setAccessibleName(placeholder);
    m_field->setText(shown(value));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    // textEdited fires for the user's typing but not for setText, so showing a value does not
    // rewrite it.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { emit valueEdited(text.toStdString()); });
    // ConditionRow puts the whole editor into its tab order; the proxy hands that focus on to the
    // field.
    setFocusProxy(m_field);
}

RegexValueEditor::RegexValueEditor(const std::string& value, MiraboTheme& theme, QWidget* parent)
    : ConditionValueEditor(parent)
    , m_field(new GlassField(QStringLiteral("Regex pattern"), theme, this))
    , m_message(new ThemeLabel(theme, [](const MiraboTheme& t) { return t.danger(); }, themeFont(10), this))
{
    setObjectName(QStringLiteral("regexValueEditor"));
    m_field->setObjectName(QStringLiteral("conditionValueField"));
    m_field->setAccessibleName(QStringLiteral("Regex pattern"));
    m_message->setObjectName(QStringLiteral("regexMessage"));
    m_field->setText(shown(value));
    // The message line goes under the field; the field keeps its height.
    m_field->setMinimumHeight(m_field->sizeHint().height());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_field);
    layout->addWidget(m_message);
    // Runs on the stored bytes rather than the field's text, so a stored pattern that has a
    // message shows it at once.
    refresh(value);
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        const auto value = text.toStdString();
        refresh(value);
        emit valueEdited(value);
    });
    setFocusProxy(m_field);
}

// A hidden label takes no room in the layout, so the editor is one field high without a message
// and grows when one appears.
void RegexValueEditor::refresh(const std::string& value)
{
    const auto message = regexMessage(value);
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
}

AbsoluteDateValueEditor::AbsoluteDateValueEditor(const std::string& value, QWidget* parent)
    : ConditionValueEditor(parent)
    , m_picker(new QDateEdit(this))
{
    setObjectName(QStringLiteral("absoluteDateValueEditor"));
    m_picker->setObjectName(QStringLiteral("conditionDatePicker"));
    m_picker->setAccessibleName(QStringLiteral("Date"));
    m_picker->setCalendarPopup(true);
    m_picker->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    m_picker->setFixedWidth(180);
    // The range is set before the date, since QDateEdit holds a date to the limits in force when
    // it is set.
    m_picker->setDateRange(DateValueFormatter::earliest(), DateValueFormatter::latest());
    // Text that gives no date shows the current day without announcing it. ConditionRow writes its
    // own today into the condition beforehand, so the two start from the same text.
    m_picker->setDate(DateValueFormatter::date(value).value_or(QDate::currentDate()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_picker);
    layout->addStretch();
    connect(m_picker, &QDateEdit::userDateChanged, this, [this](const QDate& date) {
        emit valueEdited(DateValueFormatter::format(date));
    });
    setFocusProxy(m_picker);
}

// m_value is the full text that fills both controls and to which each change is applied. It keeps
// the stored text as it came until the first change.
PartsValueEditor::PartsValueEditor(ValuePartsKind kind, const std::string& value, MiraboTheme& theme, QWidget* parent)
    : ConditionValueEditor(parent)
    , m_kind(kind)
    , m_value(value)
    , m_number(new GlassField(kind == ValuePartsKind::size ? QStringLiteral("0") : QStringLiteral("7"), theme, this))
    , m_unit(new StringSelectMenu(kind == ValuePartsKind::size ? sizeUnits() : relativeDateUnits(),
          StringSelectMenu::verbatim, theme, this))
{
    setObjectName(kind == ValuePartsKind::size ? QStringLiteral("sizeValueEditor")
                                               : QStringLiteral("relativeDateValueEditor"));
    m_number->setObjectName(QStringLiteral("conditionNumberField"));
    m_number->setAccessibleName(QStringLiteral("Number"));
    m_number->setFixedWidth(kind == ValuePartsKind::size ? 90 : 72);
    m_unit->setObjectName(QStringLiteral("conditionUnitMenu"));
    m_unit->setAccessibleDescription(QStringLiteral("Unit"));
    m_unit->setFixedWidth(kind == ValuePartsKind::size ? 110 : 120);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_number);
    layout->addWidget(m_unit);
    layout->addStretch();
    show(value);
    connect(m_number, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The typing goes through withNumber and valueParts before it is shown again, so the field
        // can differ from the keys pressed. setText does not emit textEdited, so this does not
        // call itself.
        m_value = withNumber(m_kind, m_value, text);
        // The field shows what was kept of the typing, and the fallback
        // number once emptied.
        m_number->setText(QString::fromStdString(valueParts(m_kind, m_value).number));
        emit valueEdited(m_value);
    });
    connect(m_unit, &StringSelectMenu::selectionChosen, this, [this](const std::string& unit) {
        m_value = withUnit(m_kind, m_value, unit);
        show(m_value);
        emit valueEdited(m_value);
    });
    setFocusProxy(m_number);
}

void PartsValueEditor::show(const std::string& value)
{
    const auto parts = valueParts(m_kind, value);
    m_number->setText(QString::fromStdString(parts.number));
    m_unit->setSelection(parts.unit);
}

KindValuePicker::KindValuePicker(const std::string& value, MiraboTheme& theme, QWidget* parent)
    : ConditionValueEditor(parent)
{
    setObjectName(QStringLiteral("kindValuePicker"));
    std::vector<std::string> options;
    for (const auto& entry : FileKindCatalog::all)
        options.emplace_back(entry.value);
    // Created here rather than in the initializer list because it needs the options built above.
    // Those are the catalog's values; fileKindLabel gives the text to show for them.
    m_menu = new StringSelectMenu(options, fileKindLabel, theme, this);
    m_menu->setObjectName(QStringLiteral("fileKindMenu"));
    m_menu->setFixedWidth(180);
    m_menu->setSelection(fileKindReading(value));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_menu);
    layout->addStretch();
    connect(m_menu, &StringSelectMenu::selectionChosen, this, &ConditionValueEditor::valueEdited);
    setFocusProxy(m_menu);
}

ColorValueEditor::ColorValueEditor(const std::string& value, MiraboTheme& theme, QWidget* parent)
    : ConditionValueEditor(parent)
    , m_picker(new ColorLabelPicker(false, theme, this))
{
    setObjectName(QStringLiteral("colorValueEditor"));
    m_picker->setSelection(shown(value));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_picker);
    layout->addStretch();
    connect(m_picker, &ColorLabelPicker::selectionEdited, this,
        [this](const QString& selection) { emit valueEdited(selection.toStdString()); });
}

// The field gets the stored text as it is, without shown(). apps may be null, which is
// ConditionRow's default.
AppNameValueEditor::AppNameValueEditor(
    const std::string& value, std::shared_ptr<const InstalledApps> apps, MiraboTheme& theme, QWidget* parent)
    : ConditionValueEditor(parent)
    , m_field(new ApplicationField(ApplicationField::Stores::name, value, std::move(apps), theme, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    connect(m_field, &ApplicationField::valueEdited, this, &ConditionValueEditor::valueEdited);
}

// A non-null parent owns the returned editor. The switch has no default, so a compiler can warn
// when a new kind lacks a case. Text leaves the switch and shares the last return with any value
// outside the enumeration.
ConditionValueEditor* makeConditionValueEditor(ConditionValueKind kind, const std::string& value,
    std::shared_ptr<const InstalledApps> apps, MiraboTheme& theme, QWidget* parent)
{
    switch (kind) {
    case ConditionValueKind::regex:
        return new RegexValueEditor(value, theme, parent);
    case ConditionValueKind::size:
        return new PartsValueEditor(ValuePartsKind::size, value, theme, parent);
    case ConditionValueKind::relativeDate:
        return new PartsValueEditor(ValuePartsKind::relativeDate, value, theme, parent);
    case ConditionValueKind::absoluteDate:
        return new AbsoluteDateValueEditor(value, parent);
    case ConditionValueKind::fileKind:
        return new KindValuePicker(value, theme, parent);
    case ConditionValueKind::colorLabel:
        return new ColorValueEditor(value, theme, parent);
    case ConditionValueKind::appPicker:
        return new AppNameValueEditor(value, std::move(apps), theme, parent);
    case ConditionValueKind::text:
        break;
    }
    return new TextValueEditor(value, QStringLiteral("Value"), theme, parent);
}

} // namespace mirabo
