// The texts of a pass's account. Each verdict has a code (for JSON, stable)
// and a phrase (for people). A path that is no local fixed-drive path is
// told apart here, from its text and its drive's type, since the pass only
// needs to know that it may not read there.
#include "CheckReport.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "JsonStrictCheck.h"
#include "rtl/Exceptions.h"
#include "rtl/Text.h"

namespace prefetchctl {

namespace {

using namespace pass_account;

struct Phrase {
    const char* code;
    std::string text;
};

Phrase ProductPhrase(ProductVerdict verdict) {
    switch (verdict) {
        case pvTaken:
            return {"taken", "taken"};
        case pvNamedTwice:
            return {"named-twice", "named twice: its folder is in the set already"};
        case pvNoRecord:
            return {"no-record", "passed over: the repository gave no record"};
        case pvNullItem:
            return {"null-item", "passed over: the item is null"};
        case pvOtherProduct:
            return {"other-product", "passed over: not the product asked for"};
        case pvNoFolder:
            return {"no-folder", "passed over: no folder given"};
        case pvNotLocal:
            return {"not-local", "passed over: not an absolute folder on a local fixed drive"};
        case pvUnspellable:
            return {"unspellable", "passed over: a folder the ANSI code page cannot spell exactly"};
        case pvDeviceName:
            return {"device-name", "passed over: a folder named like a device"};
        case pvMissingFolder:
            return {"missing-folder", "passed over: no such folder"};
        case pvNoPrefetchFolder:
            return {"no-prefetch-folder", "passed over: no QXPrefetch\\ folder"};
        case pvNoSwitchFile:
            return {"no-switch-file", "passed over: KDZozozeriv.exe present, no PreReader.cfg"};
        case pvSwitchedOff:
            return {"switched-off", "passed over: switched off"};
    }
    return {"unknown", "unknown"};
}

// Why a path is no local fixed-drive path.
Phrase NotLocalPhrase(const std::string& path) {
    if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0)
        return {"device-path", "a device path"};
    if (path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0) return {"network-path", "a network path"};
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') {
        // The pass expands the variables it knows; one left in the text is misspelt.
        const std::size_t open = path.find('%');
        const std::size_t close = open == std::string::npos ? open : path.find('%', open + 1);
        if (close != std::string::npos && close > open + 1) {
            return {"relative", path.substr(open, close - open + 1) + " is not a known path variable"};
        }
        return {"relative", "not an absolute path"};
    }
    const char root[] = {path[0], ':', '\\', '\0'};
    switch (::GetDriveTypeA(root)) {
        case DRIVE_REMOTE:
            return {"network-drive", "on a network drive"};
        case DRIVE_CDROM:
            return {"cd-drive", "on a CD drive"};
        case DRIVE_REMOVABLE:
            return {"removable-drive", "on a removable drive"};
        case DRIVE_NO_ROOT_DIR:
            return {"no-drive", "on a drive that does not exist"};
        default:
            return {"not-local", "not on a local fixed drive"};
    }
}

