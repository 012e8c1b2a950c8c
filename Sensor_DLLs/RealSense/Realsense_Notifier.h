#pragma once
// Where the plug-in's user notices go (the modal critical box of an interactive host). Tests
// and batch hosts install their own; the default writes the notice to standard error, so
// nothing ever blocks.

#include <functional>

#include <QString>

using Realsense_Notice_Function = std::function<void(const QString& text)>;

// Installs the notifier; an empty function restores the default.
void Set_Realsense_Notifier(Realsense_Notice_Function notifier);
void Realsense_Notify(const QString& text);
