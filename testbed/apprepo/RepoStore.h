// The reference repository's store: the products with their version, path,
// info record and extension values, kept in a UTF-8 text file beside the
// library. The file is read whole for every call and written whole for every
// change, so that tools writing it directly and other processes see one
// another's changes.
//
//   ; comment
//   [product ID]
//   version=1.0
//   path=C:\Program Files\Talwick\Writer\ (the product folder)
//   info=Name=Writer;Main=writer.exe
//   ext.DarirAraDadadu=1
//
// A value is the rest of its line after the first "=", taken as written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qxapprepo {

struct Product {
    std::wstring pid;
    std::wstring version;
    std::wstring path;
    std::wstring info;
    std::vector<std::pair<std::wstring, std::wstring>> ext;  // key, value; in the order they were added

    const std::wstring* FindExt(const std::wstring& key) const;
    // Sets the value of key, adding the key at the end when it is new.
    void SetExt(const std::wstring& key, const std::wstring& value);
    // False when there was no such key.
    bool DeleteExt(const std::wstring& key);
};

struct Store {
    std::vector<Product> products;  // in the order they were installed

    Product* Find(const std::wstring& pid);
    bool Delete(const std::wstring& pid);
};

// The store read from text (a UTF-8 byte-order mark, CR LF or LF line ends,
// comment lines beginning with ";" or "#"). Lines it does not understand are
// skipped; a second section of the same product continues the first.
Store ParseStore(const std::string& utf8Text);
// The store as UTF-8 text with CR LF line ends, without a byte-order mark.
std::string FormatStore(const Store& store);

// What a product ID, an extension key and a stored value may hold, so that
// the file and the ";"-separated ID list can carry them.
bool IsValidProductID(const std::wstring& pid);
bool IsValidExtKey(const std::wstring& key);
bool IsValidValue(const std::wstring& value);

// The file at path; an empty store when there is no such file. False when the
// file exists but cannot be read.
bool LoadStoreFile(const std::wstring& path, Store& store);
// Writes a new file beside path and moves it over path, so that a reader
// never sees half a store. False when that fails; path is then unchanged.
bool SaveStoreFile(const std::wstring& path, const Store& store);

}  // namespace qxapprepo
