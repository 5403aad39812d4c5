// The text forms of the repository's answers: the ";"-separated product-ID
// list, the info record with its escaped "key=value" fields, and the JSON
// texts made of them.
#include "apprepo/UQXAppRepoMeths.h"

#include "json/JsonIntf.h"
#include "rtl/Text.h"

namespace {

// Every occurrence of from replaced by to, scanning left to right; the
// replacement is not scanned again.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(from, start);
        if (found == std::string::npos) break;
        result.append(text, start, found - start);
        result += to;
        start = found + from.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

}  // namespace

std::string UnescapeRepoValue(const std::string& text) {
    return ReplaceAll(ReplaceAll(text, "&eq%", "="), "&lim%", ";");
}

std::string GetRepoField(const std::string& record, const std::string& key, const std::string& defaultValue) {
    const std::string pattern = key + "=";
    const std::size_t found = record.find(pattern);
    if (found == std::string::npos) return defaultValue;
    std::string value = record.substr(found + pattern.size());
    const std::size_t end = value.find(';');
    if (end != std::string::npos) value.resize(end);
    return UnescapeRepoValue(value);
}

std::wstring PIDListJson(const std::wstring& list) {
    JsonPtr<IJsonArray> ids = ParseJsonArray(L"[]");
    std::wstring rest = list;
    for (;;) {
        const std::size_t separator = rest.find(L';');
        if (separator == std::wstring::npos) {
            if (!rest.empty()) ids->AddString(rest);
            break;
        }
        if (separator > 0) ids->AddString(rest.substr(0, separator));
        rest.erase(0, separator + 1);
    }
    return ids->AsJson();
}

std::wstring AppRecordJson(const std::wstring& pid, const std::wstring& version, const std::wstring& path,
                           const std::wstring& info) {
    // The info fields are looked up in 8-bit text, so what the ANSI code page
    // cannot hold is lost in these six members (and only in these).
    static const struct {
        const wchar_t* member;
        const char* field;
    } kInfoMembers[] = {{L"name", "Name"},      {L"mainfile", "Main"},     {L"cmdline", "Exccmd"},
                        {L"serverid", "SvcID"}, {L"serverflie", "SvcBin"}, {L"eventplan", "EventPlan"}};
    const std::string infoText = WideToAnsi(info);
    JsonPtr<IJsonObject> record = ParseJsonObject(L"{}");
    record->SetString(L"pid", pid);
    record->SetString(L"version", version);
    record->SetString(L"path", path);
    for (const auto& entry : kInfoMembers)
        record->SetString(entry.member, AnsiToWide(GetRepoField(infoText, entry.field, std::string())));
    return record->AsJson();
}
