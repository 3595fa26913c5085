#include "Fixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/FinderTags.h"
#include "support/ScopedDefaultLocale.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

// Berlin moves its clocks forward on 2024-03-31 at 02:00, so that day has 23
// hours: a test zone where calendar days and 24-hour steps differ.
constexpr const char* berlin = "Europe/Berlin";

SystemTime at(const char* utc)
{
    const auto time = parseISO8601(utc);
    EXPECT_TRUE(time) << utc;
    return time.value_or(SystemTime {});
}

EvaluationContext context(const char* nowUtc, const char* zone = berlin)
{
    EvaluationContext result;
    result.now = at(nowUtc);
    result.timeZoneId = zone;
    return result;
}

TEST(ConditionDates, AbsoluteDayBoundariesInTheContextZone)
{
    struct Case {
        Operator op;
        std::string value;
        const char* date;
        bool expected;
    };
    const Case cases[] = {
        { Operator::before, "2024-03-10", "2024-03-09T23:00:00Z", false }, // 00:00 local
        { Operator::before, "2024-03-10", "2024-03-09T22:59:59Z", true },
        { Operator::after, "2024-03-10", "2024-03-10T22:59:59Z", false }, // 23:59:59 local
        { Operator::after, "2024-03-10", "2024-03-10T23:00:00Z", true },
        { Operator::before, " 2024-03-10\t", "2024-03-09T22:59:59Z", true },
        // The short day ends at the next midnight, 23 hours after it began.
        { Operator::after, "2024-03-31", "2024-03-31T21:59:59Z", false },
        { Operator::after, "2024-03-31", "2024-03-31T22:00:00Z", true },
        { Operator::after, "2024-03-31", "2024-03-31T22:30:00Z", true },
        { Operator::before, "2024-13-01", "2000-01-01T00:00:00Z", false },
        { Operator::before, "2024-02-30", "2000-01-01T00:00:00Z", false },
        { Operator::before, "10/03/2024", "2000-01-01T00:00:00Z", false },
        { Operator::before, "2024-03-10x", "2000-01-01T00:00:00Z", false },
        { Operator::before, "", "2000-01-01T00:00:00Z", false },
        { Operator::olderThan, "2024-03-10", "2000-01-01T00:00:00Z", false },
        { Operator::before, "3 days", "2000-01-01T00:00:00Z", false },
    };
    const auto ctx = context("2024-06-01T00:00:00Z");
    for (const auto& c : cases)
        EXPECT_EQ(ConditionEvaluator::matchDate(c.op, at(c.date), c.value, ctx), c.expected)
            << rawValue(c.op) << " '" << c.value << "' for " << c.date;

    // The same day in another zone starts at another moment.
    EXPECT_EQ(ConditionEvaluator::parseDate("2024-03-10", context("2024-06-01T00:00:00Z", "America/New_York")),
        at("2024-03-10T05:00:00Z"));
}

