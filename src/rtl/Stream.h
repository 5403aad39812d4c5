// Seekable byte streams: one in memory and one over a file. They are what the
// JSON library reads documents from and writes them to; both keep a current
// position, a size that can be set, and read and write at the position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

// A stream that cannot be read, written or sized as asked.
class EStreamError : public Exception {
    using Exception::Exception;
};
// A file that cannot be opened: "Cannot open file "<name>". <system text>".
class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};
// A file that cannot be created: "Cannot create file "<name>". <system text>".
class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};

class TStream {
public:
    virtual ~TStream() = default;
    virtual std::int64_t Position() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;
    virtual std::int64_t Size() const = 0;
    // Grows (with zero bytes) or cuts the stream; the position stays unless it
    // would lie beyond the new end.
    virtual void SetSize(std::int64_t size) = 0;
    // Up to count bytes from the position; returns how many were read.
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    // Writes count bytes at the position, extending the stream as needed.
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;

    // Exactly count bytes, or EStreamError.
    void ReadBuffer(void* buffer, std::int32_t count);
    void WriteBuffer(const void* buffer, std::int32_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string_view bytes) : data_(bytes.begin(), bytes.end()) {}

    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;
    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;

    const char* Data() const { return data_.data(); }
    std::string Bytes() const { return std::string(data_.begin(), data_.end()); }

private:
    std::vector<char> data_;
    std::int64_t position_ = 0;
};

class TFileStream : public TStream {
public:
    enum class Mode {
        OpenReadExclusive,    // an existing file, read only, shared with nobody
        OpenReadSharingRead,  // an existing file, read only, shared with other readers only
        CreateExclusive,      // created, or emptied when it exists; shared with nobody
    };
    TFileStream(std::wstring_view fileName, Mode mode);

    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;

private:
    UniqueFileHandle file_;
    std::wstring fileName_;
};
