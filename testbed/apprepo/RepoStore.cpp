#include "RepoStore.h"

#include <windows.h>

#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace qxapprepo {

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";
const wchar_t kExtPrefix[] = L"ext.";
const char kHeader[] = "; QXAppRepo store: UTF-8, one [product ID] section per product\r\n";

bool HasLineBreak(const std::wstring& text) {
    return text.find_first_of(L"\r\n") != std::wstring::npos;
}

// Applies one "name=value" line of a product's section.
void ApplyLine(Product& product, const std::wstring& name, const std::wstring& value) {
    if (name == L"version")
        product.version = value;
    else if (name == L"path")
        product.path = value;
    else if (name == L"info")
        product.info = value;
    else if (name.rfind(kExtPrefix, 0) == 0 && name.size() > 4)
        product.SetExt(name.substr(4), value);
}

void AppendLine(std::string& text, const std::wstring& line) {
    text += WideToUtf8(line);
    text += "\r\n";
}

}  // namespace

const std::wstring* Product::FindExt(const std::wstring& key) const {
    for (const auto& entry : ext)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

void Product::SetExt(const std::wstring& key, const std::wstring& value) {
    for (auto& entry : ext) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    ext.emplace_back(key, value);
}

bool Product::DeleteExt(const std::wstring& key) {
    for (auto it = ext.begin(); it != ext.end(); ++it) {
        if (it->first == key) {
            ext.erase(it);
            return true;
        }
    }
    return false;
}

Product* Store::Find(const std::wstring& pid) {
    for (Product& product : products)
        if (product.pid == pid) return &product;
    return nullptr;
}

bool Store::Delete(const std::wstring& pid) {
    for (auto it = products.begin(); it != products.end(); ++it) {
        if (it->pid == pid) {
            products.erase(it);
            return true;
        }
    }
    return false;
}

Store ParseStore(const std::string& utf8Text) {
    std::string bytes = utf8Text;
    if (bytes.rfind(kUtf8Bom, 0) == 0) bytes.erase(0, 3);
    const std::wstring text = Utf8ToWide(bytes);
    Store store;
    Product* current = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        if (line[0] == L'[' && line.size() > 2 && line.back() == L']') {
            const std::wstring pid = line.substr(1, line.size() - 2);
            current = store.Find(pid);
            if (!current) {
                store.products.push_back(Product{pid, {}, {}, {}, {}});
                current = &store.products.back();
            }
            continue;
        }
        const std::size_t equals = line.find(L'=');
        if (current && equals != std::wstring::npos)
            ApplyLine(*current, line.substr(0, equals), line.substr(equals + 1));
    }
    return store;
}

std::string FormatStore(const Store& store) {
    std::string text = kHeader;
    for (const Product& product : store.products) {
        AppendLine(text, L"[" + product.pid + L"]");
        AppendLine(text, L"version=" + product.version);
        AppendLine(text, L"path=" + product.path);
        AppendLine(text, L"info=" + product.info);
        for (const auto& entry : product.ext)
            AppendLine(text, kExtPrefix + entry.first + L"=" + entry.second);
    }
    return text;
}

bool IsValidProductID(const std::wstring& pid) {
    return !pid.empty() && pid.find_first_of(L"\r\n;") == std::wstring::npos;
}

bool IsValidExtKey(const std::wstring& key) {
    return !key.empty() && key.find_first_of(L"\r\n=") == std::wstring::npos;
}

bool IsValidValue(const std::wstring& value) {
    return !HasLineBreak(value);
}

bool LoadStoreFile(const std::wstring& path, Store& store) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        store = Store();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    for (;;) {
        if (!::ReadFile(file.Get(), chunk, sizeof chunk, &read, nullptr)) return false;
        if (read == 0) break;
        bytes.append(chunk, read);
    }
    store = ParseStore(bytes);
    return true;
}

bool SaveStoreFile(const std::wstring& path, const Store& store) {
    const std::string bytes = FormatStore(store);
    const std::wstring temporary = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    {
        UniqueFileHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        DWORD written = 0;
        if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size()) {
            file.Reset();
            ::DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace qxapprepo
