// Reference counting shared by every interface object: one reference for the creator,
// destroyed when the count reaches 0. A process-wide count of live objects backs the
// leak checks of the tests.
#pragma once

#include <atomic>

#include "Kinect.h"

namespace kinect2 {

void Count_Object_Created();
void Count_Object_Destroyed();

template <class Interface>
class Ref_Counted : public Interface {
public:
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    Ref_Counted() { Count_Object_Created(); }
    ~Ref_Counted() override { Count_Object_Destroyed(); }

private:
    std::atomic<ULONG> m_references{1};
};

// Writes value to *out: E_POINTER for a null out-pointer, else S_OK.
template <class T>
HRESULT Put_Value(T value, T* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace kinect2
