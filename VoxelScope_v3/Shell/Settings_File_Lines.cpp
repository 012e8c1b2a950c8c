#include "Settings_File_Lines.h"

#include <QIODevice>
#include <QTextStream>

namespace zsettings {

void For_Each_Line(QIODevice& device, const std::function<void(const QStringList& parts)>& visit) {
    QTextStream in(&device);
    in.setCodec("UTF-8");
    QString line;
    while (in.readLineInto(&line)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("//")) ||
            trimmed.startsWith(QLatin1String("----")))
            continue;
        visit(trimmed.split(QLatin1Char('\t'), Qt::SkipEmptyParts));
    }
}

QString Key_Of(const QString& first_part) {
    const int colon = first_part.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : first_part.left(colon + 1);
}

int Parse_Int(const QString& value) {
    bool ok = false;
    const int v = value.toInt(&ok, 10);
    return ok ? v : 0;
}

bool Parse_Switch(const QString& value) { return Parse_Int(value) != 0; }

float Parse_Float(const QString& value) {
    bool ok = false;
    const float v = value.toFloat(&ok);
    return ok ? v : 0.0f;
}

double Parse_Double(const QString& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    return ok ? v : 0.0;
}

bool Is_Int(const QString& value) {
    bool ok = false;
    value.toInt(&ok, 10);
    return ok;
}

bool Is_Double(const QString& value) {
    bool ok = false;
    value.toDouble(&ok);
    return ok;
}

QString Not_A_Number(const QString& key, const QString& value) {
    return QStringLiteral("value \"%1\" of \"%2\" is not a number; it reads as 0").arg(value, key);
}

}  // namespace zsettings
