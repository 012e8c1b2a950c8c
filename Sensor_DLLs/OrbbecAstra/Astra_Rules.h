#pragma once
// Device-independent rules of the Orbbec Astra plug-in.

#include <QString>

#include "astra_core/capi/astra_core.h"

// The text of an SDK status.
QString Astra_Status_To_String(astra_status_t status);
