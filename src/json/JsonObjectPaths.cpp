// The operations of an object that reach through nested objects: dotted
// paths (their steps made as needed), templates filled from members, and
// merging one object into another.
#include <algorithm>
#include <vector>

#include "json/JsonObject.h"
#include "json/JsonValue.h"

// Works across nesting levels with loops instead of recursion. The path methods let WalkPath go
// down one object per step, through StepObject, and then act on the final name in the object
// reached; a step is created even where auto-create is off, since AddPair takes over when
// GetObject returns nothing. FillTemplate looks names up in this object alone, and Merge keeps its
// place in each nested pair of objects on its own stack.
JsonPtr<IJsonObject> TJsonObject::StepObject(std::wstring_view step) {
    JsonPtr<IJsonObject> next = GetObject(step);
    return next ? next : AddPair(step)->AsObject();
}

namespace {
// Splits a dotted path into its steps and its final name.
std::wstring_view SplitPath(std::wstring_view path, std::vector<std::wstring_view>& steps) {
    // For a.b.c the steps are a and b and the result is c; a name without dots gives no steps, and
    // a path ending in a dot gives an empty final name. The views point into path, which must
    // outlive them.
    std::size_t start = 0;
    for (std::size_t dot = path.find(L'.'); dot != std::wstring_view::npos; dot = path.find(L'.', start)) {
        steps.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
    return path.substr(start);
}
}  // namespace

JsonPtr<IJsonObject> TJsonObject::WalkPath(std::wstring_view path, std::wstring_view& last) {
    std::vector<std::wstring_view> steps;
    last = SplitPath(path, steps);
    JsonPtr<IJsonObject> current(this);
    // StepObject belongs to the class and not to the interface, hence the way back through
    // NodeObject at each level.
    for (const auto step : steps)
        current = static_cast<TJsonObject*>(current->NodeObject())->StepObject(step);
    return current;
}

JsonPtr<IJsonValue> TJsonObject::GetValueByPath(std::wstring_view path) {
    std::wstring_view last;
    const JsonPtr<IJsonObject> current = WalkPath(path, last);
    // An empty path or one ending in a dot has no final name. For "a." the result is null, though
    // the step a has been made by then.
    if (last.empty()) return nullptr;
    JsonPtr<IJsonValue> value = current->GetValue(last);
    // Adds the member whatever the auto-create setting, so the caller gets a value it can fill.
    return value ? value : current->AddPair(last);
}

void TJsonObject::SetValueByPath(std::wstring_view path, const JsonPtr<IJsonValue>& value) {
    std::wstring_view last;
    const JsonPtr<IJsonObject> current = WalkPath(path, last);
    // SetValue asks the auto-create setting of the object reached, so with it off a missing final
    // name is not added.
    if (!last.empty()) current->SetValue(last, value);
}

std::wstring TJsonObject::FillTemplate(std::wstring_view templateText, wchar_t opening, wchar_t closing) {
    std::wstring result;
    // The template ends at its first null character, if it has one: find gives npos otherwise, and
    // the size is the smaller.
    const std::size_t end = std::min(templateText.size(), templateText.find(L'\0'));
    std::size_t i = 0;
    while (i < end) {
        if (templateText[i] != opening) {
            result += templateText[i++];
            continue;
        }
        // Searching from i + 1 lets one character serve as both marks. In "Hi {n}!" the opening is
        // at 3 and the closing at 5, the name is the one character at 4, and copying resumes at 6.
        const std::size_t close = templateText.find(closing, i + 1);
        if (close == std::wstring_view::npos || close >= end) break;  // unclosed: the rest is dropped
        // A missing member leaves nothing in its place. Inserted text is not scanned for marks
        // again.
        result += GetString(templateText.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    return result;
}

// Merging walks nested objects with an explicit stack, one frame per object
// pair still being merged.
void TJsonObject::Merge(const JsonPtr<IJsonObject>& source) {
    if (!source) return;
    struct Frame {
        JsonPtr<IJsonObject> target, source;
        int next;
    };
    std::vector<Frame> frames;
    frames.push_back({JsonPtr<IJsonObject>(this), source, 0});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next >= frame.source->Count()) {
            frames.pop_back();
            continue;
        }
        // Advanced before a nested frame can be pushed, so this frame resumes with the following
        // member once the nested one is done.
        const int position = frame.next++;
        const std::wstring name = frame.source->Names(position);
        const JsonPtr<IJsonValue> there = frame.source->ValueAt(position);
        const int found = frame.target->IndexOf(name);
        if (found < 0) {
            // Assigned and not passed to AddValue, which would make both objects share one value.
            frame.target->AddPair(name)->Assign(there.Get());
            continue;
        }
        const JsonPtr<IJsonValue> here = frame.target->ValueAt(found);
        const JsonValueKind hereKind = here->ValueType(), thereKind = there->ValueType();
        // Merging {"a":{"y":2}} into {"a":{"x":1}} comes here for a, and the nested frame then
        // adds y beside x.
        if (hereKind == JsonValueKind::jvObject && thereKind == JsonValueKind::jvObject) {
            Frame nested{here->AsObject(), there->AsObject(), 0};
            frames.push_back(std::move(nested));  // frame is not used after this
        } else if (hereKind == JsonValueKind::jvArray && thereKind == JsonValueKind::jvArray) {
            here->AsArray()->AddAll(there->AsArray());
        } else {
            // For differing kinds, or two plain values, the source wins and the member keeps its
            // position.
            here->Assign(there.Get());
        }
    }
}