Phrase LinePhrase(LineVerdict verdict, const std::string& path) {
    switch (verdict) {
        case lvRead:
            return {"read", "read"};
        case lvUnresolvedVariable:
            return {"unresolved-variable", "a path variable without a value"};
        case lvNotLocal:
            return NotLocalPhrase(path);
        case lvDirective:
            return {"directive", "a directive"};
        case lvMissing: {
            const DWORD attributes = ::GetFileAttributesA(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return {"missing", "a folder, not a file: a folder entry ends with \\*"};
            return {"missing", "no such file"};
        }
        case lvBuiltinExtension:
            return {"excluded-extension", "an excluded extension"};
        case lvFilterExt:
            return {"filterext", "filtered by FILTEREXT"};
        case lvTempFolder:
            return {"temp-folder", "below a \\temp\\ folder"};
        case lvFilterDir:
            return {"filterdir", "filtered by FILTERDIR"};
        case lvOverSizeCap:
            return {"over-size-cap", "over 100 MiB below a folder entry"};
        case lvSubfolder:
            return {"folder", "a folder"};
        case lvCannotOpen:
            return {"cannot-open", "cannot be opened as a pass opens it"};
        case lvDeviceName:
            return {"device-name", "a name the system takes for a device"};
        case lvOverBudget:
            return {"over-budget", "over the pass's memory budget"};
        case lvReadBefore:
            return {"read-before", "the same file read before in the pass, by another name"};
    }
    return {"unknown", "unknown"};
}

// What a pass meets deleting an empty list file that it keeps.
Phrase KeptPhrase(EmptyListVerdict verdict) {
    switch (verdict) {
        case evDeleted:
            return {"", ""};
        case evNotOwn:
            return {"not-own", "not a list file directly in the product's own QXPrefetch\\ folder"};
        case evLinked:
            return {"linked", "the folder or the file is a link, or not where its name says"};
        case evChanged:
            return {"changed", "on its handle no plain file of one name holding only NUL bytes"};
        case evCannotOpen:
            return {"cannot-open", "it cannot be opened for deletion"};
        case evCannotMark:
            return {"cannot-mark", "the system refuses to delete it"};
    }
    return {"unknown", "unknown"};
}

// The system's reason, where there is one, as " (...)".
std::string ErrorText(unsigned long error) {
    return error == 0 ? std::string() : " (" + SystemErrorMessage(error) + ")";
}

std::string EmptyListText(const ListFile& file) {
    if (file.deleted) return ": empty, a pass deletes it";
    if (!file.deletionTried) return ": empty, kept";
    return std::string(": empty, kept: ") + KeptPhrase(file.deletion).text + ErrorText(file.deletionError);
}

// The same two words stand in the "sources" array of CheckJson; keep them equal so that a reader
// can match the lists.
const char* SourceName(ProductSource source) {
    return source == psRepository ? "repository" : "keeper list";
}

// An absent library wins over missing names. The result is printed as text and also stored as the
// JSON state, so a new wording changes both.
std::string RepositoryState(const PassRecord& record) {
    if (!record.repositoryLoaded) return "absent";
    return record.repositoryMissingNames.empty() ? "loaded" : "names missing";
}

// Tested in the order in which reading can stop. A negative item count marks a list that exists
// but could not be read; a count of 0 is a list that was read and is empty.
std::string KeeperListState(const PassRecord& record) {
    if (!record.keeperListReached) return "not read";
    if (!record.keeperListExists) return "absent";
    if (record.keeperListItems < 0) return "unreadable";
    return "read";
}

std::string SourcesOf(const ProductRun& product) {
    if (product.fromRepository && product.fromKeeperList) return "repository and keeper list";
    return product.fromRepository ? "repository" : product.fromKeeperList ? "keeper list" : "none";
}

// Adds the quotes and escapes nothing, so it is for text only; JSON strings go through JsonString.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// What a directive line sets: the rule that takes directives only from the
// first five lines and never from the last, the later one winning, as the
// interpretation applies it to the merged list.
std::string DirectiveEffect(const ProductRun& product, std::size_t index) {
    const std::string& written = product.lines[index].written;
    // Callers pass directive lines only, so a line without the FILTEREXT mark is taken as
    // FILTERDIR. The mark may stand anywhere in the written line, and a line with both marks
    // counts as FILTEREXT.
    const bool ext = written.find("!%CMD:FILTEREXT%") != std::string::npos;
    // The index counts from 0. Of eight lines, 0 to 4 can set a filter; of four lines, only 0 to
    // 2, since 3 is the last. Adding 1 to the index, not taking 1 from the size, avoids unsigned
    // wrap-around.
    if (index >= 5 || index + 1 >= product.lines.size())
        return "no effect: not among the first five lines or last";
    for (std::size_t later = index + 1; later < 5 && later + 1 < product.lines.size(); ++later)
        if (product.lines[later].written.find(ext ? "!%CMD:FILTEREXT%" : "!%CMD:FILTERDIR%") !=
            std::string::npos)
            return "no effect: replaced by a later one";
    // The value is the one the interpretation ended with, not one parsed again from the line, so
    // the report shows what really filtered.
    return std::string("sets ") +
           (ext ? "FILTEREXT to " + Quoted(product.filterExt) : "FILTERDIR to " + Quoted(product.filterDir));
}

// "1 file", "2 files".
std::string Many(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "(2 no such file, 1 not an absolute path)", from each reason's count.
std::string Reasons(const std::map<std::string, int>& counts) {
    std::string text;
    for (const auto& [reason, count] : counts)
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
    return "(" + text + ")";
}

std::string EntryReason(const FolderFile& entry) {
    std::string reason = LinePhrase(entry.verdict, entry.path).text;
    if (!entry.matched.empty()) reason += " " + Quoted(entry.matched);
    return reason;
}

// A folder whose rule passes over everything below it too: FILTERDIR and
// the \temp\ rule match a part of the path. An excluded extension matches
// the folder's own name only, and the files below it are read.
bool PassedOverWhole(const FolderFile& entry) {
    return entry.folder && (entry.verdict == lvFilterDir || entry.verdict == lvTempFolder);
}

// For each entry of a folder entry, whether it is passed over below a folder
// that is passed over whole: such a folder is told as one, not file by
// file. Each entry looks up its own parent folders, so the cost is the
// listing's length times its depth.
std::vector<bool> BelowFoldersPassedOver(const ListLine& line) {
    std::set<std::string> folders;
    for (const FolderFile& entry : line.entries)
        if (PassedOverWhole(entry)) folders.insert(entry.path + "\\");
    std::vector<bool> below(line.entries.size(), false);
    if (folders.empty()) return below;
    for (std::size_t i = 0; i < line.entries.size(); ++i) {
        if (line.entries[i].verdict == lvRead || line.entries[i].verdict == lvSubfolder) continue;
        const std::string& path = line.entries[i].path;
        for (std::size_t cut = path.find('\\'); cut != std::string::npos && !below[i];
             cut = path.find('\\', cut + 1))
            below[i] = cut + 1 < path.size() && folders.count(path.substr(0, cut + 1)) > 0;
    }
    return below;
}

std::string Counts(const ListLine& line) {
    const std::vector<bool> below = BelowFoldersPassedOver(line);
    std::map<std::string, int> reasons, wholeReasons, nameReasons;
    std::size_t files = 0, whole = 0, byName = 0, inside = 0;
    for (std::size_t i = 0; i < line.entries.size(); ++i) {
        const FolderFile& entry = line.entries[i];
        if (entry.verdict == lvRead || entry.verdict == lvSubfolder) continue;
        if (below[i]) {
            inside += entry.folder ? 0 : 1;
        } else if (PassedOverWhole(entry)) {
            ++wholeReasons[EntryReason(entry)];
            ++whole;
        } else if (entry.folder) {
            ++nameReasons[EntryReason(entry)];
            ++byName;
        } else {
            ++reasons[EntryReason(entry)];
            ++files;
        }
    }
    std::string text = Many(static_cast<std::size_t>(line.filesRead), "file", "files") + ", " +
                       SizeText(line.bytesRead) + " read";
    if (files > 0) text += "; " + std::to_string(files) + " passed over " + Reasons(reasons);
    if (whole > 0) {
        text += "; " + Many(whole, "folder", "folders") + " passed over whole " + Reasons(wholeReasons);
        if (inside > 0) text += " with the " + Many(inside, "file", "files") + " below";
    }
    if (byName > 0)
        text += "; " + Many(byName, "folder", "folders") + " passed over by name " + Reasons(nameReasons) +
                ", the files below taken on their own";
    if (line.folders > 0)
        text += "; " + Many(static_cast<std::size_t>(line.folders), "subfolder", "subfolders") + " walked";
    if (!line.loops.empty())
        text += "; " + Many(line.loops.size(), "folder loop", "folder loops") + " not descended";
    return text;
}

// Why SYSTEMDRIVE names no drive.
std::string SystemDriveInWords(const PassRecord& record) {
    if (record.systemDrive.empty()) return "SYSTEMDRIVE is empty";
    return "SYSTEMDRIVE is " + Quoted(record.systemDrive) + ", not a drive";
}

// A line of text output as it may reach a terminal: the control bytes of
// names and list lines (an escape sequence, a bell, a line break inside a
// name) shown as \xNN rather than acted on. No byte of a longer character
// is below 0x20 in any ANSI code page.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        out += escape;
    }
    return out;
}

