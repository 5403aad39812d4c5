// The writer: nodes as compact or formatted text, into a wide text, a byte
// stream (UTF-16 LE) or a file in one of the accepted encodings. A node
// untouched since reading writes its pending text unchanged. The tree is
// walked with an explicit stack of open containers, so the depth of a
// document costs no stack frames.
#include <vector>

#include "json/JsonEscapes.h"
#include "json/JsonImpl.h"
#include "json/JsonNumbers.h"
#include "rtl/Text.h"

using NodeClass = TJsonBase::NodeClass;

// Writes nodes into a wide text, handing it to a stream in large pieces when
// it writes to one.
class JsonWriter {
public:
    explicit JsonWriter(std::wstring& out, TStream* stream = nullptr) : out_(out), stream_(stream) {}

    // Returns the number of characters written.
    std::int64_t Write(TJsonBase& root) {
        Emit(root, nullptr);
        while (!frames_.empty()) {
            Step();
            if (stream_ && out_.size() >= kFlushChars) Flush();
        }
        Flush();
        return written_ + static_cast<std::int64_t>(out_.size());
    }

private:
    static constexpr std::size_t kFlushChars = 32768;

    // An open container: its next child, whether one was written, and the
    // child of the enclosing container whose Indent goes back to 0 when done.
    struct Frame {
        TJsonBase* container;
        int next;
        bool any;
        TJsonBase* resetIndent;
    };

    void Flush() {
        if (!stream_ || out_.empty()) return;
        stream_->WriteBuffer(out_.data(), static_cast<std::int32_t>(out_.size() * sizeof(wchar_t)));
        written_ += static_cast<std::int64_t>(out_.size());
        out_.clear();
    }

    void Blanks(int count) {
        if (count > 0) out_.append(static_cast<std::size_t>(count), L' ');
    }

    static bool WritesPending(const TJsonBase& node) {
        return !node.IsParsed() && !node.Pending().Empty() && !node.Formatted();
    }

    // Members without a value or holding a method, and method items, are left
    // out together with their separator.
    static bool WritesSomething(TJsonBase& child) {
        if (child.Class() == NodeClass::Pair) {
            auto& pair = static_cast<TJsonPair&>(child);
            pair.Settle();
            return pair.HasValue() && pair.ValueNow()->ValueType() != JsonValueKind::jvMethod;
        }
        const auto& value = static_cast<const TJsonValue&>(child);
        return !value.IsParsed() || value.KindNow() != JsonValueKind::jvMethod;
    }

    // Writes a node, or opens it when it is a container; true when it opened one.
    bool Emit(TJsonBase& node, TJsonBase* resetIndent) {
        switch (node.Class()) {
            case NodeClass::Value:
                return EmitValue(static_cast<TJsonValue&>(node), resetIndent);
            case NodeClass::Object:
            case NodeClass::Array:
                return OpenContainer(node, resetIndent);
            case NodeClass::Pair: {
                auto& pair = static_cast<TJsonPair&>(node);
                if (!WritesSomething(pair)) return false;  // a member written on its own
                if (pair.Formatted()) Blanks(pair.Indent());
                out_ += L'"';
                scratch_.clear();
                pair.AppendNameTo(scratch_);
                jsontext::AppendEscaped(out_, scratch_.data(), static_cast<int>(scratch_.size()));
                out_ += L"\":";
                TJsonBase& value = *pair.ValueNow()->NodeObject();
                value.SetFormatted(pair.Formatted());
                return Emit(value, resetIndent);
            }
        }
        return false;
    }

    bool EmitValue(TJsonValue& value, TJsonBase* resetIndent) {
        if (WritesPending(value)) {
            value.Pending().AppendTo(out_);
            return false;
        }
        value.Settle();
        switch (value.KindNow()) {
            case JsonValueKind::jvNull:
                out_ += L"null";
                break;
            case JsonValueKind::jvString:
                if (value.AppendAsReadTo(out_)) break;
                scratch_.clear();
                value.AppendTextTo(scratch_);
                out_ += L'"';
                jsontext::AppendEscaped(out_, scratch_.data(), static_cast<int>(scratch_.size()));
                out_ += L'"';
                break;
            case JsonValueKind::jsRawString:
                out_ += L'"';
                value.AppendTextTo(out_);
                out_ += L'"';
                break;
            case JsonValueKind::jvInteger:
                jsontext::AppendInteger(out_, value.IntegerNow());
                break;
            case JsonValueKind::jvFloat:
                jsontext::AppendFloat(out_, value.FloatNow());
                break;
            case JsonValueKind::jvBoolean:
                out_ += value.BooleanNow() ? L"true" : L"false";
                break;
            case JsonValueKind::jvObject:
            case JsonValueKind::jvArray: {
                IJsonBase* held = value.KindNow() == JsonValueKind::jvObject
                                      ? static_cast<IJsonBase*>(value.ObjectNow())
                                      : static_cast<IJsonBase*>(value.ArrayNow());
                TJsonBase& container = *held->NodeObject();
                container.SetFormatted(value.Formatted());
                return OpenContainer(container, resetIndent);
            }
            case JsonValueKind::jvMethod:
                break;
        }
        return false;
    }

