// The operations on one input. Each step runs on its own: a library error in
// one step is a result, and the steps after it go on with the document as
// the error left it, which is how callers meet such documents too.
#include "Exercise.h"

#include <functional>
#include <typeinfo>

#include "Inputs.h"
#include "json/JsonImpl.h"  // SettleJsonTree: the only thing taken from inside the library
#include "json/JsonIntf.h"
#include "rtl/Stream.h"
#include "rtl/Text.h"

namespace jsonfuzz {
namespace {

// Drives one input through four readings: the bytes as a stream, first as ANSI and then as UTF-8,
// and wide text made by UTF-8 decoding and byte by byte. Each reading is loaded afresh for the
// object steps and again for the array steps, so changes made by one do not reach the other. A
// single Runner carries the whole call: it publishes the stage, counts steps, sorts exceptions and
// keeps the first failure, after which further steps do nothing. Within a view the compact text is
// saved before merging alters an object, and the round trip works from that saved text.
constexpr const char* kStageNames[] = {
    "idle", "load",  "object-view",   "array-view", "count",   "settle",   "write-compact", "write-formatted",
    "copy", "merge", "array-add-all", "round-trip", "release", "file-load"};

// Lives for one Exercise call. Both pointers belong to the caller and may be null, in which case
// nothing is published.
class Runner {
public:
    Runner(std::atomic<std::int32_t>* stage, std::atomic<std::int32_t>* progress)
        : stage_(stage), progress_(progress) {}

    // Runs one step; false when it raised one of the library's own errors.
    bool Step(Stage stage, const std::string& view, const std::function<void()>& action) {
        // Once something has failed the document may be damaged, so no later step touches it.
        if (outcome_.failed) return false;
        // Stored before the action runs, so that the value already names the step if the action
        // ends the process.
        if (stage_) stage_->store(static_cast<std::int32_t>(stage));
        if (progress_) progress_->fetch_add(1);
        // Handlers are tried in order, so the three expected library errors must stay ahead of the
        // broader ones. They record nothing and simply lead to the false result.
        try {
            action();
            return true;
        } catch (const EJsonException&) {
        } catch (const EConvertError&) {
        } catch (const EStreamError&) {  // the stream layer's errors, from loading
        } catch (const Exception& error) {
            // The signature holds the type of the error and not its message, so messages that vary
            // with the input still group under one signature; the message goes into the detail.
            Fail(stage, view, std::string("exception ") + typeid(error).name(), error.Message());
        } catch (const std::exception& error) {
            Fail(stage, view, std::string("exception ") + typeid(error).name(), error.what());
        } catch (...) {
            Fail(stage, view, "exception of no known type", "");
        }
        return false;
    }

    // Also called from inside an action, as the round trip does, and then Step itself still
    // returns true. A signature reads, for example, "text that does not read back in utf8-text
    // round-trip".
    void Fail(Stage stage, const std::string& view, const std::string& kind, const std::string& detail) {
        if (outcome_.failed) return;
        outcome_.failed = true;
        outcome_.signature = kind + " in " + view + " " + StageName(stage);
        outcome_.detail = detail;
    }