TEST(ConditionDates, RelativeSpansByCalendar)
{
    struct Case {
        const char* now;
        std::string value;
        std::optional<const char*> cutoff;
    };
    const Case cases[] = {
        // 12:00 local on 31 March, one month back: February has no 31st, so
        // the step ends on its last day, 29 February 2024, at 12:00 CET.
        { "2024-03-31T10:00:00Z", "1 month", "2024-02-29T11:00:00Z" },
        { "2023-03-31T10:00:00Z", "1 months", "2023-02-28T11:00:00Z" },
        { "2024-02-29T11:00:00Z", "1 year", "2023-02-28T11:00:00Z" },
        // Across the clock change a calendar day is 23 hours.
        { "2024-03-31T10:00:00Z", "1 day", "2024-03-30T11:00:00Z" },
        { "2024-03-31T10:00:00Z", "5 hours", "2024-03-31T05:00:00Z" },
        { "2024-03-31T10:00:00Z", "2 weeks", "2024-03-17T11:00:00Z" },
        { "2024-03-31T10:00:00Z", "3days", "2024-03-28T11:00:00Z" },
        { "2024-03-31T10:00:00Z", " 3 Days\t", "2024-03-28T11:00:00Z" },
        { "2024-03-31T10:00:00Z", "0 days", "2024-03-31T10:00:00Z" },
        { "2024-03-31T10:00:00Z", "3", std::nullopt },
        { "2024-03-31T10:00:00Z", "", std::nullopt },
        { "2024-03-31T10:00:00Z", "3 d", std::nullopt },
        { "2024-03-31T10:00:00Z", "three days", std::nullopt },
        { "2024-03-31T10:00:00Z", "-3 days", std::nullopt },
        { "2024-03-31T10:00:00Z", "3.5 days", std::nullopt },
        { "2024-03-31T10:00:00Z", "3 weeks ago", std::nullopt },
        { "2024-03-31T10:00:00Z", "\u0663 days", std::nullopt },
        { "2024-03-31T10:00:00Z", "2024-03-10", std::nullopt },
        { "2024-03-31T10:00:00Z", "99999999999 days", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto cutoff = ConditionEvaluator::cutoffDate(c.value, context(c.now));
        if (c.cutoff)
            EXPECT_EQ(cutoff, at(*c.cutoff)) << "'" << c.value << "' before " << c.now;
        else
            EXPECT_EQ(cutoff, std::nullopt) << "'" << c.value << "'";
    }
}

TEST(ConditionDates, OlderThanAndWithinLastMeetAtTheCutoff)
{
    auto ctx = context("2024-03-31T10:00:00Z");
    ctx.now += 123456789ns; // a moment between whole milliseconds
    const auto cutoff = *ConditionEvaluator::cutoffDate("1 month", ctx)->narrow();
    EXPECT_EQ(cutoff, at("2024-02-29T11:00:00Z") + 123456789ns);
    EXPECT_TRUE(ConditionEvaluator::matchDate(Operator::olderThan, cutoff - 1ns, "1 month", ctx));
    EXPECT_FALSE(ConditionEvaluator::matchDate(Operator::olderThan, cutoff, "1 month", ctx));
    EXPECT_TRUE(ConditionEvaluator::matchDate(Operator::withinLast, cutoff, "1 month", ctx));
    EXPECT_FALSE(ConditionEvaluator::matchDate(Operator::withinLast, cutoff - 1ns, "1 month", ctx));

    EXPECT_TRUE(ConditionEvaluator::matchDate(Operator::withinLast, ctx.now, "0 days", ctx));
    EXPECT_FALSE(ConditionEvaluator::matchDate(Operator::withinLast, ctx.now - 1ns, "0 days", ctx));
}

void setModificationTime(const std::string& path, SystemTime time, bool ofLink = false)
{
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const timespec times[2] = {
        { seconds.count(), static_cast<long>((since - seconds).count()) },
        { seconds.count(), static_cast<long>((since - seconds).count()) },
    };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, ofLink ? AT_SYMLINK_NOFOLLOW : 0), 0);
}

