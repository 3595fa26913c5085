/*
 * Shapes stored history entries into what the Activity page shows: run batches, file groups within
 * a batch, and the texts of captions, counts and rows. Results hold copies of the entries, so they
 * stay usable when the source list is replaced. Grouping by path expects the entries of a single
 * batch, since it compares paths alone and would join separate runs.
 */
#include "screens/HistoryLogic.h"

#include "model/DisplayText.h"
#include "model/RuleSchema.h"
#include "storage/HistoryTimestampFormatter.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <unordered_map>

namespace mirabo {

std::vector<HistoryBatch> historyBatches(const std::vector<HistoryEntry>& history)
{
    std::vector<HistoryBatch> batches;
    std::unordered_map<std::string, size_t> indexOf;
    for (const auto& entry : history) {
        // A new identifier is given the index its batch is about to take; a known one keeps its
        // own, so x, y, x yields 0, 1, 0. Indexes stay right while the vector grows, where
        // pointers would not.
        const auto [found, isNew] = indexOf.try_emplace(entry.batchId, batches.size());
        if (isNew)
            batches.push_back({ entry.batchId, {} });
        batches[found->second].entries.push_back(entry);
    }
    // Returns a reference to avoid copying texts during the sort, so the empty case needs a string
    // that outlives the call. The front entry is the newest only if the history came newest first.
    const auto newest = [](const HistoryBatch& batch) -> const std::string& {
        static const std::string none;
        return batch.entries.empty() ? none : batch.entries.front().createdAt;
    };
    // Stable, so batches of the same second keep the order they were met in.
    std::stable_sort(batches.begin(), batches.end(),
        [&](const HistoryBatch& a, const HistoryBatch& b) { return newest(a) > newest(b); });
    return batches;
}

int64_t undoableCount(const std::vector<HistoryEntry>& entries)
{
    return std::count_if(entries.begin(), entries.end(),
        [](const HistoryEntry& e) { return e.status == HistoryStatus::applied && e.reversible; });
}

QString historySubtitle(int64_t count)
{
    return QString::number(count) + QStringLiteral(" recorded action") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString undoBatchTitle(int64_t count)
{
    return QStringLiteral("Undo Batch (") + QString::number(count) + QStringLiteral(")");
}

QString batchCaption(const HistoryBatch& batch, const std::string& locale, const std::string& timeZone)
{
    if (batch.entries.empty())
        return QStringLiteral("Earlier");
    const auto text = HistoryTimestampFormatter::localized(batch.entries.front().createdAt, locale, timeZone);
    return text ? QString::fromStdString(*text) : QStringLiteral("Earlier");
}

std::string systemLocaleName()
{
    // QLocale names "C" for the POSIX locale, which ICU reads as its root.
    return QLocale::system().name().toStdString();
}

std::string systemTimeZoneName()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? std::string("UTC") : id.toStdString();
}

// With a to b, then b to c, then d to e, the first two share a group holding a, b and c, and the
// third opens another. A later c to d joins the first group and adds d to it; the two groups are
// not merged.
std::vector<HistoryFileGroup> BatchHistorySection::groups(const std::vector<HistoryEntry>& entries)
{
    std::vector<HistoryFileGroup> groups;
    for (const auto& entry : entries) {
        // A set, so an entry whose two paths are equal counts that path once.
        const std::set<std::string> touched { entry.originalPath, entry.resultPath };
        const auto shares = [&](const HistoryFileGroup& group) {
            return std::any_of(
                touched.begin(), touched.end(), [&](const std::string& path) { return group.paths.contains(path); });
        };
        const auto found = std::find_if(groups.begin(), groups.end(), shares);
        if (found == groups.end()) {
            // The group is named after the entry that opened it, so entries joining later leave
            // its identifier unchanged.
            groups.push_back({ entry.id, touched, { entry } });
        } else {
            found->paths.insert(touched.begin(), touched.end());
            found->entries.push_back(entry);
        }
    }
    return groups;
}

// Without a default case, compilers can warn when a new status is not handled; the last return
// covers a value outside the enum.
HistoryStatusLook historyStatusLook(HistoryStatus status)
{
    switch (status) {
    case HistoryStatus::applied:
        return { QStringLiteral("Applied"), StatusTint::accent };
    case HistoryStatus::undone:
        return { QStringLiteral("Undone"), StatusTint::secondary };
    case HistoryStatus::failed:
        return { QStringLiteral("Failed"), StatusTint::danger };
    case HistoryStatus::skipped:
        return { QStringLiteral("Skipped"), StatusTint::secondary };
    case HistoryStatus::needsConfirmation:
        return { QStringLiteral("Needs confirmation"), StatusTint::orange };
    }
    return { QString(), StatusTint::secondary };
}

QString historyPathLine(const HistoryEntry& entry)
{
    // HistoryView gives the same spaced arrow to the label as its elide separator, so the two must
    // change together.
    return isolatedDisplayText(entry.originalPath) + QStringLiteral(" \u2192 ") + isolatedDisplayText(entry.resultPath);
}

QString historyRowTitle(const HistoryEntry& entry)
{
    const auto kind = label(entry.actionKind);
    return isolatedDisplayText(entry.ruleName) + QStringLiteral(" \u00b7 ")
        + QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size()));
}

} // namespace mirabo
