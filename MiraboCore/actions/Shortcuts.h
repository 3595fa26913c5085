#pragma once

#include "actions/Undo.h"
#include "model/Enums.h"
#include "model/ModelValues.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// What a Shortcut run receives.
enum class ShortcutInputMode { matchedFile, none };

template <> struct EnumTable<ShortcutInputMode> {
    static constexpr EnumEntries<ShortcutInputMode, 2> entries { {
        { ShortcutInputMode::matchedFile, "matched_file" },
        { ShortcutInputMode::none, "none" },
    } };
};

constexpr std::string_view label(ShortcutInputMode mode)
{
    return mode == ShortcutInputMode::none ? "No input" : "Matched file";
}

// The Shortcuts command-line program. The installed one sits next to the
// application's binary, else it is looked up on PATH; tests point at a
// freshly built one.
struct ShortcutTool {
    std::string program;

    static ShortcutTool installed();
};

namespace ShortcutRunner {

inline constexpr std::chrono::milliseconds actionTimeLimit { std::chrono::seconds(60) };
// How long a Shortcut gets to end after SIGTERM before its group is killed.
inline constexpr std::chrono::milliseconds terminateGrace { std::chrono::seconds(2) };

struct Input {
    std::optional<std::string> filePath; // absent: no input

    static Input file(std::string path) { return Input { std::move(path) }; }
    static Input none() { return Input {}; }
};

// "run", the name as one argument, then "--input-path" and the path when
// the input is a file.
std::vector<std::string> arguments(const std::string& name, const Input& input);

// Runs the Shortcut and waits for it. Throws ActionError ("RunShortcut
// requires 'shortcut_name' param" for a blank name, "shortcut timed out",
// "shortcut exited with status N") or std::system_error when the tool
// cannot start.
void run(const std::string& name, const Input& input, std::chrono::milliseconds timeout,
    const ShortcutTool& tool = ShortcutTool::installed());

} // namespace ShortcutRunner

namespace ShortcutCatalog {

// The names for the Shortcut picker; empty when listing fails in any way.
std::vector<std::string> availableShortcutNames(const ShortcutTool& tool = ShortcutTool::installed());

// The tool's "list" output when it exits 0 in time with UTF-8 text.
std::optional<std::string> listOutput(const ShortcutTool& tool = ShortcutTool::installed(),
    std::chrono::milliseconds timeout = ShortcutRunner::actionTimeLimit);

// One name per line, trimmed, blank lines and repeats dropped, in order.
std::vector<std::string> parseShortcutList(std::string_view output);

} // namespace ShortcutCatalog

namespace ActionExecutor {

// The "shortcut_input_mode" parameter; matchedFile unless it names a case.
ShortcutInputMode shortcutInputMode(const Action& action);

Applied runShortcut(
    const Action& action, const std::string& path, const ShortcutTool& tool = ShortcutTool::installed());

// The plan's description of a Run Shortcut action.
std::string shortcutDescription(std::string_view name, ShortcutInputMode inputMode);

} // namespace ActionExecutor

} // namespace mirabo