// Expects ANSI text. Text that went through it once must not go through again, or its non-ASCII
// characters are garbled.
std::string Utf8(const std::string& ansi) {
    return WideToUtf8(AnsiToWide(ansi));
}

// --- JSON -------------------------------------------------------------------

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE4 is negative and would pass the test for
        // control characters below; the cast keeps it at 228.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A small writer of one JSON object after another, with commas in place.
class JsonOut {
public:
    // The comma and the name belong to the enclosing level, so Key runs before first_ is set for
    // the new one. The caller picks the bracket and has to close it with its partner, as nothing
    // here keeps track of nesting.
    JsonOut& Open(const char* name, char bracket) {
        Key(name);
        text_ += bracket;
        first_ = true;
        return *this;
    }
    // A closed object or array is itself an item of its parent, so whatever follows needs a comma.
    // This is why one flag does without a stack: Open "{", Int a 1, Open b "[", Close "]", Int c 2
    // gives {"a":1,"b":[],"c":2.
    JsonOut& Close(char bracket) {
        text_ += bracket;
        first_ = false;
        return *this;
    }
    JsonOut& String(const char* name, const std::string& value) { return Raw(name, JsonString(value)); }
    // For unsigned 64-bit figures such as byte totals; Int below keeps the sign, which the keeper
    // list's item count needs when it is negative.
    JsonOut& Number(const char* name, std::uint64_t value) { return Raw(name, std::to_string(value)); }
    JsonOut& Int(const char* name, int value) { return Raw(name, std::to_string(value)); }
    JsonOut& Bool(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }
    JsonOut& Null(const char* name) { return Raw(name, "null"); }
    const std::string& Text() const { return text_; }

private:
    // A null name: an array item.
    void Key(const char* name) {
        // The comma goes before an item, not after it, so the writer need not know which item is
        // the last.
        if (!first_) text_ += ',';
        first_ = false;
        if (name) text_ += JsonString(name) + ":";
    }
    // The value goes out as it stands, so it has to be finished JSON; String escapes its value
    // before it comes here.
    JsonOut& Raw(const char* name, const std::string& value) {
        Key(name);
        text_ += value;
        return *this;
    }
    std::string text_;
    bool first_ = true;
};

