/*
 * Turns RTF, RTFD, Word 97 and Office Open XML documents into a ReaderResult, going by the type
 * the caller passes and not by the bytes. RTF is loaded and parsed in this process, Word 97 goes
 * through a child process, and Office Open XML is handed on to readWordXml. The RTF and Word 97
 * paths pass their text to textOrNoText last, once it is known to be readable.
 */
#include "conditions/ContentExtractor.h"
#include "conditions/readers/ReaderSupport.h"
#include "conditions/readers/Readers.h"
#include "conditions/readers/RtfText.h"
#include "model/Paths.h"
#include "model/Text.h"
#include "platform/ChildProcess.h"

#include <sys/stat.h>

#include <exception>

namespace mirabo::readers {
namespace {

ReaderResult readRtfFile(const std::string& path)
{
    // The limit applies to the RTF source, markup and pictures included, and not to the text that
    // comes out of it.
    auto read = readFileBounded(path, ContentExtractor::textLimit);
    auto* bytes = std::get_if<std::string>(&read);
    if (!bytes)
        return failureOf(read);
    auto text = rtfText(*bytes);
    if (!text)
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    return textOrNoText(std::move(*text));
}

// A Word 97 document through antiword, one line per paragraph, in UTF-8.
ReaderResult readWord97(const std::string& path, const WordProcessorPrograms& programs)
{
    // stat follows symbolic links, so a link to a regular file passes, while a folder, FIFO or
    // device is refused before a process is started for it.
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    ChildProcessOptions options;
    options.program = programs.antiword;
    // "--" keeps a file name that starts with "-" from reading as a switch.
    options.arguments = { "-m", "UTF-8.txt", "-w", "0", "--", path };
    options.errorOutput = ChildOutput::discard;
    // One byte of room past the limit lets output that is just too long show in the size check
    // below: textLimit bytes pass, textLimit + 1 are overLimit.
    options.outputLimit = static_cast<size_t>(ContentExtractor::textLimit) + 1;
    options.timeLimit = programs.timeLimit;
    ChildResult result;
    try {
        result = ChildProcess::run(options);
    } catch (const std::exception&) {
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    }
    if (!result.succeeded())
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    if (result.outputTruncated || result.standardOutput.size() > ContentExtractor::textLimit)
        return ReaderResult::failure(ReaderResult::Outcome::overLimit);
    // This comes after the limit check because output cut inside a character would be invalid
    // UTF-8 and read as cannotRead instead of overLimit.
    if (!isValidUtf8(result.standardOutput))
        return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
    return textOrNoText(std::move(result.standardOutput));
}

} // namespace

ReaderResult readWordProcessor(const std::string& path, WordProcessorType type, const WordProcessorPrograms& programs)
{
    switch (type) {
    case WordProcessorType::rtf:
        return readRtfFile(path);
    case WordProcessorType::rtfd: {
        // An RTFD document is a folder; its text is the TXT.rtf inside, and
        // the attachments beside it carry none.
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
        return readRtfFile(paths::appendingComponent(path, "TXT.rtf"));
    }
    case WordProcessorType::doc:
        return readWord97(path, programs);
    case WordProcessorType::officeOpenXML:
        return readWordXml(path);
    }
    return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
}

} // namespace mirabo::readers
