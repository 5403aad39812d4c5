// prefetchctl check: a dry run that explains. It runs a pass as the library
// would run it now, through the library's own code, with every read and
// every deletion replaced by a record, and prints what the pass would find
// and do, and why, in the pass's own order. The exit code says whether a
// pass would read anything, so that scripts can test for it.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "CheckReport.h"
#include "Command.h"
#include "HostLibrary.h"
#include "prereader/PreReadTesting.h"

namespace prefetchctl {
namespace {

const char kUsage[] =
    "  prefetchctl check [PRODUCT-ID] [--files] [--json] [--budget BYTES] [--system-drive DRIVE]\n"
    "      a dry run of a pass (of one product with PRODUCT-ID): its sources, products, list files\n"
    "      and the fate of every line, with each file of a folder entry under --files, as one JSON\n"
    "      document under --json; exit 0 when a pass would read something, 1 when nothing";

const char kHelp[] =
    "Runs a pass as the library would run it now, through the library's own code, with every read\n"
    "and every deletion replaced by a record: nothing is read, nothing deleted, no log needed.\n"
    "  PRODUCT-ID         limit the pass to this product, as MainPrefetch does\n"
    "  --files            list each file below a folder entry, and why it would be passed over\n"
    "  --json             one JSON document instead of text (its schema is in docs/prefetchctl.md)\n"
    "  --budget BYTES     the pass's memory budget, instead of the physical memory free now\n"
    "  --system-drive D   SYSTEMDRIVE for this run (a folder may stand for the drive)\n"
    "exit codes: 0 a pass would read something, 1 it would read nothing, 2 usage error.";

int Check(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    TakeSystemDriveOption(arguments, "check");
    bool files = false, json = false;
    std::string productId;
    bool haveProduct = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--budget") {
            char* end = nullptr;
            const char* value = index + 1 < arguments.size() ? arguments[++index].c_str() : "";
            const unsigned long long budget = std::strtoull(value, &end, 10);
            if (*value == '\0' || *end != '\0' || budget == 0)
                throw UsageError("prefetchctl check: --budget takes a number of bytes above 0");
            prereader_testing::SetReadBudget(budget);
        } else if (argument == "--files") {
            files = true;
        } else if (argument == "--json") {
            json = true;
        } else if (argument.rfind("--", 0) == 0 || haveProduct) {
            throw UsageError("prefetchctl check: unexpected argument \"" + argument + "\"");
        } else {
            productId = argument;
            haveProduct = true;
        }
    }
    const PassRecord record = DryRun(productId);
    const std::string text = json ? CheckJson(record, files) : CheckText(record, files);
    _setmode(_fileno(stdout), _O_BINARY);  // the text carries its own CR LF
    std::fwrite(text.data(), 1, text.size(), stdout);
    return record.FilesRead() > 0 ? 0 : 1;
}

const PrefetchCommand checkCommand({"check", kUsage, Check, kHelp});

}  // namespace
}  // namespace prefetchctl
