// Qt meta-types of the body records that travel in queued signals, declared once here.
#pragma once

#include "zBody.h"
#include "zDeepBody.h"
#include "zFace.h"
#include "zUnifiedFrame.h"

#include <QMetaType>
#include <QVector>

#include <vector>

Q_DECLARE_METATYPE(std::vector<zBody_2D>)
Q_DECLARE_METATYPE(QVector<zBody_raw>)
Q_DECLARE_METATYPE(std::vector<zDeepBody_Data>)
Q_DECLARE_METATYPE(std::vector<zFace_expressions>)

// Registers the types above and those of zUnifiedFrame.h (once per process).
void Register_Body_Metatypes();
