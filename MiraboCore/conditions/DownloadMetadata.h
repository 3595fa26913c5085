#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirabo::DownloadMetadata {

// Where a downloaded file came from, as the downloading program recorded it
// in extended attributes. Read only; every problem reads as nothing known.
// A final symbolic link is followed.

inline constexpr const char* whereFromsAttribute = "user.com.apple.metadata:kMDItemWhereFroms";
// What browsers, curl and wget record on Linux.
inline constexpr const char* originURLAttribute = "user.xdg.origin.url";
inline constexpr const char* referrerURLAttribute = "user.xdg.referrer.url";
inline constexpr const char* quarantineAttribute = "user.com.apple.quarantine";

// The where-from strings in stored order. When the where-from list attribute
// is absent, the origin address and then the referrer, whichever exist.
std::vector<std::string> whereFroms(const std::string& path);

// The where-froms that are HTTP or HTTPS addresses (scheme in any case),
// spelled as stored.
std::vector<std::string> websiteURLs(const std::string& path);

// The downloading application's name from the quarantine record, or none.
std::optional<std::string> downloadedWithApp(const std::string& path);

// The application field of a quarantine record's text ("flags;time;agent;id"),
// percent-decoded and trimmed; none when absent or empty.
std::optional<std::string> agentFromQuarantine(const std::string& record);

} // namespace mirabo::DownloadMetadata