    bool OpenContainer(TJsonBase& container, TJsonBase* resetIndent) {
        if (WritesPending(container)) {
            container.Pending().AppendTo(out_);
            return false;
        }
        container.Settle();
        if (container.Formatted()) Blanks(container.Indent());
        out_ += container.Class() == NodeClass::Object ? L'{' : L'[';
        frames_.push_back({&container, 0, false, resetIndent});
        return true;
    }

    static int ChildCount(TJsonBase& container) {
        return container.Class() == NodeClass::Object ? static_cast<TJsonObject&>(container).Members().Count()
                                                      : static_cast<TJsonArray&>(container).CountNow();
    }

    static TJsonBase& Child(TJsonBase& container, int position) {
        if (container.Class() == NodeClass::Object)
            return static_cast<TJsonObject&>(container).Members().At(position);
        return *static_cast<TJsonArray&>(container).ItemNow(position)->NodeObject();
    }

    void Step() {
        Frame& frame = frames_.back();
        TJsonBase& container = *frame.container;
        const int count = ChildCount(container);
        if (frame.next >= count) {
            if (container.Formatted() && count > 0) {
                out_ += L"\r\n";
                Blanks(container.Indent());
            }
            out_ += container.Class() == NodeClass::Object ? L'}' : L']';
            if (frame.resetIndent) frame.resetIndent->SetIndent(0);
            frames_.pop_back();
            return;
        }
        TJsonBase& child = Child(container, frame.next++);
        if (!WritesSomething(child)) return;
        if (frame.any) out_ += L',';
        if (container.Formatted()) out_ += L"\r\n";
        frame.any = true;
        child.SetFormatted(container.Formatted());
        child.SetIndent(container.Indent() + 2);
        if (!Emit(child, &child)) child.SetIndent(0);  // frame may be gone now; not used again
    }

    std::wstring& out_;
    TStream* stream_;
    std::int64_t written_ = 0;
    std::vector<Frame> frames_;
    std::wstring scratch_;
};

// ---- the writing operations of every node -------------------------------------------------

int TJsonBase::WriteJson(TStream& stream) {
    std::wstring buffer;
    JsonWriter writer(buffer, &stream);
    return static_cast<int>(writer.Write(*this) * static_cast<std::int64_t>(sizeof(wchar_t)));
}

std::wstring TJsonBase::AsJson() {
    std::wstring text;
    JsonWriter writer(text);
    writer.Write(*this);
    return text;
}

int TJsonBase::JsonLength() {
    return static_cast<int>(AsJson().size());
}

int TJsonBase::SaveToStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    const int written = WriteJson(stream);
    if (stream.Size() > start + written) stream.SetSize(start + written);
    return written;
}

void TJsonBase::SaveToFile(std::wstring_view fileName, std::wstring_view encoding) {
    enum class Encoding { Ansi, Utf8, Unicode } chosen;
    if (encoding.empty())
        chosen = Encoding::Ansi;
    else if (encoding == L"utf-8" || encoding == L"utf8")
        chosen = Encoding::Utf8;
    else if (encoding == L"unicode")
        chosen = Encoding::Unicode;
    else
        Raise(L"Can not support " + std::wstring(encoding) + L" encode!");

    // The text is complete before the file is touched, so a parse error on
    // the way out leaves an existing file as it was.
    std::string bytes;
    if (chosen == Encoding::Ansi) {
        bytes = WideToAnsi(AsJson());
    } else if (chosen == Encoding::Utf8) {
        bytes = "\xEF\xBB\xBF" + WideToUtf8(AsJson());
    } else {
        TMemoryStream memory;
        memory.WriteBuffer("\xFF\xFE", 2);
        WriteJson(memory);
        bytes = memory.Bytes();
    }
    TFileStream file(fileName, TFileStream::Mode::CreateExclusive);
    file.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}
