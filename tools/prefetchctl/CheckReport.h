// How prefetchctl tells what a pass found: the full account of `check` as
// text or as one JSON document (its schema is in docs/prefetchctl.md and stays
// stable: members are added, never renamed or removed), and the short
// summary that `run` and `service` print beside a real pass. All texts come
// out as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "PassRecord.h"

namespace prefetchctl {

// withFiles: every file of a folder entry, not only the counts.
std::string CheckText(const PassRecord& record, bool withFiles);
std::string CheckJson(const PassRecord& record, bool withFiles);

// The products with their sources, and the files and bytes, in a few lines
// each beginning with prefix and ending with "\n" (for a text-mode stream).
std::string AccountSummary(const PassRecord& record, const std::string& prefix);
// Why the record would read nothing, in one line, with the command that shows
// more; empty when it reads something.
std::string NothingReadWarning(const PassRecord& record);
// The error that ended the pass in words, and what it cost; empty without one.
std::string ErrorInWords(const PassRecord& record);

// The spots of the keeper list where the lenient reader reads text as null
// or drops it (a cut-off list reads as fewer items, or none); empty when the
// list is clean or absent.
struct KeeperListSpot {
    int line;
    int column;
    std::string message;  // UTF-8
};
std::vector<KeeperListSpot> KeeperListSpots(const PassRecord& record);

// "1.5 MiB", "300.0 MiB", "512 bytes".
std::string SizeText(std::uint64_t bytes);

}  // namespace prefetchctl