void JsonLine(JsonOut& json, const ProductRun& product, std::size_t index, bool withFiles) {
    const ListLine& line = product.lines[index];
    const Phrase phrase = LinePhrase(line.verdict, line.expanded);
    json.Open(nullptr, '{')
        .String("written", line.written)
        .String("expanded", line.expanded + (line.folderEntry ? "*" : ""))
        .String("kind", line.verdict == lvDirective ? "directive"
                        : line.folderEntry          ? "folder"
                                                    : "file")
        .String("outcome", line.verdict == lvRead ? "read" : "passed-over")
        .String("reason", line.verdict == lvRead ? "" : phrase.code);
    if (line.verdict == lvDirective) json.String("effect", DirectiveEffect(product, index));
    json.Int("files", line.filesRead).Number("bytes", line.bytesRead).Number("openError", line.openError);
    if (line.folderEntry && line.verdict == lvRead) {
        json.Int("passedOver", line.passedOver)
            .Int("folders", line.folders)
            .Int("foldersPassedOver", line.foldersPassedOver);
        json.Open("folderLoops", '[');
        for (const std::string& loop : line.loops) json.String(nullptr, loop);
        json.Close(']');
        if (withFiles) {
            json.Open("entries", '[');
            for (const FolderFile& entry : line.entries) {
                json.Open(nullptr, '{')
                    .String("path", entry.path)
                    .Number("size", static_cast<std::uint64_t>(entry.size))
                    .String("outcome", entry.verdict == lvRead ? "read" : "passed-over")
                    .String("reason",
                            entry.verdict == lvRead ? "" : LinePhrase(entry.verdict, entry.path).code)
                    .String("matched", entry.matched)
                    .Bool("folder", entry.folder)
                    .Number("openError", entry.openError)
                    .Close('}');
            }
            json.Close(']');
        }
    }
    json.Close('}');
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
    char text[64];
    if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes),
                      bytes == 1 ? "byte" : "bytes");
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// What became of the merged lines of every product, so that the totals say
// how many lines were passed over and why without one reading every line.
struct LineTotals {
    int merged = 0, filesRead = 0, foldersWalked = 0, directives = 0, passedOver = 0;
    std::map<std::string, int> byPhrase, byCode;
};

LineTotals TotalsOfLines(const PassRecord& record) {
    LineTotals totals;
    for (const ProductRun& product : record.products)
        for (const ListLine& each : product.lines) {
            ++totals.merged;
            if (each.verdict == lvDirective) {
                ++totals.directives;
            } else if (each.verdict == lvRead) {
                ++(each.folderEntry ? totals.foldersWalked : totals.filesRead);
            } else {
                const Phrase phrase = LinePhrase(each.verdict, each.expanded);
                ++totals.passedOver;
                ++totals.byPhrase[phrase.text];
                ++totals.byCode[phrase.code];
            }
        }
    return totals;
}

// "6: 2 files read, 1 folder entry walked, 1 directive, 2 passed over (2 no such file)".
std::string LinesInTotal(const PassRecord& record) {
    const LineTotals totals = TotalsOfLines(record);
    std::string parts;
    const auto add = [&parts](int count, const char* one, const char* many) {
        if (count > 0)
            parts += (parts.empty() ? "" : ", ") + Many(static_cast<std::size_t>(count), one, many);
    };
    add(totals.filesRead, "file read", "files read");
    add(totals.foldersWalked, "folder entry walked", "folder entries walked");
    add(totals.directives, "directive", "directives");
    if (totals.passedOver > 0)
        parts += (parts.empty() ? "" : ", ") + std::to_string(totals.passedOver) + " passed over " +
                 Reasons(totals.byPhrase);
    return std::to_string(totals.merged) + (parts.empty() ? "" : ": " + parts);
}

// No source names the product asked for: the one cause of reading nothing
// that is the caller's own mistake rather than the machine's state.
bool NoSourceNamesTheFilter(const PassRecord& record) {
    if (record.filterPID.empty() || !record.error.empty() || !record.repositoryLoaded) return false;
    for (const SourceProduct& product : record.sourceProducts)
        if (product.verdict != pvOtherProduct) return false;
    return true;
}

