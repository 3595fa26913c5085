#include "conditions/ContentExtractor.h"
#include "conditions/readers/Readers.h"
#include "conditions/readers/XmlText.h"
#include "conditions/readers/ZipMembers.h"
#include "model/Text.h"

#include <pugixml.hpp>

#include <string_view>

namespace mirabo::readers {
namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The selected members, stripped of their XML. Members follow the archive's
// stored order, so slide10 may come before slide2; a contains test does not
// care about the order.
ReaderResult memberText(const std::string& path, const std::function<bool(const std::string&)>& selected)
{
    auto read = zipText(path, selected, ContentExtractor::textLimit);
    auto* bytes = std::get_if<std::string>(&read);
    if (!bytes)
        return failureOf(read);
    if (bytes->empty() || !isValidUtf8(*bytes))
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    auto text = strippedXmlText(*bytes);
    if (text.empty())
        return ReaderResult::failure(ReaderResult::Outcome::noText);
    return ReaderResult::success(std::move(text));
}

std::string_view localName(const char* qualified)
{
    const std::string_view name(qualified);
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Word's body text: the runs' text elements, with tabs and breaks as they
// read, and one line break between paragraphs. Deleted text of tracked
// changes is in other elements and stays out.
class WordTextWalker : public pugi::xml_tree_walker {
public:
    std::string text;

    bool for_each(pugi::xml_node& node) override
    {
        if (node.type() != pugi::node_element)
            return true;
        const auto name = localName(node.name());
        if (name == "t") {
            for (const auto child : node.children()) {
                if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                    text += child.value();
            }
        } else if (name == "tab") {
            text += '\t';
        } else if (name == "br" || name == "cr") {
            text += '\n';
        } else if (name == "p" && !text.empty() && text.back() != '\n') {
            text += '\n';
        }
        return true;
    }
};

} // namespace

ReaderResult readSpreadsheet(const std::string& path)
{
    return memberText(path, [](const std::string& name) {
        return name == "xl/sharedStrings.xml" || (startsWith(name, "xl/worksheets/") && endsWith(name, ".xml"));
    });
}

ReaderResult readPresentation(const std::string& path)
{
    return memberText(
        path, [](const std::string& name) { return startsWith(name, "ppt/slides/slide") && endsWith(name, ".xml"); });
}

ReaderResult readOpenDocument(const std::string& path)
{
    return memberText(path, [](const std::string& name) { return name == "content.xml"; });
}

ReaderResult readWordXml(const std::string& path)
{
    const auto archive = ZipArchive::open(path);
    if (!archive)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    const auto index = archive->find("word/document.xml");
    if (!index)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    auto read = archive->readEntry(*index, ContentExtractor::textLimit);
    auto* bytes = std::get_if<std::string>(&read);
    if (!bytes)
        return failureOf(read);
    pugi::xml_document document;
    // The defaults read no DTD, so no declared entity is ever expanded;
    // white space is kept because a run of spaces is text in Word.
    const auto parsed = document.load_buffer(
        bytes->data(), bytes->size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!parsed)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    WordTextWalker walker;
    document.traverse(walker);
    return textOrNoText(std::move(walker.text));
}

} // namespace mirabo::readers
