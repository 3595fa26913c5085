/*
 * Runs a named shortcut through an external command-line tool and reads that tool's list of names.
 * Both jobs take their process options from one helper, so they share the discarded error output,
 * the time limit and the stop sequence; listing then switches standard output to capture. A failed
 * run throws, while a failed listing becomes an absent result and then an empty list. The action
 * entry point reads the parameters, chooses the input, runs the tool and returns a record that
 * cannot be undone.
 */
#include "actions/Shortcuts.h"

#include "actions/ActionParams.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/Text.h"
#include "platform/ChildProcess.h"

#include <array>
#include <climits>
#include <unistd.h>

namespace mirabo {

namespace {

constexpr std::string_view toolName = "mirabo-shortcuts";

// Listing output is a few names; anything near this size is not a list.
constexpr std::size_t listOutputLimit = std::size_t { 4 } << 20;

ChildProcessOptions toolOptions(
    const ShortcutTool& tool, std::vector<std::string> arguments, std::chrono::milliseconds timeout)
{
    ChildProcessOptions options;
    options.program = tool.program;
    options.arguments = std::move(arguments);
    options.input = ChildInput::inherit;
    options.output = ChildOutput::discard;
    options.errorOutput = ChildOutput::discard;
    options.timeLimit = timeout;
    // These waits come on top of the time limit: SIGTERM gets two seconds and SIGKILL one, so a
    // run limited to 60 seconds can hold its caller a little longer than that.
    options.stopSequence = { { SIGTERM, ShortcutRunner::terminateGrace }, { SIGKILL, std::chrono::seconds(1) } };
    return options;
}

// The length of the line break at the start of `text`, or 0.
std::size_t lineBreakLength(std::string_view text)
{
    // Reads the first byte unchecked, so the text must not be empty. The cast matters where char
    // is signed: 0xC2 and 0xE2 would be negative there and match no case.
    switch (static_cast<unsigned char>(text[0])) {
    case '\r':
        // CR LF is one break of 2 bytes, so "A\r\nB" splits into A and B with no empty piece
        // between.
        return text.size() > 1 && text[1] == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
        return 1;
    // 0xC2 also starts ordinary characters, so the second byte decides and a mismatch is no break.
    case 0xC2: // U+0085 next line
        return text.size() > 1 && static_cast<unsigned char>(text[1]) == 0x85 ? 2 : 0;
    case 0xE2: // U+2028 line separator, U+2029 paragraph separator
        return text.size() > 2 && static_cast<unsigned char>(text[1]) == 0x80
                && (static_cast<unsigned char>(text[2]) == 0xA8 || static_cast<unsigned char>(text[2]) == 0xA9)
            ? 3
            : 0;
    default:
        return 0;
    }
}

} // namespace

ShortcutTool ShortcutTool::installed()
{
    std::array<char, PATH_MAX> buffer {};
    const ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither terminates the text nor reports truncation. A result that fills the whole
    // buffer may have been cut short, so it is not used.
    if (size > 0 && static_cast<std::size_t>(size) < buffer.size()) {
        const auto beside = paths::appendingComponent(
            paths::deletingLastComponent(std::string_view(buffer.data(), static_cast<std::size_t>(size))), toolName);
        if (::access(beside.c_str(), X_OK) == 0)
            return { beside };
    }
    return { std::string(toolName) };
}

std::vector<std::string> ShortcutRunner::arguments(const std::string& name, const Input& input)
{
    std::vector<std::string> result { "run", name };
    if (input.filePath) {
        result.emplace_back("--input-path");
        result.push_back(*input.filePath);
    }
    return result;
}

void ShortcutRunner::run(
    const std::string& name, const Input& input, std::chrono::milliseconds timeout, const ShortcutTool& tool)
{
    // Trimmed in the same way as parseShortcutList trims, so a name picked from the list and one
    // typed with stray spaces reach the tool alike.
    const auto trimmed = trimWhitespaceAndNewlines(name);
    if (trimmed.empty())
        throw ActionError("RunShortcut requires 'shortcut_name' param");
    const auto result = ChildProcess::run(toolOptions(tool, arguments(trimmed, input), timeout));
    // Tested before the status, so that a run stopped at the limit is reported as a timeout and
    // not by whatever status the stop left behind.
    if (result.timedOut)
        throw ActionError("shortcut timed out");
    if (result.terminationStatus() != 0)
        throw ActionError("shortcut exited with status " + std::to_string(result.terminationStatus()));
}

std::optional<std::string> ShortcutCatalog::listOutput(const ShortcutTool& tool, std::chrono::milliseconds timeout)
{
    auto options = toolOptions(tool, { "list" }, timeout);
    options.output = ChildOutput::capture;
    options.outputLimit = listOutputLimit;
    try {
        // A tool that hangs must not hold the rule editor's picker forever.
        auto result = ChildProcess::run(options);
        // Truncated output is refused whole, because the cut could fall inside a name and offer a
        // shortcut that does not exist.
        if (!result.succeeded() || result.outputTruncated || !isValidUtf8(result.standardOutput))
            return std::nullopt;
        // A member of a local is not moved implicitly; without std::move the text would be copied.
        return std::move(result.standardOutput);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::vector<std::string> ShortcutCatalog::parseShortcutList(std::string_view output)
{
    std::vector<std::string> names;
    auto keep = [&](std::string_view piece) {
        auto name = trimWhitespaceAndNewlines(piece);
        if (name.empty())
            return;
        // The first spelling of a name is the one kept; a later canonically equivalent one is
        // dropped.
        for (const auto& kept : names) {
            if (unicodeEquals(kept, name))
                return;
        }
        names.push_back(std::move(name));
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < output.size();) {
        // Stepping by single bytes is enough in UTF-8, since a continuation byte never equals one
        // of the lead bytes tested. For "A\r\nB" the break at 1 has length 2, so A is kept and the
        // next piece starts at 3.
        if (const auto length = lineBreakLength(output.substr(i))) {
            keep(output.substr(start, i - start));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    // The last line may have no break after it. If it has one, this piece is empty and keep drops
    // it.
    keep(output.substr(start));
    return names;
}

std::vector<std::string> ShortcutCatalog::availableShortcutNames(const ShortcutTool& tool)
{
    const auto output = listOutput(tool);
    return output ? parseShortcutList(*output) : std::vector<std::string> {};
}

ShortcutInputMode ActionExecutor::shortcutInputMode(const Action& action)
{
    if (const auto* value = action.params["shortcut_input_mode"]) {
        if (const auto text = value->stringValue())
            return fromRawValue<ShortcutInputMode>(*text).value_or(ShortcutInputMode::matchedFile);
    }
    return ShortcutInputMode::matchedFile;
}

Applied ActionExecutor::runShortcut(const Action& action, const std::string& path, const ShortcutTool& tool)
{
    const auto name = actionParams::requiredString(action, "shortcut_name", "RunShortcut");
    const auto input = shortcutInputMode(action) == ShortcutInputMode::none ? ShortcutRunner::Input::none()
                                                                            : ShortcutRunner::Input::file(path);
    ShortcutRunner::run(name, input, ShortcutRunner::actionTimeLimit, tool);
    // The matched path is returned unchanged, and reverting this record throws.
    return Applied { path, Undo::none(), std::nullopt };
}

std::string ActionExecutor::shortcutDescription(std::string_view name, ShortcutInputMode inputMode)
{
    const auto trimmed = trimWhitespaceAndNewlines(name);
    if (trimmed.empty())
        return "Run shortcut";
    if (inputMode == ShortcutInputMode::none)
        return "Run shortcut: " + trimmed + " with no input";
    return "Run shortcut: " + trimmed;
}

} // namespace mirabo