std::string CheckText(const PassRecord& record, bool withFiles) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += Printable(text) + "\r\n"; };
    line(
        "check: a pass over " +
        (record.filterPID.empty() ? std::string("all products") : "the product " + Quoted(record.filterPID)) +
        ", as the library would run it now (nothing read, nothing deleted)");
    line("sources");
    std::string repository = "  repository library " + record.repositoryPath + ": " + RepositoryState(record);
    for (const std::string& name : record.repositoryMissingNames) repository += " " + name;
    line(repository);
    if (!record.systemDriveUsable)
        line("    " + SystemDriveInWords(record) +
             ", which makes the repository unavailable: no library is loaded from it");
    if (!record.repositoryLoaded) line("    without it a pass ends here: neither source is read");
    for (const SourceProduct& product : record.sourceProducts) {
        if (product.source != psRepository) continue;
        std::string text = "  repository product " + Quoted(product.id);
        if (!product.given.empty()) text += " path " + product.given;
        if (!product.folder.empty() && product.folder != product.given) text += " -> " + product.folder;
        text += ": " + std::string(ProductPhrase(product.verdict).text);
        if (product.hasSwitch)
            text += " (KDZozozeriv.exe present, extension value " + Quoted(product.switchValue) + ")";
        line(text);
    }
    std::string keeper = "  keeper list " + record.keeperListPath + ": " + KeeperListState(record);
    if (record.keeperListItems >= 0) keeper += ", " + Many(static_cast<std::size_t>(record.keeperListItems), "item", "items");
    line(keeper);
    if (const std::vector<KeeperListSpot> spots = KeeperListSpots(record); !spots.empty())
        line("    not clean JSON: " + std::to_string(spots.size()) +
             (spots.size() == 1 ? " spot is" : " spots are") + " not read as written, the first at line " +
             std::to_string(spots[0].line) + ", column " + std::to_string(spots[0].column) + ": " +
             WideToAnsi(Utf8ToWide(spots[0].message)) + " (`prefetchctl json " + record.keeperListPath +
             " --strict` lists them)");
    for (const SourceProduct& product : record.sourceProducts) {
        if (product.source != psKeeperList) continue;
        std::string text = "  keeper-list product " + Quoted(product.id);
        if (!product.given.empty()) text += " folder " + product.given;
        if (!product.folder.empty() && product.folder != product.given) text += " -> " + product.folder;
        text += ": " + std::string(ProductPhrase(product.verdict).text);
        if (product.hasSwitch)
            text += " (KDZozozeriv.exe present, PreReader.cfg says " + product.switchValue + ")";
        line(text);
    }
    if (!record.error.empty())
        line("  the pass ended by an error while reading " + record.errorStage + ": " +
             WithoutClassName(record.error));
    if (!record.error.empty()) line("    that is: " + ErrorInWords(record));

    line("products");
    for (const ProductRun& product : record.products) {
        std::string ids;
        for (const std::string& id : product.ids) ids += (ids.empty() ? "" : ", ") + Quoted(id);
        line("  " + product.folder + " (" + ids + " from the " + SourcesOf(product) + ")");
        if (product.listFiles.empty()) line("    no list files");
        for (const ListFile& file : product.listFiles) {
            if (file.overLimit)
                line("    list file " + file.path + ": passed over, " + std::to_string(file.size) +
                     (file.size > (16u << 20)
                          ? " bytes, over the 16 MiB limit"
                          : " bytes, over the 32 MiB limit of a product's list files together"));
            else if (file.lines > 0)
                line("    list file " + file.path + ": " +
                     Many(static_cast<std::size_t>(file.lines), "line", "lines") + " merged");
            else
                line("    list file " + file.path + EmptyListText(file));
        }
        if (!product.interpreted) continue;
        if (!product.filterExt.empty() || !product.filterDir.empty())
            line("    filters: FILTEREXT " + Quoted(product.filterExt) + ", FILTERDIR " +
                 Quoted(product.filterDir));
        for (std::size_t index = 0; index < product.lines.size(); ++index) {
            const ListLine& each = product.lines[index];
            std::string text = "    line " + Quoted(each.written);
            if (each.expanded != each.written) text += " -> " + each.expanded + (each.folderEntry ? "*" : "");
            text += ": ";
            if (each.verdict == lvDirective)
                text += "a directive, " + DirectiveEffect(product, index);
            else if (each.verdict != lvRead)
                text += std::string("passed over: ") + LinePhrase(each.verdict, each.expanded).text +
                        ErrorText(each.openError);
            else if (each.folderEntry)
                text += "folder entry, " + Counts(each);
            else
                text += "read, " + SizeText(each.size);
            line(text);
            if (withFiles) {
                // One "read PATH (SIZE)" line per file read, file entries too,
                // so that a script can take the list from here.
                if (!each.folderEntry && each.verdict == lvRead)
                    line("      read " + each.expanded + " (" + SizeText(each.size) + ")");
                const std::vector<bool> below = BelowFoldersPassedOver(each);
                for (std::size_t e = 0; e < each.entries.size(); ++e) {
                    const FolderFile& entry = each.entries[e];
                    if (below[e]) continue;
                    if (entry.verdict == lvRead) {
                        line("      read " + entry.path + " (" +
                             SizeText(static_cast<std::uint64_t>(entry.size)) + ")");
                    } else if (entry.verdict != lvSubfolder) {
                        line(std::string(entry.folder ? "      passed over folder " : "      passed over ") +
                             entry.path + (entry.folder ? "\\" : "") + ": " + EntryReason(entry) +
                             ErrorText(entry.openError));
                    }
                }
            }
            for (const std::string& loop : each.loops) line("      folder loop, not descended: " + loop);
        }
    }
    line("totals");
    line("  products: " + std::to_string(record.products.size()));
    line("  list files: " + std::to_string(record.ListFilesMerged()) + " merged, " +
         std::to_string(record.EmptyListFiles()) + " empty");
    line("  lines: " + LinesInTotal(record));
    line("  files: " + std::to_string(record.FilesRead()));
    line("  bytes: " + std::to_string(record.BytesRead()) + " (" + SizeText(record.BytesRead()) + ")");
    const std::string warning = NothingReadWarning(record, WarningFor::check);
    if (!warning.empty()) line("warning: " + warning);
    return Utf8(out);
}

