#pragma once

#include "conditions/readers/ReaderSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct zip;

namespace mirabo::readers {

// A ZIP archive opened read-only, for taking single members out of office
// documents. Members are always read with a bound on their inflated size:
// the archive's own size says nothing about what its members inflate to.
class ZipArchive {
public:
    // None when the file is not a regular file or not a readable archive.
    static std::optional<ZipArchive> open(const std::string& path);

    uint64_t entryCount() const;
    // The entry's path as the archive stores it (UTF-8 or guessed); empty
    // when it cannot be read.
    std::string entryName(uint64_t index) const;
    // The member's inflated bytes, at most `limit` of them.
    BoundedRead readEntry(uint64_t index, uint64_t limit) const;
    // The first member of exactly that path.
    std::optional<uint64_t> find(const std::string& name) const;

private:
    struct Closer {
        void operator()(::zip* archive) const;
    };
    explicit ZipArchive(::zip* archive);
    std::unique_ptr<::zip, Closer> m_archive;
};

// The selected members, name and bytes, in the archive's stored order. A
// member that fails to inflate is left out. Unreadable when the archive
// cannot be opened; OverLimit as soon as the members and a line feed after
// each would exceed `limit`.
using ZipMemberList = std::vector<std::pair<std::string, std::string>>;
std::variant<ZipMemberList, OverLimit, Unreadable> zipMembers(
    const std::string& path, const std::function<bool(const std::string& name)>& selected, uint64_t limit);

// The selected members' bytes in the archive's stored order, each followed by
// one line feed. A member that fails to inflate is left out. Unreadable when
// the archive cannot be opened; OverLimit as soon as the collected bytes
// would exceed `limit`.
BoundedRead zipText(
    const std::string& path, const std::function<bool(const std::string& name)>& selected, uint64_t limit);

} // namespace mirabo::readers
