#pragma once
// Where the plug-in's user notices go. Without an installed notifier a host running a widgets
// application gets a modal critical message box; any other host gets the notice on standard
// error only, so a batch host never blocks. Tests install their own.

#include <functional>

#include <QString>

using Realsense_Notice_Function = std::function<void(const QString& text)>;

// Installs the notifier; an empty function restores the default.
void Set_Realsense_Notifier(Realsense_Notice_Function notifier);
void Realsense_Notify(const QString& text);

// Whether the default notice is a message box: a widgets application object exists.
bool Realsense_Notice_Shows_Box();