std::string CheckJson(const PassRecord& record, bool withFiles) {
    JsonOut json;
    json.Open(nullptr, '{').Int("schema", 1).String("filter", record.filterPID);
    json.Open("repository", '{')
        .String("path", record.repositoryPath)
        .String("state", RepositoryState(record))
        .String("systemDrive", record.systemDrive)
        .Bool("systemDriveUsable", record.systemDriveUsable)
        .Open("missingNames", '[');
    for (const std::string& name : record.repositoryMissingNames) json.String(nullptr, name);
    json.Close(']').Close('}');
    json.Open("keeperList", '{')
        .String("path", record.keeperListPath)
        .String("state", KeeperListState(record))
        .Int("items", record.keeperListItems)
        .Close('}');
    json.Open("sourceProducts", '[');
    for (const SourceProduct& product : record.sourceProducts) {
        json.Open(nullptr, '{')
            .String("source", SourceName(product.source))
            .String("id", product.id)
            .String("given", product.given)
            .String("folder", product.folder)
            .String("verdict", ProductPhrase(product.verdict).code);
        if (product.hasSwitch)
            json.String("switch", product.switchValue);
        else
            json.Null("switch");
        json.Close('}');
    }
    json.Close(']');
    if (!record.error.empty())
        json.Open("error", '{').String("stage", record.errorStage).String("message", record.error).Close('}');
    else if (NoSourceNamesTheFilter(record))
        json.Open("error", '{')
            .String("stage", "the product asked for")
            .String("message", "no source names the product " + Quoted(record.filterPID))
            .Close('}');
    else
        json.Null("error");
    if (const std::string warning = NothingReadWarning(record, WarningFor::check); warning.empty())
        json.Null("warning");
    else
        json.String("warning", warning);
    json.Open("products", '[');
    for (const ProductRun& product : record.products) {
        json.Open(nullptr, '{').String("folder", product.folder).Open("ids", '[');
        for (const std::string& id : product.ids) json.String(nullptr, id);
        json.Close(']').Open("sources", '[');
        if (product.fromRepository) json.String(nullptr, "repository");
        if (product.fromKeeperList) json.String(nullptr, "keeper list");
        json.Close(']').Open("listFiles", '[');
        for (const ListFile& file : product.listFiles)
            json.Open(nullptr, '{')
                .String("path", file.path)
                .Int("lines", file.lines)
                .Bool("empty", file.lines == 0 && !file.overLimit)
                .Bool("deleted", file.deleted)
                .String("kept", file.deletionTried ? KeptPhrase(file.deletion).code : "")
                .Number("deletionError", file.deletionError)
                .Bool("overLimit", file.overLimit)
                .Close('}');
        json.Close(']');
        json.Open("filters", '{')
            .String("FILTEREXT", product.filterExt)
            .String("FILTERDIR", product.filterDir)
            .Close('}');
        json.Open("lines", '[');
        for (std::size_t index = 0; index < product.lines.size(); ++index)
            JsonLine(json, product, index, withFiles);
        json.Close(']').Int("files", product.filesRead).Number("bytes", product.bytesRead).Close('}');
    }
    json.Close(']');
    json.Open("totals", '{')
        .Int("products", static_cast<int>(record.products.size()))
        .Int("listFiles", record.ListFilesMerged())
        .Int("emptyListFiles", record.EmptyListFiles())
        .Int("lines", record.LinesMerged())
        .Int("linesPassedOver", TotalsOfLines(record).passedOver)
        .Open("linesPassedOverBy", '{');
    for (const auto& [code, count] : TotalsOfLines(record).byCode) json.Int(code.c_str(), count);
    json.Close('}').Int("files", record.FilesRead()).Number("bytes", record.BytesRead()).Close('}');
    json.Close('}');
    return Utf8(json.Text() + "\r\n");
}

