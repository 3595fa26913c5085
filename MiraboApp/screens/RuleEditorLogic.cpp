/*
 * Holds the parts of editing a rule that need no widgets. Free functions read and rewrite
 * condition values, actions and tags. RuleEditorState owns a working copy of the rule: its setters
 * and its add, replace and delete methods change that copy and emit changed, and save returns a
 * copy once validation finds nothing. ScopeState tracks the folder depth, where 0 means no
 * subfolders and no value means all levels, and remembers the last explicit depth so that
 * switching back can restore it. Defaults that need the current day take it as a parameter.
 */
#include "screens/RuleEditorLogic.h"

#include "conditions/ConditionEvaluator.h"
#include "model/Identifiers.h"
#include "model/Regex.h"
#include "model/RuleValidator.h"
#include "model/Time.h"

#include <QDateTime>

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

namespace mirabo {

// Qt reads a single ampersand in a menu text as the mark of a shortcut key and hides it, so "R&D"
// has to be passed as "R&&D".
QString menuItemText(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

// Wider than the digits 0 to 9: characters such as "½" or digits of other scripts count too. Code
// that parses the result must allow for that.
bool isUnicodeNumeric(char32_t character)
{
    return u_getIntPropertyValue(static_cast<UChar32>(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

namespace {

// The numeric characters of `text` in order, with "." kept when asked.
QString numericCharacters(const QString& text, bool keepDots)
{
    QString kept;
    // Works on whole code points, because a numeric character outside the basic plane takes two
    // QChars and would be lost if they were tested one by one.
    for (const auto code : text.toUcs4()) {
        const auto c = static_cast<char32_t>(code);
        if (isUnicodeNumeric(c) || (keepDots && c == U'.'))
            kept.append(QString::fromUcs4(&c, 1));
    }
    return kept;
}

bool isSpaceOrTab(QChar c)
{
    // The category takes in the no-break space but not line breaks, so text that holds only a line
    // break is not blank for isBlank.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text.at(start)))
        ++start;
    while (end > start && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool isBlank(const std::string& value)
{
    return trimmedSpacesAndTabs(QString::fromStdString(value)).isEmpty();
}

bool isDateKind(ConditionKind kind)
{
    return kind == ConditionKind::createdAt || kind == ConditionKind::dateModified || kind == ConditionKind::dateAdded;
}

struct PartsRules {
    bool keepDots;
    const char* fallbackNumber;
    const char* fallbackUnit;
    // Refers to a static list that lives until the program ends, so the struct can be returned by
    // value without leaving this dangling.
    const std::vector<std::string>& units;
};

PartsRules partsRules(ValuePartsKind kind)
{
    // Sizes may have a fraction, so their dots are kept; counts of hours or days are whole
    // numbers.
    if (kind == ValuePartsKind::size)
        return { true, "0", "MB", sizeUnits() };
    return { false, "7", "days", relativeDateUnits() };
}

} // namespace

namespace DateValueFormatter {

std::optional<QDate> date(const std::string& value)
{
    // Read in UTC and taken back in UTC: the day is the one written, while
    // what counts as a readable date stays the evaluator's own test.
    EvaluationContext utc;
    utc.timeZoneId = "UTC";
    const auto start = ConditionEvaluator::parseDate(value, utc);
    if (!start)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(start->seconds(), Qt::UTC).date();
}

QDate earliest()
{
    return QDate(1600, 1, 1);
}

QDate latest()
{
    // The last day whose year fits the four digits that format writes.
    return QDate(9999, 12, 31);
}

std::string format(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string today()
{
    return format(QDate::currentDate());
}

} // namespace DateValueFormatter

std::optional<QString> regexMessage(const std::string& value)
{
    // An empty pattern gives no message, so a field not filled in yet is not marked as wrong.
    if (value.empty() || Regex::isValid(value))
        return std::nullopt;
    return QStringLiteral("Invalid regular expression");
}

const std::vector<std::string>& relativeDateUnits()
{
    static const std::vector<std::string> units { "hours", "days", "weeks", "months", "years" };
    return units;
}

const std::vector<std::string>& sizeUnits()
{
    static const std::vector<std::string> units { "bytes", "KB", "MB", "GB" };
    return units;
}

// Splits at the first space and repairs each half on its own, so the result always has a number
// and a listed unit. For relative dates "x weeks" gives 7 and weeks, and "5 foo" gives 5 and days;
// for sizes "2.5" alone gives 2.5 and MB.
ValueParts valueParts(ValuePartsKind kind, const std::string& value)
{
    const auto rules = partsRules(kind);
    const auto space = value.find(' ');
    const std::string first = value.substr(0, space);
    ValueParts parts;
    parts.number = numericCharacters(QString::fromStdString(first), rules.keepDots).toStdString();
    if (parts.number.empty())
        parts.number = rules.fallbackNumber;
    parts.unit = space == std::string::npos ? std::string(rules.fallbackUnit) : value.substr(space + 1);
    if (std::find(rules.units.begin(), rules.units.end(), parts.unit) == rules.units.end())
        parts.unit = rules.fallbackUnit;
    return parts;
}

// The typed number gets no fallback: clearing the field on "7 days" stores " days", which
// valueParts reads as 7 and days again. The unit does go through valueParts, so an unknown one is
// replaced here.
std::string withNumber(ValuePartsKind kind, const std::string& value, const QString& typed)
{
    const auto number = numericCharacters(typed, partsRules(kind).keepDots).toStdString();
    return number + " " + valueParts(kind, value).unit;
}

// The unit is written as given, without a check against the list, so callers should pass one from
// relativeDateUnits or sizeUnits.
std::string withUnit(ValuePartsKind kind, const std::string& value, const std::string& unit)
{
    return valueParts(kind, value).number + " " + unit;
}

std::string fileKindReading(const std::string& value)
{
    for (const auto& entry : FileKindCatalog::all) {
        if (entry.value == value)
            return value;
    }
    // An unknown value reads as "image" here, while fileKindLabel shows the same value unchanged.
    return "image";
}

QString fileKindLabel(const std::string& value)
{
    for (const auto& entry : FileKindCatalog::all) {
        if (entry.value == value)
            return QString::fromUtf8(entry.label.data(), static_cast<qsizetype>(entry.label.size()));
    }
    return QString::fromStdString(value);
}

std::string defaultConditionValue(ConditionKind kind, Operator op, const std::string& today)
{
    if (kind == ConditionKind::kind)
        return "image";
    if (kind == ConditionKind::sizeBytes)
        return "0 MB";
    if (isDateKind(kind))
        return usesRelativeDateValue(op) ? "7 days" : today;
    // The remaining kinds start with an empty value.
    return {};
}

void changeConditionKind(Condition& condition, ConditionKind kind, const std::string& today)
{
    condition.kind = kind;
    const auto offered = validOperators(kind);
    // The operator must be settled before the value, because a date's default depends on it. An
    // operator the new kind also offers is kept; the value is replaced in either case.
    if (std::find(offered.begin(), offered.end(), condition.op) == offered.end())
        condition.op = defaultOperator(kind);
    condition.value = defaultConditionValue(kind, condition.op, today);
}

void changeConditionOperator(Condition& condition, Operator op, const std::string& today)
{
    // Read before it is overwritten, as the comparison below needs the old form.
    const Operator previous = condition.op;
    condition.op = op;
    if (isDateKind(condition.kind)) {
        const bool sameForm = usesRelativeDateValue(previous) == usesRelativeDateValue(op);
        // A date value survives while both operators take the same form: "3 weeks" stays between
        // two relative ones, but gives way to today's date when the new operator wants a calendar
        // day.
        if (!sameForm || isBlank(condition.value))
            condition.value = usesRelativeDateValue(op) ? "7 days" : today;
    }
    if (condition.kind == ConditionKind::sizeBytes && isBlank(condition.value))
        condition.value = "0 MB";
}

std::optional<QString> conditionHelpText(const Condition& condition)
{
    // The text for archives must be tried first, since the general help for the kind would
    // otherwise be returned for them too.
    if (condition.kind == ConditionKind::kind && condition.value == "archive")
        return QStringLiteral("Archive matches compressed formats such as ZIP, TAR, GZ, 7Z, RAR, XZ, ZST, TGZ, TBZ, "
                              "and CAB.");
    const auto help = helpText(condition.kind);
    if (!help)
        return std::nullopt;
    return QString::fromUtf8(help->data(), static_cast<qsizetype>(help->size()));
}

void changeActionKind(Action& action, ActionKind kind)
{
    // Starts from an empty object, so no parameter of the old kind is carried over. The id and the
    // position of the action stay.
    JSONValue::Object params;
    if (kind == ActionKind::openApplication)
        params[std::string(ActionParam::passFileToApplication)] = JSONValue(true);
    if (kind == ActionKind::importToLibrary)
        params[std::string(ActionParam::libraryType)] = JSONValue("music");
    action.kind = kind;
    action.params = JSONValue(std::move(params));
}

// No result means that nothing but white space was typed. A tag already in the list gives the list
// back unchanged. The comparison is exact, so "Red" and "red" are two tags.
std::optional<std::vector<std::string>> addDraftTag(const std::vector<std::string>& tags, const QString& draft)
{
    const auto tag = draft.trimmed().toStdString();
    if (tag.empty())
        return std::nullopt;
    auto result = tags;
    if (std::find(result.begin(), result.end(), tag) == result.end())
        result.push_back(tag);
    return result;
}

std::vector<std::string> removeTag(const std::vector<std::string>& tags, const std::string& tag)
{
    std::vector<std::string> result;
    std::copy_if(tags.begin(), tags.end(), std::back_inserter(result), [&](const auto& each) { return each != tag; });
    return result;
}

ScopeState::ScopeState(std::optional<int64_t> depth)
    : m_depth(depth)
    , m_lastExplicitDepth(depth && *depth > 1 ? *depth : 1)
{
}

int ScopeState::mode() const
{
    // An empty optional is not equal to 0, so all levels counts as mode 1.
    return m_depth == int64_t(0) ? 0 : 1;
}

void ScopeState::setMode(int mode)
{
    if (mode != 0) {
        // Restores a depth only when coming from 0; choosing the mode again leaves a set depth or
        // all levels alone. Depth 3, then mode 0, then mode 1 gives 3 again. All levels is not
        // remembered: the same two steps lead from it to the last explicit depth.
        if (m_depth == int64_t(0))
            m_depth = m_lastExplicitDepth;
        return;
    }
    if (m_depth && *m_depth > 0)
        m_lastExplicitDepth = *m_depth;
    m_depth = 0;
}

void ScopeState::setAllLevels(bool on)
{
    if (!on) {
        m_depth = m_lastExplicitDepth;
        return;
    }
    // Saved before the reset, so that turning all levels off again returns to this depth. A depth
    // of 0 is not saved, which keeps the remembered one at 1 or more.
    if (m_depth && *m_depth > 0)
        m_lastExplicitDepth = *m_depth;
    m_depth.reset();
}

QString ScopeState::depthText() const
{
    // With all levels on, this shows the depth that turning it off would restore.
    return QString::number(m_depth ? std::max<int64_t>(*m_depth, 1) : m_lastExplicitDepth);
}

// Accepts any text and settles on a depth of at least 1: "12a" gives 12, while "0" and an empty
// text give 1.
void ScopeState::setDepthText(const QString& text)
{
    const auto digits = numericCharacters(text, false).toStdString();
    int64_t value = 1;
    if (!digits.empty()) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars reads plain digits only, but numericCharacters lets others through. For "3½"
        // it stops after the 3, so the end is checked as well and the value goes back to 1. A
        // number too large for 64 bits also gives 1.
        if (error != std::errc() || end != digits.data() + digits.size())
            value = 1;
    }
    value = std::max<int64_t>(value, 1);
    m_lastExplicitDepth = value;
    m_depth = value;
}

QString ScopeState::summary() const
{
    if (!m_depth)
        return QStringLiteral("All subfolder levels");
    const auto shown = std::max<int64_t>(*m_depth, 1);
    // The plural starts at 2; a depth of 0 is worded like 1.
    return QString::number(shown) + QStringLiteral(" subfolder level") + (*m_depth >= 2 ? QStringLiteral("s") : QString());
}

Rule newRuleForFolder(const std::string& folderId)
{
    Rule rule;
    rule.id = makeIdentifier();
    rule.folderId = folderId;
    rule.name = "New Rule";
    // A new rule starts switched off and, with a depth of 0, without subfolders. It gets its
    // identifier here, before it is ever saved.
    rule.enabled = false;
    rule.conditionMatch = ConditionMatch::all;
    rule.recursionDepth = 0;
    rule.priority = 0;
    rule.createdAt = currentISO8601();
    return rule;
}

RuleEditorState::RuleEditorState(Rule rule, Executor& delays, QObject* parent)
    : QObject(parent)
    , m_rule(std::move(rule))
    , m_delays(delays)
{
}

RuleEditorState::~RuleEditorState()
{
    // The pending task captures this, so it must not outlive the object.
    cancelDismiss();
}

QString RuleEditorState::title() const
{
    return m_rule.name.empty() ? QStringLiteral("New Rule") : QStringLiteral("Edit Rule");
}

// Looks at the name alone. Conditions and actions are checked in save, which can refuse even when
// this is true.
bool RuleEditorState::canSave() const
{
    return !isBlank(m_rule.name);
}

std::vector<QString> RuleEditorState::validationMessages() const
{
    auto issues = RuleValidator::validate(m_rule.conditions);
    const auto actionIssues = RuleValidator::validate(m_rule.actions);
    issues.insert(issues.end(), actionIssues.begin(), actionIssues.end());
    std::vector<QString> messages;
    for (const auto& issue : issues)
        messages.push_back(QString::fromStdString(issue.message));
    return messages;
}

// Maps the id of a condition or action to its message; an id that is absent has nothing against
// it.
std::map<std::string, QString> RuleEditorState::refusals() const
{
    // The validator says at most one thing per item and reads each item on
    // its own, so asking item by item tells which one each message is about.
    std::map<std::string, QString> refused;
    for (const auto& condition : m_rule.conditions) {
        if (const auto issues = RuleValidator::validate(std::vector { condition }); !issues.empty())
            refused.emplace(condition.id, QString::fromStdString(issues.front().message));
    }
    for (const auto& action : m_rule.actions) {
        if (const auto issues = RuleValidator::validate(std::vector { action }); !issues.empty())
            refused.emplace(action.id, QString::fromStdString(issues.front().message));
    }
    return refused;
}

bool RuleEditorState::isBannerShown() const
{
    // The messages are computed anew, so the banner goes as soon as the last issue is solved, even
    // while the timer still runs.
    return m_showValidationErrors && !validationMessages().empty();
}

void RuleEditorState::setName(const std::string& name)
{
    m_rule.name = name;
    // Sent even when the value is the same, here and in the other setters. A listener that writes
    // the value straight back would call itself without end.
    emit changed();
}

void RuleEditorState::setEnabled(bool enabled)
{
    m_rule.enabled = enabled;
    emit changed();
}

void RuleEditorState::setRecursionDepth(std::optional<int64_t> depth)
{
    m_rule.recursionDepth = depth;
    emit changed();
}

void RuleEditorState::setConditionMatch(ConditionMatch match)
{
    m_rule.conditionMatch = match;
    emit changed();
}

const Condition& RuleEditorState::addCondition()
{
    Condition condition;
    condition.id = makeIdentifier();
    condition.ruleId = m_rule.id;
    condition.kind = ConditionKind::name;
    condition.op = Operator::contains;
    m_rule.conditions.push_back(std::move(condition));
    emit changed();
    // The reference points into the rule's vector and holds until conditions are next added or
    // removed; copy the condition to keep it longer.
    return m_rule.conditions.back();
}

// The id decides which entry is replaced, so it must not be edited. An unknown id changes nothing,
// yet changed is still sent.
void RuleEditorState::replaceCondition(const Condition& condition)
{
    for (auto& each : m_rule.conditions) {
        if (each.id == condition.id)
            each = condition;
    }
    emit changed();
}

void RuleEditorState::deleteCondition(const std::string& id)
{
    std::erase_if(m_rule.conditions, [&](const Condition& each) { return each.id == id; });
    emit changed();
}

const Action& RuleEditorState::addAction()
{
    Action action;
    action.id = makeIdentifier();
    action.ruleId = m_rule.id;
    action.kind = ActionKind::moveToFolder;
    // The destination is present from the start as an empty text, so the parameter exists before a
    // folder is chosen.
    action.params = JSONValue(JSONValue::Object { { std::string(ActionParam::destination), JSONValue("") } });
    // Positions count from 0: the first action of an empty rule gets 0, the next one 1. It is read
    // before push_back, which would raise it by one.
    action.position = static_cast<int64_t>(m_rule.actions.size());
    m_rule.actions.push_back(std::move(action));
    emit changed();
    return m_rule.actions.back();
}

void RuleEditorState::replaceAction(const Action& action)
{
    for (auto& each : m_rule.actions) {
        if (each.id == action.id)
            each = action;
    }
    emit changed();
}

void RuleEditorState::deleteAction(const std::string& id)
{
    std::erase_if(m_rule.actions, [&](const Action& each) { return each.id == id; });
    emit changed();
}

// Returns the rule when validation finds nothing; otherwise returns no value and shows the banner
// for the length of bannerLife. The editor keeps its own copy in both cases.
std::optional<Rule> RuleEditorState::save()
{
    if (!validationMessages().empty()) {
        m_showValidationErrors = true;
        // Without this the timer of an earlier refusal would still run and hide the new banner too
        // soon.
        cancelDismiss();
        m_dismissTask = m_delays.postAfter(bannerLife, [this] {
            // The task is running now, so its handle is dropped; a later cancelDismiss would
            // otherwise try to cancel a task that has ended.
            m_dismissTask.reset();
            m_showValidationErrors = false;
            emit changed();
        });
        emit changed();
        return std::nullopt;
    }
    m_showValidationErrors = false;
    // A timer left from a refused attempt has nothing to hide any more and would only send a
    // needless changed.
    cancelDismiss();
    emit changed();
    return m_rule;
}

// May be called with nothing pending. The handle is cleared each time, so a task is cancelled at
// most once.
void RuleEditorState::cancelDismiss()
{
    if (m_dismissTask)
        m_delays.cancel(*m_dismissTask);
    m_dismissTask.reset();
}

} // namespace mirabo