TEST(ConditionDates, DatesOfRealItems)
{
    TempDir dir;
    const auto file = dir / "a.txt";
    const auto link = dir / "link.txt";
    writeFile(file, "x");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    setModificationTime(file, at("2024-03-09T22:59:59Z"));
    setModificationTime(link, at("2024-03-20T12:00:00Z"), true);

    const auto ctx = context("2024-03-31T10:00:00Z");
    const auto modified = [&](const std::string& path, Operator op, const char* value) {
        return ConditionEvaluator::evaluate(makeCondition(ConditionKind::dateModified, op, value), path, ctx);
    };
    EXPECT_TRUE(modified(file, Operator::before, "2024-03-10"));
    EXPECT_FALSE(modified(file, Operator::after, "2024-03-09"));
    EXPECT_TRUE(modified(file, Operator::olderThan, "3 weeks"));
    // A link's modification date is its own, not its target's.
    EXPECT_FALSE(modified(link, Operator::before, "2024-03-10"));
    EXPECT_TRUE(modified(link, Operator::withinLast, "2 weeks"));
    EXPECT_FALSE(modified(dir / "missing", Operator::olderThan, "1 day"));

    // Without a record, the date added is the birth time or the change time,
    // both set just now by the writes above; the real clock is used here
    // since it cannot be set backwards.
    EvaluationContext realNow;
    realNow.timeZoneId = berlin;
    const auto added = [&](const std::string& path, Operator op, const char* value) {
        return ConditionEvaluator::evaluate(makeCondition(ConditionKind::dateAdded, op, value), path, realNow);
    };
    EXPECT_TRUE(added(file, Operator::withinLast, "1 hour"));
    EXPECT_FALSE(added(file, Operator::olderThan, "1 hour"));
    EXPECT_TRUE(added(link, Operator::withinLast, "1 hour"));
    EXPECT_FALSE(added(dir / "missing", Operator::withinLast, "1 hour"));

    struct statx info { };
    const bool hasBirthTime
        = ::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME);
    const auto created = ConditionEvaluator::evaluate(
        makeCondition(ConditionKind::createdAt, Operator::withinLast, "1 hour"), file, realNow);
    // Without a recorded birth time there is no creation date, so no
    // creation date condition holds.
    EXPECT_EQ(created, hasBirthTime);
}

// Tagging a file changes its change time; its date added must stay when it
// arrived. A recorded arrival wins; without one, the birth time serves.
TEST(ConditionDates, DateAddedIsNotResetByTaggingTheFile)
{
    if (!supportsUserXattrs(TempDir().path()))
        GTEST_SKIP() << "the temporary folder's file system does not take user extended attributes";
    TempDir dir;
    const auto file = dir / "scan.pdf";
    writeFile(file, "x");
    // Coarse file-system clocks tick every few milliseconds.
    std::this_thread::sleep_for(50ms);
    FinderTags::write(file, { "Filed" });
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    struct statx info { };
    ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_CTIME, &info), 0);
    const auto toTime = [](const statx_timestamp& t) {
        return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
    };
    const auto changed = toTime(info.stx_ctime);

    // "Older than 1 hour" with the clock set so that the cutoff falls just
    // before the tag write.
    EvaluationContext context;
    context.now = changed + 1h - 1ms;
    const auto olderThanAnHour = makeCondition(ConditionKind::dateAdded, Operator::olderThan, "1 hour");

    struct FixedRecord final : DateAddedRecord {
        std::string path;
        SystemTime when;
        std::optional<SystemTime> dateAdded(const std::string& p) const override
        {
            return p == path ? std::optional<SystemTime>(when) : std::nullopt;
        }
    };
    FixedRecord record;
    record.path = file;
    record.when = changed - 2h;
    context.dateAddedRecord = &record;
    EXPECT_TRUE(ConditionEvaluator::evaluate(olderThanAnHour, file, context));
    record.when = changed;
    EXPECT_FALSE(ConditionEvaluator::evaluate(olderThanAnHour, file, context));

    context.dateAddedRecord = nullptr;
    if (!(info.stx_mask & STATX_BTIME))
        GTEST_SKIP() << "the file system keeps no birth time";
    ASSERT_LT(toTime(info.stx_btime), changed - 1ms);
    EXPECT_TRUE(ConditionEvaluator::evaluate(olderThanAnHour, file, context));
}

} // namespace

