#include "Realsense_Notifier.h"

#include <cstdio>
#include <mutex>

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

std::mutex& Notifier_Mutex() {
    static std::mutex mutex;
    return mutex;
}

Realsense_Notice_Function& Notifier() {
    static Realsense_Notice_Function notifier;
    return notifier;
}

// The modal box runs on the application's thread; a caller on another thread waits for it.
void Show_Critical_Box(const QString& text) {
    QCoreApplication* app = QCoreApplication::instance();
    const auto show = [text] { QMessageBox::critical(nullptr, QStringLiteral("RealSense"), text); };
    if (QThread::currentThread() == app->thread()) {
        show();
    } else {
        QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
    }
}

}  // namespace

void Set_Realsense_Notifier(Realsense_Notice_Function notifier) {
    std::lock_guard<std::mutex> guard(Notifier_Mutex());
    Notifier() = std::move(notifier);
}

bool Realsense_Notice_Shows_Box() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void Realsense_Notify(const QString& text) {
    Realsense_Notice_Function notifier;
    {
        std::lock_guard<std::mutex> guard(Notifier_Mutex());
        notifier = Notifier();
    }
    if (notifier) {
        notifier(text);
    } else if (Realsense_Notice_Shows_Box()) {
        Show_Critical_Box(text);
    } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
}
