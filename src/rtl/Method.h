// A method: a code address together with the object it belongs to, the
// handler type of the library's events and windows. It is "set" when its
// code is not null; Of binds a member function of an owner object.
#pragma once

template <typename... Args>
struct TMethod {
    using Code = void (*)(void* object, Args... args);

    Code code = nullptr;
    void* object = nullptr;

    bool IsSet() const { return code != nullptr; }
    void operator()(Args... args) const { code(object, args...); }

    // TMethod<...>::Of<&Owner::Member>(owner): calls owner->Member(args...).
    template <auto Member, typename Owner>
    static TMethod Of(Owner* owner) {
        return TMethod{[](void* target, Args... args) { (static_cast<Owner*>(target)->*Member)(args...); },
                       owner};
    }
};