std::string AccountSummary(const PassRecord& record, const std::string& prefix) {
    std::string out;
    const auto line = [&out, &prefix](const std::string& text) { out += prefix + Printable(text) + "\n"; };
    std::string products;
    for (const ProductRun& product : record.products) {
        std::string ids;
        for (const std::string& id : product.ids) ids += (ids.empty() ? "" : "/") + id;
        products += (products.empty() ? "" : ", ") + ids + " (" + SourcesOf(product) + ")";
    }
    line("products: " + std::to_string(record.products.size()) + (products.empty() ? "" : ": " + products));
    line("repository library: " + RepositoryState(record) + "; keeper list: " + KeeperListState(record));
    if (!record.error.empty()) line("error: " + ErrorInWords(record));
    line("list files: " + std::to_string(record.ListFilesMerged()) + " merged, " +
         std::to_string(record.EmptyListFiles()) + " empty");
    line("files: " + std::to_string(record.FilesRead()));
    line("bytes: " + std::to_string(record.BytesRead()) + " (" + SizeText(record.BytesRead()) + ")");
    return Utf8(out);
}

namespace {

// The memory ran out reading the file: its size, not its JSON, is at fault.
bool OutOfMemory(const std::string& error) {
    return error.find("bad_alloc") != std::string::npos || error.find("memory") != std::string::npos ||
           error.find("too large") != std::string::npos;
}

// What went wrong with a JSON file the pass reads, as the rest of a sentence
// whose subject is the file; expected: the JSON kind it must hold.
// The pass's own size limit for the keeper list and a PreReader.cfg.
bool OverSizeLimit(const std::string& error) {
    return error.find("MiB limit") != std::string::npos;
}

std::string JsonFileFault(const std::string& error, const char* expected) {
    if (OverSizeLimit(error)) return "is larger than a pass reads of such a file (" + error + ")";
    if (OutOfMemory(error)) return "is too large to read: the memory ran out reading it (" + error + ")";
    if (error.find("Cannot open") != std::string::npos) return "cannot be opened (" + error + ")";
    if (error.find("value type error") != std::string::npos)
        return std::string("is not ") + expected + " (" + error + ")";
    return "cannot be read as JSON (" + error + ")";
}

// People count from 1; the JSON and the pass's log count from 0.
std::string ItemInWords(int index) {
    return "item " + std::to_string(index + 1) + " (index " + std::to_string(index) + ")";
}

// The place in the keeper list where the reader gave up on it, when the
// check finds one.
std::optional<KeeperListSpot> WhereTheReaderStops(const PassRecord& record) {
    for (const KeeperListSpot& spot : KeeperListSpots(record))
        if (spot.stopsReader) return spot;
    return std::nullopt;
}

}  // namespace

std::string ErrorInWords(const PassRecord& record) {
    if (record.error.empty()) return std::string();
    const std::string allUnread = "the error ends the whole pass, so no product of either source was read";
    switch (record.errorKind) {
        case ErrorStage::keeperList:
            if (record.error.find("jvObject to jvArray") != std::string::npos)
                return "the keeper list is not a list of products: it holds a JSON object {...} where a list "
                       "[...] of products is expected; " +
                       allUnread;
            if (record.error.find("value type error") != std::string::npos)
                return "the keeper list is not a list of products (a list [...] is expected); " + allUnread;
            return "the keeper list " + JsonFileFault(WithoutClassName(record.error), "a JSON list [...]") +
                   "; " + allUnread;
        case ErrorStage::keeperListItem:
            if (const std::optional<KeeperListSpot> stop = WhereTheReaderStops(record))
                return ItemInWords(record.errorItem) + " of the keeper list cannot be read: at line " +
                       std::to_string(stop->line) + ", column " + std::to_string(stop->column) + ", " +
                       WideToAnsi(Utf8ToWide(stop->message)) + "; " + allUnread;
            return ItemInWords(record.errorItem) +
                   " of the keeper list is not a product: an object {...} (or null) is expected (" +
                   WithoutClassName(record.error) + "); " + allUnread;
        case ErrorStage::switchFile:
            return "the PreReader.cfg of the keeper list's " + ItemInWords(record.errorItem) + ", " +
                   record.errorFile + ", " +
                   JsonFileFault(WithoutClassName(record.error), "a JSON object {...}") + "; " + allUnread;
        case ErrorStage::listFiles:
            return "a list file of " + record.errorStage.substr(std::string("the list files of ").size()) +
                   " cannot be read; the error ends the whole pass: the products before it were read, it and "
                   "those after it not";
        case ErrorStage::repository:
            break;
    }
    return "the repository's answers cannot be read; " + allUnread;
}

