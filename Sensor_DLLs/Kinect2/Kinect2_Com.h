#pragma once
// Reference handling for the SDK's interfaces: release-and-clear, and a holder that releases
// what it holds when it goes out of scope.

#include <Kinect.h>

namespace kinect2 {

template <class Interface>
void Safe_Release(Interface*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

template <class Interface>
class Com_Ptr {
public:
    Com_Ptr() = default;
    ~Com_Ptr() { Safe_Release(object); }
    Com_Ptr(const Com_Ptr&) = delete;
    Com_Ptr& operator=(const Com_Ptr&) = delete;

    // Out-pointer for a call that hands over one reference (whatever was held is released).
    Interface** Out() {
        Safe_Release(object);
        return &object;
    }
    Interface* Get() const { return object; }
    Interface* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }

private:
    Interface* object = nullptr;
};

}  // namespace kinect2
