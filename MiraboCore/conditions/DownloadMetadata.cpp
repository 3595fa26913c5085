/*
 * Reads a file's download origin from its extended attributes. The address side starts at
 * whereFroms, whose list websiteURLs narrows to web addresses; the application side reads the
 * quarantine record and leaves its parsing to agentFromQuarantine. Missing or unusable data gives
 * an empty list or none.
 */
#include "conditions/DownloadMetadata.h"

#include "conditions/TextMatch.h"
#include "model/Text.h"
#include "platform/ExtendedAttributes.h"
#include "platform/PropertyList.h"

namespace mirabo::DownloadMetadata {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// None when an escape is malformed or the decoded bytes are not UTF-8.
std::optional<std::string> removingPercentEncoding(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the sign is at 1 and 1 + 2 reaches the
        // size 3, so decoding fails.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment steps past the sign.
        i += 2;
    }
    // Checked only once everything is decoded, because one character may span several escapes, as
    // in "%C3%A9".
    if (!isValidUtf8(out))
        return std::nullopt;
    return out;
}

} // namespace

std::vector<std::string> whereFroms(const std::string& path)
{
    // An existing list attribute settles the answer even when it decodes to nothing; the other two
    // attributes are then not consulted.
    if (const auto bytes = extendedAttributes::read(path, whereFromsAttribute)) {
        std::vector<std::string> entries;
        if (const auto elements = propertyList::decodeArray(*bytes)) {
            for (const auto& element : *elements) {
                if (element)
                    entries.push_back(*element);
            }
        }
        return entries;
    }
    std::vector<std::string> entries;
    for (const char* name : { originURLAttribute, referrerURLAttribute }) {
        auto value = extendedAttributes::read(path, name);
        if (value && isValidUtf8(*value))
            entries.push_back(std::move(*value));
    }
    return entries;
}

std::vector<std::string> websiteURLs(const std::string& path)
{
    std::vector<std::string> urls;
    for (auto& entry : whereFroms(path)) {
        // The lowercased copy serves the scheme test only, so the entry itself keeps its spelling.
        const auto lower = textMatch::lowercased(entry);
        if (lower.starts_with("http://") || lower.starts_with("https://"))
            urls.push_back(std::move(entry));
    }
    return urls;
}

std::optional<std::string> agentFromQuarantine(const std::string& record)
{
    if (!isValidUtf8(record))
        return std::nullopt;
    // Only the third field matters, so split no further than needed.
    const auto first = record.find(';');
    if (first == std::string::npos)
        return std::nullopt;
    const auto second = record.find(';', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    // The third separator is optional. In "a;b;My%20App;d" the separators before and after the
    // field are at 3 and 12, so 8 characters are taken.
    const auto third = record.find(';', second + 1);
    const std::string field
        = record.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    // A field that does not decode, such as "50% App", is used as it stands. Trimming comes after
    // decoding so that an escaped space at either end goes too.
    auto name = trimWhitespace(removingPercentEncoding(field).value_or(field));
    if (name.empty())
        return std::nullopt;
    return name;
}

std::optional<std::string> downloadedWithApp(const std::string& path)
{
    const auto bytes = extendedAttributes::read(path, quarantineAttribute);
    if (!bytes)
        return std::nullopt;
    return agentFromQuarantine(*bytes);
}

} // namespace mirabo::DownloadMetadata
