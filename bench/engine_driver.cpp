// Run Now over a generated tree, timed in its three phases: the walk, the
// rule engine on every entry, and storing each entry's history rows. A whole-process
// mode (--run) lets hyperfine set the engine beside find and mv; see
// bench/README.md.

#include "BenchSupport.h"
#include "engine/ArrivalRecord.h"
#include "engine/DirectoryWalk.h"
#include "engine/RuleEngine.h"
#include "model/Identifiers.h"
#include "platform/FileOps.h"
#include "storage/Database.h"
#include "watching/WatcherCoordinator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace mirabo;

namespace {

constexpr int64_t defaultFiles = 10'000;

struct Options {
    int64_t files = defaultFiles;
    // "pdf": extension is pdf, move to X. "none": a rule that matches nothing.
    std::string rule = "pdf";
    std::string generateInto;
    std::string runIn;
    // "tree": a thousand files a folder. "flat": all of them in one folder.
    std::string layout = "tree";
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
        "usage: mirabo_engine_driver [--files N] [--rule pdf|none]\n"
        "       mirabo_engine_driver --generate DIR [--files N] [--layout tree|flat]\n"
        "       mirabo_engine_driver --run DIR [--rule pdf|none]\n"
        "Without --generate or --run a tree of N files (default %lld, half of them PDF)\n"
        "is made in a temporary folder, processed and removed.\n",
        static_cast<long long>(defaultFiles));
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view arg = argv[index];
        if (index + 1 >= argc)
            usage();
        const char* value = argv[++index];
        if (arg == "--files")
            options.files = std::strtoll(value, nullptr, 10);
        else if (arg == "--rule")
            options.rule = value;
        else if (arg == "--generate")
            options.generateInto = value;
        else if (arg == "--run")
            options.runIn = value;
        else if (arg == "--layout")
            options.layout = value;
        else
            usage();
    }
    if (options.files <= 0 || (options.rule != "pdf" && options.rule != "none")
        || (options.layout != "tree" && options.layout != "flat"))
        usage();
    return options;
}

std::string databasePath(const std::string& dir)
{
    return dir + "/mirabo-bench.db";
}

// The generated tree (see bench::generateTree) and an empty store beside it.
void generate(const std::string& dir, int64_t files, bool flat)
{
    bench::generateTree(dir, files, flat);
    Database store(databasePath(dir));
}

std::vector<Rule> rulesFor(const std::string& kind, const std::string& destination)
{
    Condition condition;
    condition.kind = kind == "pdf" ? ConditionKind::extension_ : ConditionKind::name;
    condition.op = Operator::is;
    condition.value = kind == "pdf" ? "pdf" : "no file has this name";
    return { bench::moveRule(condition, destination, kind == "pdf" ? "PDFs to X" : "Matches nothing") };
}

using Clock = std::chrono::steady_clock;

void report(const char* phase, int64_t count, const char* unit, Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf("%-8s %9lld %-8s %8.3f s %12.0f per second\n", phase, static_cast<long long>(count), unit, seconds,
        seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
}

// What Run Now does (RuleEngine::runFolder): walk the folder, then run the
// rules on each entry and store that entry's history rows, with the records
// of its results that keep the watcher from running them again, in one
// commit before the next entry. Storing is timed apart from the rest, the
// walk and the engine.
void runNow(const std::string& dir, const std::string& ruleKind)
{
    const std::string root = dir + "/In";
    const auto rules = rulesFor(ruleKind, dir + "/X");

    // The store that --generate made, as the application finds its own.
    Database store(databasePath(dir));
    // Moves are noted as they happen, as the application notes them.
    ArrivalRecord arrivals(store);

    Clock::duration historyTime {};
    int64_t entries = 0;
    int64_t rows = 0;
    int64_t failed = 0;
    const auto storeRows = [&](const ScopedPath&, RuleRunResult result) {
        ++entries;
        if (result.history.empty())
            return;
        const auto stored = Clock::now();
        for (const auto& row : result.history)
            failed += row.status == HistoryStatus::failed ? 1 : 0;
        rows += static_cast<int64_t>(result.history.size());
        const auto states = WatcherCoordinator::evaluatedResultStates(result.history, result.finalState);
        store.withLock([&](Database& db) { db.waitingItems().record(result.history, states); });
        historyTime += Clock::now() - stored;
    };
    const auto start = Clock::now();
    RuleEngine::runFolder(root, rules, makeIdentifier(), storeRows, NullWriteActivityTracker {}, {}, &arrivals);
    const auto committed = Clock::now();
    store.withLock([](Database& db) { db.waitingItems().commit(); });
    historyTime += Clock::now() - committed;
    report("engine", entries, "entries", Clock::now() - start - historyTime);
    report("history", rows, "rows", historyTime);
    if (failed > 0)
        std::printf("%lld actions failed\n", static_cast<long long>(failed));
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options.generateInto.empty()) {
        generate(options.generateInto, options.files, options.layout == "flat");
        return 0;
    }
    if (!options.runIn.empty()) {
        runNow(options.runIn, options.rule);
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirabo-engine-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%lld files, rule \"%s\", in %s\n", static_cast<long long>(options.files), options.rule.c_str(),
        pattern.c_str());
    generate(pattern, options.files, options.layout == "flat");
    runNow(pattern, options.rule);
    fileops::removeTree(pattern);
    return 0;
}
