#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace mirabo {

// The system-wide contents index that answers "does this file contain that
// term" for formats the extractor cannot read itself. The query is in the
// index's own language, built by ContentExtractor::spotlightContainsQuery.
class ContentsSearch {
public:
    virtual ~ContentsSearch() = default;

    // The search's standard output for `query` over `folder` and everything
    // below it: one path per line. None when the search could not be started
    // or had not ended within `limit` (it is then stopped).
    virtual std::optional<std::string> run(
        const std::string& folder, const std::string& query, std::chrono::seconds limit) const = 0;
};

// Used where no contents index is available: every search finds nothing, so
// the formats that depend on it only ever fail to match.
class UnavailableContentsSearch final : public ContentsSearch {
public:
    std::optional<std::string> run(const std::string&, const std::string&, std::chrono::seconds) const override
    {
        return std::nullopt;
    }
};

} // namespace mirabo
