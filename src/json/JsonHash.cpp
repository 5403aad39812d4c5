// The key hash and the name index it serves: chained buckets whose chain
// heads are allocated as items arrive, newest item first in its chain.
#include <algorithm>

#include "json/JsonHash.h"

// Maps names to 32-bit values through linked chains of items that the index owns. Add, Find and
// GrowHeads pick a chain with Hash and HeadIndex, so an item is found only while it sits under the
// head count in force. Remove, Modify and ValueOf all work on the link that Find returns. The
// reference count starts at zero, and the JsonPtr built on creation takes the first reference.
JsonPtr<IJsonHash> TJsonHash::Create(int bucketCount) {
    return JsonPtr<IJsonHash>(new TJsonHash(bucketCount));
}

// Rotates left by two bits, then XORs in the next UTF-16 unit: "ab" gives 97, then 388 ^ 98 = 486.
// An empty key hashes to 0.
std::uint32_t TJsonHash::Hash(const wchar_t* chars, int count) {
    std::uint32_t hash = 0;
    for (int i = 0; i < count; ++i)
        hash = ((hash << 2) | (hash >> 30)) ^ static_cast<std::uint16_t>(chars[i]);
    return hash;
}

TJsonHash::~TJsonHash() {
    Clear();
}

HRESULT STDMETHODCALLTYPE TJsonHash::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IJsonHash) || iid == __uuidof(IUnknown)) {
        *object = static_cast<IJsonHash*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TJsonHash::AddRef() {
    return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG STDMETHODCALLTYPE TJsonHash::Release() {
    const long count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

// With 100 buckets, hash 486 reduces to 86, which lands in head 6 of 16, 22 of 64 and 86 of 100.
// headCount must not be zero.
std::size_t TJsonHash::HeadIndex(std::uint32_t hash, std::size_t headCount) const {
    return (hash % static_cast<std::uint32_t>(bucketCount_)) % headCount;
}

// Chain heads are allocated as items arrive, up to the bucket count; a
// bucket's chain keeps its order (newest first) through the regrouping.
void TJsonHash::GrowHeads() {
    // For 100 buckets the sizes run 16, 64, 100.
    const std::size_t size = heads_.empty() ? std::min<std::size_t>(16, bucketCount_)
                                            : std::min<std::size_t>(heads_.size() * 4, bucketCount_);
    std::vector<TJsonHashItem*> heads(size, nullptr), tails(size, nullptr);
    for (TJsonHashItem* chain : heads_) {
        while (chain) {
            TJsonHashItem* item = chain;
            chain = chain->next;
            // Cut from the old chain first, since the item may become the tail of a new one.
            item->next = nullptr;
            const std::size_t index =
                HeadIndex(Hash(item->key.data(), static_cast<int>(item->key.size())), size);
            if (tails[index])
                tails[index]->next = item;
            else
                heads[index] = item;
            tails[index] = item;
        }
    }
    heads_.swap(heads);
}

TJsonHashItem** TJsonHash::Find(std::wstring_view key) {
    // With no heads the modulo would divide by zero, so a member link, reset each time, stands in.
    if (heads_.empty()) {
        emptyLink_ = nullptr;
        return &emptyLink_;
    }
    TJsonHashItem** link = &heads_[HeadIndex(Hash(key.data(), static_cast<int>(key.size())), heads_.size())];
    while (*link && (*link)->key != key) link = &(*link)->next;
    return link;
}

// Growth comes before the head is chosen, because it changes the index. With 16 heads, the 33rd
// item triggers it.
void TJsonHash::Add(std::wstring_view key, std::int32_t value) {
    if (heads_.empty() || (static_cast<std::size_t>(itemCount_) >= heads_.size() * 2 &&
                           heads_.size() < static_cast<std::size_t>(bucketCount_)))
        GrowHeads();
    TJsonHashItem*& head = heads_[HeadIndex(Hash(key.data(), static_cast<int>(key.size())), heads_.size())];
    head =
        new TJsonHashItem{head, std::wstring(key), value};  // owned by the chain, freed by Remove and Clear
    ++itemCount_;
}

void TJsonHash::Clear() {
    for (TJsonHashItem* chain : heads_) {
        while (chain) {
            TJsonHashItem* next = chain->next;
            delete chain;
            chain = next;
        }
    }
    // Swapping with a temporary frees the storage too; the next Add starts small again.
    std::vector<TJsonHashItem*>().swap(heads_);
    itemCount_ = 0;
}

void TJsonHash::Remove(std::wstring_view key) {
    TJsonHashItem** link = Find(key);
    // Only the newest item with the key goes, so an older duplicate becomes visible again.
    if (TJsonHashItem* item = *link) {
        *link = item->next;
        delete item;
        --itemCount_;
    }
}

bool TJsonHash::Modify(std::wstring_view key, std::int32_t value) {
    TJsonHashItem* item = *Find(key);
    if (item) item->value = value;
    return item != nullptr;
}

std::int32_t TJsonHash::ValueOf(std::wstring_view key) {
    const TJsonHashItem* item = *Find(key);
    // A stored -1 looks the same as a missing key.
    return item ? item->value : -1;
}
