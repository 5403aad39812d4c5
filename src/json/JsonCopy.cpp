// Assign for every node class: a deep copy of the source's content. The copy
// walks the source tree with a work list instead of recursion, so a deep
// document is copied without exhausting the stack; no node of the result is
// shared with the source.
#include <vector>

#include "json/JsonImpl.h"

class JsonCopier {
public:
    // Each task fills an empty target node from a source node of the same class.
    void Copy(TJsonBase& target, IJsonBase* source) {
        tasks_.push_back({&target, JsonPtr<IJsonBase>(source)});
    }

    void Run() {
        while (!tasks_.empty()) {
            Task task = std::move(tasks_.back());
            tasks_.pop_back();
            TJsonBase* source = task.source->NodeObject();
            switch (task.target->Class()) {
                case TJsonBase::NodeClass::Value:
                    FillValue(*static_cast<TJsonValue*>(task.target), *static_cast<TJsonValue*>(source));
                    break;
                case TJsonBase::NodeClass::Object:
                    FillObject(*static_cast<TJsonObject*>(task.target), *static_cast<TJsonObject*>(source));
                    break;
                case TJsonBase::NodeClass::Array:
                    FillArray(*static_cast<TJsonArray*>(task.target), *static_cast<TJsonArray*>(source));
                    break;
                case TJsonBase::NodeClass::Pair:
                    break;
            }
        }
    }

    // The value becomes a new empty container of the source's class, to be filled.
    void StartContainer(TJsonValue& target, IJsonBase* source) {
        if (source->NodeObject()->Class() == TJsonBase::NodeClass::Object) {
            target.kind_ = JsonValueKind::jvObject;
            target.object_ = TJsonObject::Create();
            Copy(*target.object_->NodeObject(), source);
        } else {
            target.kind_ = JsonValueKind::jvArray;
            target.array_ = TJsonArray::Create();
            Copy(*target.array_->NodeObject(), source);
        }
    }

private:
    struct Task {
        TJsonBase* target;          // held by the tree being built
        JsonPtr<IJsonBase> source;  // held here while it waits
    };

    void FillValue(TJsonValue& target, TJsonValue& source) {
        source.Settle();
        target.kind_ = source.kind_;
        switch (source.kind_) {
            case JsonValueKind::jvObject:
                StartContainer(target, source.object_.Get());
                break;
            case JsonValueKind::jvArray:
                StartContainer(target, source.array_.Get());
                break;
            default:
                if (source.text_) target.text_ = std::make_unique<std::wstring>(*source.text_);
                target.TextView() = source.TextView();
                target.viewEscaped_ = source.viewEscaped_;
                target.scalar_ = source.scalar_;
                break;
        }
    }

    void FillObject(TJsonObject& target, TJsonObject& source) {
        source.Settle();
        TJsonPairList& members = source.Members();
        for (int i = 0; i < members.Count(); ++i) {
            TJsonPair& from = members.At(i);
            JsonPtr<IJsonValue> value = TJsonValue::Create();
            auto pair = std::make_unique<TJsonPair>(&target, from.Name());
            pair->SetValue(value);
            target.AppendPair(std::move(pair));
            Copy(*value->NodeObject(), from.Value().Get());
        }
    }

    void FillArray(TJsonArray& target, TJsonArray& source) {
        source.Settle();
        for (int i = 0; i < source.CountNow(); ++i) {
            JsonPtr<IJsonValue> value = TJsonValue::Create();
            target.AppendNow(value);
            Copy(*value->NodeObject(), source.ItemNow(i));
        }
    }

    std::vector<Task> tasks_;
};

namespace {
bool IsClass(IJsonBase* node, TJsonBase::NodeClass nodeClass) {
    return node && node->NodeObject()->Class() == nodeClass;
}
}  // namespace

// Assigning a node to itself leaves it as it is (copying would first empty
// the very content it is to copy).
void TJsonValue::Assign(IJsonBase* source) {
    if (source && source->NodeObject() == this) return;
    JsonPtr<IJsonBase> keep(source);  // the source may hang below this value
    Settle();
    Reset();
    if (!source) return;
    JsonCopier copier;
    switch (source->NodeObject()->Class()) {
        case NodeClass::Object:
        case NodeClass::Array:
            copier.StartContainer(*this, source);
            break;
        case NodeClass::Value:
            copier.Copy(*this, source);
            break;
        case NodeClass::Pair:
            RaiseAssignError(source);
    }
    copier.Run();
}

void TJsonObject::Assign(IJsonBase* source) {
    if (source && source->NodeObject() == this) return;
    JsonPtr<IJsonBase> keep(source);
    Clear();
    if (!IsClass(source, NodeClass::Object)) RaiseAssignError(source);
    JsonCopier copier;
    copier.Copy(*this, source);
    copier.Run();
}

void TJsonArray::Assign(IJsonBase* source) {
    if (source && source->NodeObject() == this) return;
    JsonPtr<IJsonBase> keep(source);
    Clear();
    if (!IsClass(source, NodeClass::Array)) RaiseAssignError(source);
    JsonCopier copier;
    copier.Copy(*this, source);
    copier.Run();
}

void TJsonPair::Assign(IJsonBase* source) {
    if (!IsClass(source, NodeClass::Pair)) RaiseAssignError(source);
    auto* from = static_cast<TJsonPair*>(source->NodeObject());
    if (from == this) return;
    Settle();
    SetName(from->Name());
    Value()->Assign(from->Value().Get());
}
