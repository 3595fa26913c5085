#pragma once

#include "model/ModelValues.h"
#include "model/RuleSchema.h"
#include "platform/Executor.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the rule editor decides without pixels. The widgets of the editor
// only show these results and forward the user's input to them, so that the
// tests can drive every decision directly.

namespace mirabo {

// Menus show values verbatim: an "&" would otherwise be read as a mnemonic.
QString menuItemText(const QString& text);

// Unicode's numeric type is set (digits of any script, fractions, numerals).
bool isUnicodeNumeric(char32_t character);

// The one reading and writing of date condition values: "yyyy-MM-dd" in the
// Gregorian calendar and the current time zone, read as the evaluator reads
// it.
namespace DateValueFormatter {
// The days the picker offers: four-digit years, from 1600. Stored days are
// read in a Gregorian calendar that reckons days before October 1582 in
// the Julian way, while the picker's calendar is Gregorian throughout, so
// an earlier day picked would not be the day stored.
QDate earliest();
QDate latest();
std::optional<QDate> date(const std::string& value);
std::string format(const QDate& date);
std::string today();
} // namespace DateValueFormatter

// "Invalid regular expression" while a non-empty value is no valid pattern.
std::optional<QString> regexMessage(const std::string& value);

// A count or size and its unit, as the relative-date and size editors show
// them. Unreadable values show fallbacks and are never rewritten by reading.
struct ValueParts {
    std::string number;
    std::string unit;

    friend bool operator==(const ValueParts&, const ValueParts&) = default;
};

enum class ValuePartsKind { relativeDate, size };

const std::vector<std::string>& relativeDateUnits();
const std::vector<std::string>& sizeUnits();

ValueParts valueParts(ValuePartsKind kind, const std::string& value);
// The value after the user typed `typed` into the number field.
std::string withNumber(ValuePartsKind kind, const std::string& value, const QString& typed);
// The value after the user chose `unit`.
std::string withUnit(ValuePartsKind kind, const std::string& value, const std::string& unit);

// The file-kind menu: what it shows for a stored value ("image" when the
// value is unlisted), and the label of a catalogue value.
std::string fileKindReading(const std::string& value);
QString fileKindLabel(const std::string& value);

// Condition rows: what kind and operator changes do to the rest of the
// condition. `today` is the date written for absolute date defaults.
std::string defaultConditionValue(ConditionKind kind, Operator op, const std::string& today);
void changeConditionKind(Condition& condition, ConditionKind kind, const std::string& today);
void changeConditionOperator(Condition& condition, Operator op, const std::string& today);
std::optional<QString> conditionHelpText(const Condition& condition);

// An action row's kind choice: the kind, and a fresh parameter object
// (every earlier parameter is dropped, also when the kind is unchanged).
void changeActionKind(Action& action, ActionKind kind);

// Tag tokens: the list after adding a draft (nullopt when the trimmed draft
// is blank, which changes nothing, not even the draft), and after removing
// every entry named `tag`.
std::optional<std::vector<std::string>> addDraftTag(const std::vector<std::string>& tags, const QString& draft);
std::vector<std::string> removeTag(const std::vector<std::string>& tags, const std::string& tag);

// How far below its folder a rule applies, with the last explicit depth the
// editor remembers so that leaving "Subfolders" and coming back restores it.
class ScopeState {
public:
    explicit ScopeState(std::optional<int64_t> depth);

    std::optional<int64_t> depth() const { return m_depth; }
    int64_t lastExplicitDepth() const { return m_lastExplicitDepth; }

    // 0 is "Current folder", 1 is "Subfolders".
    int mode() const;
    void setMode(int mode);
    bool allLevels() const { return !m_depth; }
    void setAllLevels(bool on);
    QString depthText() const;
    void setDepthText(const QString& text);
    QString summary() const;

private:
    std::optional<int64_t> m_depth;
    int64_t m_lastExplicitDepth;
};

// A rule the editor opens for "New Rule": disabled, matching all, depth 0,
// created now.
Rule newRuleForFolder(const std::string& folderId);

// The sheet's private working copy of one rule and its validation banner.
// Nothing here reaches the store: save() hands the copy to the presenter's
// callback only when the validator finds nothing.
class RuleEditorState : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds bannerLife { 5 };

    // `delays` runs the banner's auto-hide; it must outlive the state.
    RuleEditorState(Rule rule, Executor& delays, QObject* parent = nullptr);
    ~RuleEditorState() override;

    const Rule& rule() const { return m_rule; }

    // "New Rule" while the name is empty, else "Edit Rule".
    QString title() const;
    // The name is not blank once spaces and tabs are trimmed.
    bool canSave() const;
    std::vector<QString> validationMessages() const;
    bool isBannerShown() const;
    // The conditions and actions the validator refuses, by id, with why.
    std::map<std::string, QString> refusals() const;

    void setName(const std::string& name);
    void setEnabled(bool enabled);
    void setRecursionDepth(std::optional<int64_t> depth);
    void setConditionMatch(ConditionMatch match);

    const Condition& addCondition();
    void replaceCondition(const Condition& condition);
    void deleteCondition(const std::string& id);

    const Action& addAction();
    void replaceAction(const Action& action);
    void deleteAction(const std::string& id);

    // Validates; on problems shows the banner for bannerLife after this
    // press and returns nullopt; otherwise hides it and returns the copy.
    std::optional<Rule> save();

signals:
    void changed();

private:
    void cancelDismiss();

    Rule m_rule;
    Executor& m_delays;
    bool m_showValidationErrors = false;
    std::optional<Executor::TaskId> m_dismissTask;
};

} // namespace mirabo
