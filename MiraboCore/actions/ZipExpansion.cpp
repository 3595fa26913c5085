#include "actions/ZipExpansion.h"

#include "actions/Destinations.h"
#include "actions/FileOperations.h"
#include "actions/ZipArchive.h"
#include "actions/ZipExtractor.h"
#include "model/ActionError.h"
#include "model/Identifiers.h"
#include "model/Paths.h"
#include "model/Text.h"
#include "platform/OwnedFolders.h"
#include "platform/TemporaryItems.h"
#include "platform/Trash.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace mirabo {

namespace {

bool sameItem(const std::string& a, const std::string& b)
{
    struct stat first { };
    struct stat second { };
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// The top-level names of the archive's entries as stored, each once, in
// the order first met; the metadata folder is left out.
std::vector<std::string> storedTopLevelNames(const std::string& path)
{
    std::vector<zip::ZipEntry> entries;
    try {
        entries = zip::ZipArchive::openForReading(path).entries();
    } catch (const zip::ZipError& error) {
        throw ActionError(std::string("Could not read ZIP archive: ") + error.what());
    }
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        std::string top;
        size_t start = 0;
        while (start < entry.name.size() && top.empty()) {
            const size_t slash = std::min(entry.name.find('/', start), entry.name.size());
            top = entry.name.substr(start, slash - start);
            start = slash + 1;
        }
        if (top.empty() || top == zip::kAppleMetadataFolder)
            continue;
        if (top == "." || top == "..")
            throw ActionError(zip::kInvalidEntryMessage);
        if (std::find(names.begin(), names.end(), top) == names.end())
            names.push_back(std::move(top));
    }
    return names;
}

// One item per canonically equivalent name, in the first spelling met.
std::vector<std::string> composedListing(const std::vector<std::string>& names)
{
    // UTF-8 byte order is Unicode scalar order, so the map's order is the one we want.
    std::map<std::string, std::string> items;
    for (const auto& name : names)
        items.try_emplace(composedForm(name), name);
    std::vector<std::string> result;
    result.reserve(items.size());
    for (auto& [key, name] : items)
        result.push_back(std::move(name));
    return result;
}

// What the expansion actually produced, sorted by bytes. Linux keeps two
// spellings of one name apart while a normalising file system merges
// them, so only the folder itself knows what there is to move out.
std::vector<std::string> expandedItems(const std::string& work)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(work, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        if (name != zip::kAppleMetadataFolder)
            names.push_back(std::move(name));
    }
    if (error)
        throw ActionError(zip::kExpandFailurePrefix + zip::systemErrorText(error.value()));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

namespace ActionExecutor {

std::vector<std::string> zipTopLevelItems(const std::string& path)
{
    return composedListing(storedTopLevelNames(path));
}

ZipExtractionPlan zipExtractionPlan(const Action& action, const std::string& path)
{
    return zipExtractionPlan(action, path, PlanningView::disk());
}

ZipExtractionPlan zipExtractionPlan(const Action& action, const std::string& path, const PlanningView& view)
{
    return zip::planExtraction(
        path, conflictResolution(action, MoveConflictResolution::rename),
        [&view](const std::string& folder, const std::string& name) { return uniqueDest(folder, name, view); }, view);
}

Applied uncompress(const Action& action, const std::string& path, const FileSystem& fs)
{
    const ZipExtractionPlan plan = zipExtractionPlan(action, path);
    if (plan.destinationExists && plan.resolution == MoveConflictResolution::skip)
        throw ActionError("Skip \u2014 a file already exists at " + plan.destination);

    const zip::ExpansionFolder folder(path);
    zip::expandZipArchive(
        path, folder.work(), plan.needsContainer ? zip::ResultLayout::container : zip::ResultLayout::singleItem);
    // The archive ends in the Trash: one that may not be used stops the
    // action before anything of the expansion is put beside the archive.
    Trash::prepare(paths::deletingLastComponent(trashDir()));

    bool archiveTrashed = false;
    if (plan.destinationExists && plan.resolution == MoveConflictResolution::replace) {
        // An archive holding one item named like itself is the item in the
        // way. It goes to the Trash now, as it would at the end; trashing
        // it again afterwards would trash the expanded item instead.
        archiveTrashed = sameItem(plan.destination, path);
        moveIntoDir(plan.destination, trashDir(), MoveConflictResolution::rename, fs);
    }

    if (plan.needsContainer) {
        fs.createDirectories(plan.destination);
        for (const auto& item : expandedItems(folder.work()))
            fs.moveItem(
                paths::appendingComponent(folder.work(), item), paths::appendingComponent(plan.destination, item));
    } else {
        fs.moveItem(paths::appendingComponent(folder.work(), plan.topLevelItems.front()), plan.destination);
    }

    if (!archiveTrashed)
        moveIntoDir(path, trashDir(), MoveConflictResolution::rename, fs);
    return Applied { plan.destination, Undo::none(), std::nullopt };
}

} // namespace ActionExecutor

namespace zip {

ZipExtractionPlan planExtraction(const std::string& path, MoveConflictResolution resolution,
    const FreeNameFinder& uniqueDestination, const PlanningView& view)
{
    std::string extension = paths::extension(path);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (extension != "zip")
        throw ActionError("Only ZIP archives can be uncompressed right now.");

    ZipExtractionPlan plan;
    const auto storedNames = storedTopLevelNames(view.contentPath(path));
    plan.topLevelItems = composedListing(storedNames);
    if (plan.topLevelItems.empty())
        throw ActionError("ZIP archive is empty.");
    plan.resolution = resolution;
    // Two spellings of one name listed as one item still expand to two
    // folders here; without a container the second would be left behind
    // in the private folder and removed with it.
    plan.needsContainer = storedNames.size() != 1;

    const std::string parent = paths::deletingLastComponent(path);
    const std::string name
        = plan.needsContainer ? paths::deletingExtension(paths::lastComponent(path)) : plan.topLevelItems.front();
    plan.destination = paths::appendingComponent(parent, name);

    plan.destinationExists = view.exists(plan.destination);
    if (plan.destinationExists && resolution == MoveConflictResolution::rename)
        plan.destination = uniqueDestination(parent, name);
    return plan;
}

std::string defaultCacheHome()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    return paths::appendingComponent(paths::homeDirectory(), ".cache");
}

namespace {

ActionError systemFailure(int code)
{
    return ActionError(systemErrorText(code));
}

// What the cache folder is trusted with, in the words of a refusal to use it.
constexpr OwnedFolders::Use expanding { "Will not uncompress archives in", "read or change what is uncompressed" };

struct Base {
    std::string path;
    UniqueFd fd;
};

dev_t deviceOf(const UniqueFd& folder)
{
    struct stat info { };
    if (::fstat(folder.get(), &info) != 0)
        throw systemFailure(errno);
    return info.st_dev;
}

// The folder that receives the private folder: the cache when a rename from
// it to the archive's folder stays on one file system, else that folder.
Base baseFolder(const std::string& archivePath, const std::string& cacheHome)
{
    const std::string archiveFolder = paths::deletingLastComponent(paths::standardize(archivePath));
    Base beside { archiveFolder, UniqueFd(::open(archiveFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) };
    if (!beside.fd.valid())
        throw systemFailure(errno);
    if (cacheHome.empty() || cacheHome.front() != '/')
        return beside;
    const std::string cache = paths::appendingComponent(cacheHome, "mirabo");
    Base cached { cache, {} };
    try {
        cached.fd = OwnedFolders::create(cache, expanding);
    } catch (const UntrustedFolderError& error) {
        // Never the archive's folder instead: the user would not learn that
        // another user controls the cache, which other programs keep their
        // files in too.
        throw ActionError(error.what());
    } catch (const std::runtime_error&) {
        // A cache that cannot be made (a home that cannot be written, a file
        // in its place) leaves the archive's own folder, which serves as
        // well: the result is moved out of it by rename all the same.
        return beside;
    }
    if (deviceOf(cached.fd) != deviceOf(beside.fd))
        return beside;
    return cached;
}

} // namespace

void checkExpansionFolder(const std::string& cacheHome)
{
    if (cacheHome.empty() || cacheHome.front() != '/')
        return;
    try {
        OwnedFolders::check(paths::appendingComponent(cacheHome, "mirabo"), expanding);
    } catch (const UntrustedFolderError& error) {
        throw ActionError(error.what());
    } catch (const std::runtime_error&) {
        // A cache that could not be made leaves the archive's own folder,
        // as baseFolder() falls back to it.
    }
}

ExpansionFolder::ExpansionFolder(const std::string& archivePath, const std::string& cacheHome)
{
    // The same prefix as the work folder, so that a watcher of the archive's
    // folder ignores the private folder too when it has to live there.
    const std::string prefix(TemporaryItems::expansionPrefix);
    const Base base = baseFolder(archivePath, cacheHome);
    const std::string rootName = prefix + makeIdentifier();
    const std::string root = paths::appendingComponent(base.path, rootName);
    // Recorded before it exists: a crash during a long expansion would
    // otherwise leave the whole expanded tree behind for good.
    m_record = std::make_unique<TemporaryItemRecord>(root);
    // Made in the folder that was checked, through its descriptor.
    const UniqueFd made = OwnedFolders::makePrivate(base.fd.get(), rootName);
    if (!made.valid())
        throw systemFailure(errno);
    m_root = root;
    const std::string workName = prefix + makeIdentifier();
    if (!OwnedFolders::makePrivate(made.get(), workName).valid()) {
        const int code = errno;
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        throw systemFailure(code);
    }
    m_work = paths::appendingComponent(m_root, workName);
}

ExpansionFolder::~ExpansionFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

} // namespace zip

} // namespace mirabo
