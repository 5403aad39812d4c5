// Inside the JSON library only: TJsonHash, the index from a name to a
// position that an object makes once it grows past a handful of members.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/JsonIntf.h"

struct TJsonHashItem {
    TJsonHashItem* next = nullptr;
    std::wstring key;
    std::int32_t value = 0;
};

// Chained buckets; a new item goes to the head of its chain, so a key added
// twice finds the later one. The bucket count is fixed at creation; the chain
// heads are allocated as items arrive, so an index costs memory in proportion
// to what it holds.
class TJsonHash final : public IJsonHash {
public:
    static JsonPtr<IJsonHash> Create(int bucketCount);
    static std::uint32_t Hash(const wchar_t* chars, int count);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    TJsonHashItem** Find(std::wstring_view key) override;
    std::uint32_t HashOf(const wchar_t* chars, int count) override { return Hash(chars, count); }
    void Add(std::wstring_view key, std::int32_t value) override;
    void Clear() override;
    void Remove(std::wstring_view key) override;
    bool Modify(std::wstring_view key, std::int32_t value) override;
    std::int32_t ValueOf(std::wstring_view key) override;

    int BucketCount() const { return bucketCount_; }

private:
    explicit TJsonHash(int bucketCount) : bucketCount_(bucketCount > 0 ? bucketCount : 1) {}
    ~TJsonHash();
    // The chain head of a key's hash among headCount heads.
    std::size_t HeadIndex(std::uint32_t hash, std::size_t headCount) const;
    void GrowHeads();

    std::atomic<long> refCount_{0};
    const int bucketCount_;
    std::vector<TJsonHashItem*> heads_;  // empty until the first item; at most bucketCount_ long
    int itemCount_ = 0;
    TJsonHashItem* emptyLink_ = nullptr;
};