// A stored day is one Gregorian "yyyy-MM-dd" with Latin digits, whatever the
// user's calendar and digits; only the relative spans follow the user.
TEST(ConditionDates, StoredDaysReadTheSameUnderEveryUserLocale)
{
    TempDir dir;
    const auto file = dir / "a.txt";
    writeFile(file, "x");
    setModificationTime(file, at("2024-01-30T12:00:00Z"));
    const auto ctx = context("2024-06-01T00:00:00Z", "UTC");
    for (const char* locale : userLocales) {
        const ScopedDefaultLocale scope(locale);
        EXPECT_EQ(ConditionEvaluator::parseDate("2024-01-31", ctx), at("2024-01-31T00:00:00Z")) << locale;
        const auto holds = [&](Operator op, const char* value) {
            return ConditionEvaluator::evaluate(makeCondition(ConditionKind::dateModified, op, value), file, ctx);
        };
        EXPECT_TRUE(holds(Operator::before, "2024-01-31")) << locale;
        EXPECT_FALSE(holds(Operator::before, "2024-01-30")) << locale;
        EXPECT_TRUE(holds(Operator::after, "2024-01-29")) << locale;
        EXPECT_FALSE(holds(Operator::after, "2024-01-30")) << locale;
        EXPECT_TRUE(holds(Operator::olderThan, "1 month")) << locale;
    }
}

// A time in nanoseconds holds 1677 to 2262 only; files and stored days reach
// from 1600 to 9999, and every operator must answer rightly across them.
// Each answer is checked against day arithmetic of its own, on a real file
// where the file system holds the date (tmpfs holds them all; ext4 stops at
// 1901 and 2446) and on the date itself everywhere.
TEST(ConditionDates, EveryOperatorAnswersRightlyFrom1600To9999)
{
    using namespace std::chrono;
    const sys_days now = 2024y / June / 1;
    const auto ctx = context("2024-06-01T00:00:00Z", "UTC");
    const std::unique_ptr<TempDir> dir = memoryTempDir();

    const sys_seconds dates[] = {
        sys_days { 1600y / January / 1 },
        sys_days { 1650y / March / 1 } + 12h,
        sys_days { 1677y / September / 21 },
        sys_days { 1900y / January / 1 },
        sys_days { 2024y / May / 30 } + 12h,
        sys_days { 2262y / April / 12 },
        sys_days { 2300y / January / 1 },
        sys_days { 9999y / December / 31 } + 23h + 59min + 59s,
    };
    const year_month_day storedDays[] = { 1600y / January / 1, 1650y / March / 1, 1677y / September / 22,
        2024y / May / 31, 2262y / April / 12, 2300y / January / 1, 9999y / December / 31 };
    const int spans[] = { 1, 300, 346, 347, 400, 424, 1000 };

    int onFiles = 0;
    for (size_t i = 0; i < std::size(dates); ++i) {
        const sys_seconds date = dates[i];
        const auto seconds = date.time_since_epoch().count();
        const auto file = *dir / ("f" + std::to_string(i));
        writeFile(file, "x");
        const timespec stamp[2] = { { seconds, 0 }, { seconds, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), stamp, 0), 0);
        struct stat info { };
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        const bool held = info.st_mtim.tv_sec == seconds;
        onFiles += held;

        const auto check = [&](Operator op, const std::string& value, bool expected) {
            const auto label = std::string(rawValue(op)) + " " + value + " at " + std::to_string(seconds);
            EXPECT_EQ(ConditionEvaluator::matchDate(op, WideTime::fromSeconds(seconds), value, ctx), expected)
                << label;
            if (held) {
                const auto condition = makeCondition(ConditionKind::dateModified, op, value);
                EXPECT_EQ(ConditionEvaluator::evaluate(condition, file, ctx), expected) << label << " on a file";
            }
        };
        for (const year_month_day day : storedDays) {
            char value[16];
            std::snprintf(value, sizeof value, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
            check(Operator::before, value, date < sys_days { day });
            check(Operator::after, value, date >= sys_days { day } + days { 1 });
        }
        for (const int count : spans) {
            const sys_days cutoff { year_month_day { now } - years { count } };
            check(Operator::olderThan, std::to_string(count) + " years", date < cutoff);
            check(Operator::withinLast, std::to_string(count) + " years", date >= cutoff);
        }
        check(Operator::olderThan, "3 days", date < now - days { 3 });
        check(Operator::withinLast, "3 days", date >= now - days { 3 });
    }
    EXPECT_GT(onFiles, 0);
}
