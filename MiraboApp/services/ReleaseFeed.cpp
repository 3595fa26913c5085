/*
 * Turns the body of the release feed into typed releases, picks the newest published one and finds
 * in it the two files to download. Decoding is strict: a helper that meets an absent or unusable
 * member returns nullopt, and that travels up through decodeAsset and decodeRelease until decode
 * gives up the whole list. The two selection functions work on the decoded values alone and return
 * copies, so their results outlive the list they were chosen from.
 */
#include "services/ReleaseFeed.h"

#include "model/JSONValue.h"
#include "services/UpdateVersions.h"

namespace mirabo::ReleaseFeed {

namespace {

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key)
{
    const JSONValue* member = object[key];
    return member ? member->stringValue() : std::nullopt;
}

std::optional<bool> boolMember(const JSONValue& object, std::string_view key)
{
    const JSONValue* member = object[key];
    return member ? member->boolValue() : std::nullopt;
}

std::optional<QUrl> urlMember(const JSONValue& object, std::string_view key)
{
    std::optional<std::string> text = stringMember(object, key);
    if (!text || text->empty())
        return std::nullopt;
    // Strict mode rejects a malformed address where Qt's default mode would try to repair it.
    QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<GitHubRelease::Asset> decodeAsset(const JSONValue& value)
{
    std::optional<std::string> name = stringMember(value, "name");
    std::optional<QUrl> url = urlMember(value, "browser_download_url");
    if (!name || !url)
        return std::nullopt;
    return GitHubRelease::Asset { std::move(*name), std::move(*url) };
}

std::optional<GitHubRelease> decodeRelease(const JSONValue& value)
{
    std::optional<std::string> tag = stringMember(value, "tag_name");
    std::optional<QUrl> page = urlMember(value, "html_url");
    std::optional<bool> draft = boolMember(value, "draft");
    std::optional<bool> prerelease = boolMember(value, "prerelease");
    const JSONValue* assetsValue = value["assets"];
    const JSONValue::Array* assets = assetsValue ? assetsValue->arrayValue() : nullptr;
    if (!tag || !page || !draft || !prerelease || !assets)
        return std::nullopt;
    // The assets start empty and are filled below. The dereferences rely on the test above having
    // covered each optional.
    GitHubRelease release { std::move(*tag), std::move(*page), {}, *draft, *prerelease };
    for (const JSONValue& assetValue : *assets) {
        std::optional<GitHubRelease::Asset> asset = decodeAsset(assetValue);
        if (!asset)
            return std::nullopt;
        release.assets.push_back(std::move(*asset));
    }
    return release;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::optional<std::vector<GitHubRelease>> decode(std::string_view body)
{
    JSONValue feed = JSONValue::parse(body);
    const JSONValue::Array* items = feed.arrayValue();
    if (!items)
        return std::nullopt;
    std::vector<GitHubRelease> releases;
    for (const JSONValue& item : *items) {
        std::optional<GitHubRelease> release = decodeRelease(item);
        if (!release)
            return std::nullopt;
        releases.push_back(std::move(*release));
    }
    return releases;
}

std::optional<GitHubRelease> bestRelease(const std::vector<GitHubRelease>& releases)
{
    std::optional<GitHubRelease> best;
    for (const GitHubRelease& release : releases) {
        if (release.draft || release.prerelease)
            continue;
        // The first published release is taken without a comparison. After that only a result of 1
        // replaces it: with 1.2.0, 1.3.0 and 1.3.0 in feed order, the second entry wins and the
        // third leaves it in place.
        if (!best || compareVersions(versionFromTag(release.tagName), versionFromTag(best->tagName)) == 1)
            best = release;
    }
    return best;
}

std::optional<ReleaseDownload> preferredDownloadAsset(const GitHubRelease& release)
{
    // These pointers refer into release.assets, which stays unchanged during the call; the result
    // copies what they point to.
    std::vector<const GitHubRelease::Asset*> candidates;
    for (const GitHubRelease::Asset& asset : release.assets) {
        if (endsWith(asset.name, ".tar.gz"))
            candidates.push_back(&asset);
    }
    // The exact name wins wherever it stands in the list. The tag goes in unchanged, so "v1.4"
    // looks for "Mirabo-v1.4-linux-x86_64.tar.gz".
    const GitHubRelease::Asset* archive = nullptr;
    const std::string exactName = "Mirabo-" + release.tagName + "-linux-x86_64.tar.gz";
    for (const GitHubRelease::Asset* candidate : candidates) {
        if (candidate->name == exactName) {
            archive = candidate;
            break;
        }
    }
    // Runs only without an exact match, and stops at the first archive that mentions the platform.
    for (auto it = candidates.begin(); !archive && it != candidates.end(); ++it) {
        if ((*it)->name.find("linux-x86_64") != std::string::npos)
            archive = *it;
    }
    if (!archive)
        return std::nullopt;
    // The signature must belong to the chosen archive. When it is absent the release offers
    // nothing, even if another candidate has one.
    for (const GitHubRelease::Asset& asset : release.assets) {
        if (asset.name == archive->name + ".sig")
            return ReleaseDownload { *archive, asset };
    }
    return std::nullopt;
}

} // namespace mirabo::ReleaseFeed