    Outcome Result() {
        // Back to idle, so that a fault after this point is not blamed on the last step.
        if (stage_) stage_->store(static_cast<std::int32_t>(Stage::Idle));
        return outcome_;
    }

private:
    std::atomic<std::int32_t>* stage_;
    std::atomic<std::int32_t>* progress_;
    Outcome outcome_;
};

using Loader = std::function<JsonPtr<IJsonValue>()>;

// The writer's text must read back to itself after one round: the first
// round may turn what the writer cannot keep (INF, a member without a value)
// into something it can.
void CheckRoundTrip(Runner& runner, const std::string& view, const std::wstring& written, bool asObject) {
    std::wstring second, third;
    runner.Step(Stage::RoundTrip, view, [&] {
        auto write = [asObject](const std::wstring& text) {
            if (asObject) {
                auto object = ParseJsonObject(text);
                SettleJsonTree(object.Get());
                return object->AsJson();
            }
            auto array = ParseJsonArray(text);
            SettleJsonTree(array.Get());
            return array->AsJson();
        };
        // second has been through the reader once and third twice; the comparison is between these
        // two, not with the text passed in.
        second = write(written);
        third = write(second);
        if (second != third)
            runner.Fail(Stage::RoundTrip, view, "text that does not read back",
                        "once: " + WideToUtf8(second) + "\ntwice: " + WideToUtf8(third));
    });
}

void ExerciseObject(Runner& runner, const std::string& view, const Loader& load,
                    const std::wstring& partner) {
    JsonPtr<IJsonObject> object;
    // Parsing and taking the object view form one step, so a parse error ends this view here. The
    // value from load is a temporary; only the object is held afterwards.
    if (!runner.Step(Stage::ObjectView, view, [&] { object = load()->AsObject(); }) || !object) return;
    runner.Step(Stage::Count, view, [&] { object->Count(); });
    runner.Step(Stage::Settle, view, [&] { SettleJsonTree(object.Get()); });
    std::wstring compact;
    // Remembers whether compact was really filled: when writing raises an error it stays empty and
    // the round trip is left out.
    const bool written = runner.Step(Stage::WriteCompact, view, [&] { compact = object->AsJson(); });
    runner.Step(Stage::WriteFormatted, view, [&] {
        object->SetFormatted(true);
        object->AsJson();
        object->SetFormatted(false);
    });
    JsonPtr<IJsonObject> copy;
    // If parsing the empty object fails, copy stays null; if Assign fails, copy is set but may be
    // incomplete. The merge step tests only for null.
    runner.Step(Stage::Copy, view, [&] {
        copy = ParseJsonObject(L"{}");
        copy->Assign(object.Get());
        copy->AsJson();
    });
    // Merges both ways: the input into a fresh partner, whose names a, k, b and the empty name may
    // collide with its own, and then the copy back into the input. The second merge changes object
    // itself.
    runner.Step(Stage::Merge, view, [&] {
        auto target = ParseJsonObject(partner);
        target->Merge(object);
        target->AsJson();
        if (copy) object->Merge(copy);  // every member already there: replaced in place
        object->AsJson();
    });
    if (written) CheckRoundTrip(runner, view, compact, true);
    // Releasing inside a step ties a fault in tearing down the document to this stage. Left to the
    // end of the function, the destructors would run outside Step and its handlers.
    runner.Step(Stage::Release, view, [&] {
        object.Reset();
        copy.Reset();
    });
}

// Follows the course of ExerciseObject, with two differences: the merge goes through wrapping
// objects, and AddAll gets a step of its own.
void ExerciseArray(Runner& runner, const std::string& view, const Loader& load, const std::wstring& partner) {
    JsonPtr<IJsonArray> array;
    if (!runner.Step(Stage::ArrayView, view, [&] { array = load()->AsArray(); }) || !array) return;
    runner.Step(Stage::Count, view, [&] { array->Count(); });
    runner.Step(Stage::Settle, view, [&] { SettleJsonTree(array.Get()); });
    std::wstring compact;
    const bool written = runner.Step(Stage::WriteCompact, view, [&] { compact = array->AsJson(); });
    runner.Step(Stage::WriteFormatted, view, [&] {
        array->SetFormatted(true);
        array->AsJson();
        array->SetFormatted(false);
    });
    JsonPtr<IJsonArray> copy;
    runner.Step(Stage::Copy, view, [&] {
        copy = ParseJsonArray(L"[]");
        copy->Assign(array.Get());
        copy->AsJson();
    });
    runner.Step(Stage::Merge, view, [&] {
        // Arrays merge as members of objects.
        auto target = ParseJsonObject(L"{\"a\":" + partner + L"}");
        // The array goes in under the name a, the same name the target uses, so that the merge
        // meets an array on both sides.
        auto source = ParseJsonObject(L"{}");
        source->AddArray(L"a", array);
        target->Merge(source);
        target->AsJson();
    });
    runner.Step(Stage::ArrayAddAll, view, [&] {
        // copy is null when the copy step failed before assigning it; returning here still counts
        // as a completed step.
        if (!copy) return;
        copy->AddAll(array);
        copy->AsJson();
    });
    if (written) CheckRoundTrip(runner, view, compact, false);
    runner.Step(Stage::Release, view, [&] {
        array.Reset();
        copy.Reset();
    });
}

// Gives each byte the code unit of the same value, so 0xE9 becomes U+00E9 and no input is
// rejected. Without the cast to unsigned char, a signed char would be sign-extended to 0xFFE9.
std::wstring Latin1ToWide(const std::string& bytes) {
    std::wstring wide(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) wide[i] = static_cast<unsigned char>(bytes[i]);
    return wide;
}

}  // namespace

const char* StageName(Stage stage) {
    // The name table is indexed by the enum's value, so a new stage needs its name at the same
    // position. A number outside the table, negative ones included, gives "unknown".
    const auto index = static_cast<std::size_t>(stage);
    return index < std::size(kStageNames) ? kStageNames[index] : "unknown";
}

Outcome Exercise(const std::string& input, const ExerciseOptions& options, std::atomic<std::int32_t>* stage,
                 std::atomic<std::int32_t>* progress) {
    Runner runner(stage, progress);
    // What the documents are merged into: fixed, so that an input alone
    // reproduces a failure. Its names are the ones the nesting mutations use.
    const std::wstring partnerText = L"{\"a\":1,\"k\":[1,{\"a\":2}],\"\":{\"x\":null},\"b\":\"s\"}";

    for (const bool utf8 : {false, true}) {
        const std::string view = utf8 ? "utf8-stream" : "ansi-stream";
        // Makes a new stream on each call, so the object and the array pass both read the input
        // from its first byte.
        const Loader load = [&input, utf8] {
            TMemoryStream stream(input);
            JsonPtr<IJsonValue> value = ParseJsonValue(L"{}");
            value->LoadFromStream(stream, utf8);
            return value;
        };
        ExerciseObject(runner, view, load, partnerText);
        ExerciseArray(runner, view, load, partnerText);
    }
    const std::wstring utf8Text = Utf8ToWide(input);
    const std::wstring latin1Text = Latin1ToWide(input);
    // The view is told apart by address, not by content, because pure ASCII input makes the two
    // texts equal and both must still run.
    for (const std::wstring* text : {&utf8Text, &latin1Text}) {
        const std::string view = text == &utf8Text ? "utf8-text" : "latin1-text";
        const Loader load = [text] { return ParseJsonValue(*text); };
        ExerciseObject(runner, view, load, partnerText);
        ExerciseArray(runner, view, load, partnerText);
    }
    if (options.throughFile) {
        runner.Step(Stage::FileLoad, "file", [&] {
            WriteWholeFile(options.scratchFile, input);
            // A library error from the object reading is caught here so that the array reading
            // still takes place; an error from the latter goes to Step.
            try {
                SettleJsonTree(LoadJsonObjectFromFile(options.scratchFile).Get());
            } catch (const EJsonException&) {
            }
            SettleJsonTree(LoadJsonArrayFromFile(options.scratchFile).Get());
        });
    }
    return runner.Result();
}

}  // namespace jsonfuzz
