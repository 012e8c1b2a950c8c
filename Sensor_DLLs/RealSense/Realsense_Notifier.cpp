#include "Realsense_Notifier.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& Notifier_Mutex() {
    static std::mutex mutex;
    return mutex;
}

Realsense_Notice_Function& Notifier() {
    static Realsense_Notice_Function notifier;
    return notifier;
}

}  // namespace

void Set_Realsense_Notifier(Realsense_Notice_Function notifier) {
    std::lock_guard<std::mutex> guard(Notifier_Mutex());
    Notifier() = std::move(notifier);
}

void Realsense_Notify(const QString& text) {
    Realsense_Notice_Function notifier;
    {
        std::lock_guard<std::mutex> guard(Notifier_Mutex());
        notifier = Notifier();
    }
    if (notifier) {
        notifier(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}