std::vector<KeeperListSpot> KeeperListSpots(const PassRecord& record) {
    std::vector<KeeperListSpot> found;
    if (!record.keeperListExists) return found;
    try {
        std::vector<LenientSpot> nulBytes;
        std::vector<LenientSpot> spots =
            FindLenientSpots(ReadJsonFileText(AnsiToWide(record.keeperListPath), false, &nulBytes));
        spots.insert(spots.begin(), nulBytes.begin(), nulBytes.end());
        for (const LenientSpot& spot : spots)
            found.push_back({spot.line, spot.column, WideToUtf8(spot.message), spot.stopsReader});
    } catch (...) {
        // Unreadable now: the account's own state says so.
    }
    return found;
}
namespace {

bool NamesFilesItCannotOpen(const PassRecord& record) {
    for (const ProductRun& product : record.products)
        for (const ListLine& line : product.lines) {
            if (line.verdict == lvCannotOpen) return true;
            for (const FolderFile& entry : line.entries)
                if (entry.verdict == lvCannotOpen) return true;
        }
    return false;
}

}  // namespace

std::string NothingReadWarning(const PassRecord& record, WarningFor teller) {
    if (record.FilesRead() > 0) return std::string();
    std::string why;
    bool named = false;  // the filter names a product some source lists
    for (const SourceProduct& product : record.sourceProducts) named |= product.verdict != pvOtherProduct;
    if (!record.error.empty()) {
        why = ErrorInWords(record);
        // Where the JSON of a file is at fault, the strict reader shows where.
        const bool jsonFault =
            !OutOfMemory(record.error) && !OverSizeLimit(record.error) &&
            record.error.find("Cannot open") == std::string::npos;
        // An item that is no object is clean JSON; one the reader cannot split is not.
        const bool keeperList = record.errorKind == ErrorStage::keeperList ||
                                (record.errorKind == ErrorStage::keeperListItem &&
                                 record.error.find("parse error") != std::string::npos);
        if (keeperList && jsonFault)
            why += "; `prefetchctl json " + record.keeperListPath + " --strict` shows what it holds";
        else if (record.errorKind == ErrorStage::switchFile && jsonFault)
            why += "; `prefetchctl json " + record.errorFile + " --strict` shows what it holds";
        else if (teller == WarningFor::run)
            why += "; `prefetchctl check` names the error";
    } else if (!record.repositoryLoaded && !record.systemDriveUsable) {
        why = SystemDriveInWords(record) +
              ", which makes the repository unavailable, and without it a pass reads neither source "
              "(`prefetchctl check --system-drive DRIVE` tries another)";
    } else if (!record.repositoryLoaded) {
        why = "no repository library at " + record.repositoryPath +
              ", and without it a pass reads neither source (`prefetchctl check` shows the path tried)";
    } else if (!record.filterPID.empty() && !named) {
        why = "no source names the product \"" + record.filterPID +
              "\" (`prefetchctl repo list` lists the repository's products, `prefetchctl check` every "
              "source's)";
    } else if (record.products.empty()) {
        why = "no product qualified (`prefetchctl check` gives each product's verdict)";
        if (!KeeperListSpots(record).empty())
            why += std::string(record.keeperListItems == 0 ? "; the keeper list reads as 0 items because it"
                                                           : "; the keeper list") +
                   " is not clean JSON (`prefetchctl json " + record.keeperListPath +
                   " --strict` shows where)";
    } else if (NamesFilesItCannotOpen(record)) {
        why = "the files its lists name cannot be opened (`prefetchctl check --files` names each and its error)";
    } else {
        why = "no line of the products' lists names a file to read (`prefetchctl check --files` shows why)";
    }
    return Printable("a pass reads nothing: " + why);
}

}  // namespace prefetchctl
