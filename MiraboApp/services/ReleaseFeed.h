#pragma once

#include <QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// One release of the project's release feed.
struct GitHubRelease {
    struct Asset {
        std::string name;
        QUrl browserDownloadURL;
    };

    std::string tagName;
    QUrl htmlUrl;
    std::vector<Asset> assets;
    bool draft = false;
    bool prerelease = false;
};

// The two files an update needs: the release archive and its detached
// signature, published beside it as "<archive>.sig".
struct ReleaseDownload {
    GitHubRelease::Asset archive;
    GitHubRelease::Asset signature;
};

namespace ReleaseFeed {

// The feed body as a JSON array of releases. One malformed release
// spoils the whole list, so a half-understood feed never offers an
// update.
std::optional<std::vector<GitHubRelease>> decode(std::string_view body);

// The published release with the highest version, the earliest of
// equals; drafts and pre-releases never count.
std::optional<GitHubRelease> bestRelease(const std::vector<GitHubRelease>& releases);

// The Linux archive of a release and its signature, or none when the
// release lacks either.
std::optional<ReleaseDownload> preferredDownloadAsset(const GitHubRelease& release);

} // namespace ReleaseFeed

} // namespace mirabo
