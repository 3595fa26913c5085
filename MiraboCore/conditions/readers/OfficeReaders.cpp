#include "conditions/ContentExtractor.h"
#include "conditions/readers/Readers.h"
#include "conditions/readers/XmlText.h"
#include "conditions/readers/ZipMembers.h"
#include "model/Text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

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

std::string_view localName(const char* qualified)
{
    const std::string_view name(qualified);
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Member text from parsed XML, or the plain strip when the member is not
// well-formed XML (its words are still worth searching).
template <typename Walk> std::string parsedOrStripped(const std::string& xml, const Walk& walk)
{
    pugi::xml_document document;
    // The defaults read no DTD, so no declared entity is ever expanded.
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
        return strippedXmlText(xml);
    return walk(document);
}

// The selected members' text, each member's made by `textOf`, with a break
// between members. Members follow the archive's stored order, so slide10
// may come before slide2; a contains test does not care about the order.
ReaderResult memberText(const std::string& path, const std::function<bool(const std::string&)>& selected,
    const std::function<std::string(const ZipMemberList&)>& textOf)
{
    auto read = zipMembers(path, selected, ContentExtractor::textLimit);
    if (std::holds_alternative<OverLimit>(read))
        return ReaderResult::failure(ReaderResult::Outcome::overLimit);
    const auto* members = std::get_if<ZipMemberList>(&read);
    if (!members || members->empty())
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    for (const auto& member : *members) {
        if (!isValidUtf8(member.second))
            return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    }
    auto text = collapsedText(textOf(*members));
    if (text.empty())
        return ReaderResult::failure(ReaderResult::Outcome::noText);
    return ReaderResult::success(std::move(text));
}

// Text of presentation and OpenDocument markup. Inline runs join with no
// space between them, as a word formatted across runs ("F", "ee") is one
// word; paragraphs, cells, rows and pages end with a break.
class MarkupTextWalker : public pugi::xml_tree_walker {
public:
    // Only the character data of these elements counts; empty: all of it.
    std::vector<std::string_view> textElements;
    std::vector<std::string_view> blockElements;
    std::string text;

    bool for_each(pugi::xml_node& node) override
    {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            if (textElements.empty() || isAmong(textElements, localName(node.parent().name())))
                text += node.value();
            return true;
        }
        if (node.type() != pugi::node_element)
            return true;
        const auto name = localName(node.name());
        if (name == "tab") {
            text += '\t';
        } else if (name == "br" || name == "line-break") {
            text += '\n';
        } else if (name == "s") {
            // OpenDocument's run of spaces, text:c of them (one by default).
            text += ' ';
        } else if (isAmong(blockElements, name)) {
            // The break goes before the block: the walker has no end event,
            // and a break before each block separates it from the last.
            text += '\n';
        }
        return true;
    }

private:
    static bool isAmong(const std::vector<std::string_view>& names, std::string_view name)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

std::string markupText(const ZipMemberList& members, std::vector<std::string_view> textElements,
    std::vector<std::string_view> blockElements)
{
    std::string text;
    for (const auto& member : members) {
        text += parsedOrStripped(member.second, [&](pugi::xml_document& document) {
            MarkupTextWalker walker;
            walker.textElements = textElements;
            walker.blockElements = blockElements;
            document.traverse(walker);
            return walker.text;
        });
        text += '\n';
    }
    return text;
}

// The text of a spreadsheet string item: its runs joined, without the
// phonetic reading that East Asian sheets keep beside it.
std::string stringItemText(const pugi::xml_node& item)
{
    std::string text;
    for (const auto& node : item.select_nodes(".//*[local-name()='t']")) {
        bool phonetic = false;
        for (auto parent = node.node().parent(); parent && parent != item; parent = parent.parent())
            phonetic = phonetic || localName(parent.name()) == "rPh";
        if (!phonetic)
            text += node.node().text().get();
    }
    return text;
}

// Worksheets with each cell as its value shows it: a shared-string cell
// holds the index of its text, never to be taken for a number, and is
// resolved to that text. Cells end with a tab, rows with a line feed; the
// shared strings that no cell used follow at the end.
std::string spreadsheetText(const ZipMemberList& members)
{
    std::vector<std::string> strings;
    std::vector<bool> used;
    std::string unstructured;
    for (const auto& [name, xml] : members) {
        if (name != "xl/sharedStrings.xml")
            continue;
        pugi::xml_document document;
        const auto items = document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)
            ? document.document_element().select_nodes("*[local-name()='si']")
            : pugi::xpath_node_set();
        if (items.empty()) {
            unstructured += strippedXmlText(xml) + "\n";
            continue;
        }
        for (const auto& item : items)
            strings.push_back(stringItemText(item.node()));
    }
    used.assign(strings.size(), false);

    std::string text;
    for (const auto& [name, xml] : members) {
        if (name == "xl/sharedStrings.xml")
            continue;
        text += parsedOrStripped(xml, [&](pugi::xml_document& document) {
            std::string sheet;
            for (const auto& row : document.select_nodes("//*[local-name()='row']")) {
                for (const auto& cell : row.node().select_nodes("*[local-name()='c']")) {
                    const std::string_view type = cell.node().attribute("t").value();
                    const auto value = cell.node().select_node("*[local-name()='v']").node().text();
                    if (type == "s") {
                        const auto index = value.as_ullong(strings.size());
                        if (index < strings.size()) {
                            sheet += strings[index];
                            used[index] = true;
                        }
                    } else if (type == "inlineStr") {
                        sheet += stringItemText(cell.node().select_node("*[local-name()='is']").node());
                    } else {
                        sheet += value.get();
                    }
                    sheet += '\t';
                }
                sheet += '\n';
            }
            return sheet;
        });
        text += '\n';
    }
    for (size_t i = 0; i < strings.size(); ++i) {
        if (!used[i])
            text += strings[i] + "\n";
    }
    return text + unstructured;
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
    return memberText(
        path,
        [](const std::string& name) {
            return name == "xl/sharedStrings.xml" || (startsWith(name, "xl/worksheets/") && endsWith(name, ".xml"));
        },
        spreadsheetText);
}

ReaderResult readPresentation(const std::string& path)
{
    return memberText(
        path, [](const std::string& name) { return startsWith(name, "ppt/slides/slide") && endsWith(name, ".xml"); },
        [](const ZipMemberList& members) { return markupText(members, { "t" }, { "p" }); });
}

ReaderResult readOpenDocument(const std::string& path)
{
    return memberText(
        path, [](const std::string& name) { return name == "content.xml"; },
        [](const ZipMemberList& members) {
            return markupText(members, {}, { "p", "h", "table-cell", "covered-table-cell", "table-row", "page" });
        });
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
