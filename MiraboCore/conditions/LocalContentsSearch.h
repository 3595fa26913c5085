#pragma once

#include "conditions/ContentsSearch.h"

#include <chrono>
#include <optional>
#include <string>

namespace mirabo {

// The converters the local contents search runs.
struct ContentsSearchPrograms {
    std::string xls2csv = "xls2csv";
    std::string catppt = "catppt";
};

// The contents index on this system: it answers the extractor's query by
// looking at the named file itself. Legacy spreadsheets and presentations
// are read by catdoc's converters in a child process, e-books as a ZIP of
// XHTML. Term and name are compared without regard to case and
// diacritics, as the query asks.
class LocalContentsSearch final : public ContentsSearch {
public:
    using Programs = ContentsSearchPrograms;

    // `limitOverride` replaces the caller's limit (tests use a short one).
    explicit LocalContentsSearch(Programs programs = {}, std::optional<std::chrono::milliseconds> limitOverride = {});

    // One overall limit covers the walk and every converter: a converter
    // still running when it passes is stopped with its process group, and
    // the whole search then answers none, as a search that did not end.
    std::optional<std::string> run(
        const std::string& folder, const std::string& query, std::chrono::seconds limit) const override;

private:
    Programs m_programs;
    std::optional<std::chrono::milliseconds> m_limitOverride;
};

} // namespace mirabo
