#include "Settings_File_Lines.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QTextStream>
#include <cmath>
#include <limits>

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

namespace {

// Whether text that did not convert is written as a number, one too large for its type.
bool Written_As_Integer(const QString& value) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    return integer.match(value.trimmed()).hasMatch();
}
bool Written_As_Decimal(const QString& value) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    return decimal.match(value.trimmed()).hasMatch();
}

}  // namespace

Value_Read Read_Value(const QString& value, int& field) {
    bool ok = false;
    const int v = value.toInt(&ok, 10);
    field = ok ? v : 0;
    if (ok)
        return Value_Read::Number;
    return Written_As_Integer(value) ? Value_Read::Out_Of_Range : Value_Read::Not_A_Number;
}

Value_Read Read_Value(const QString& value, bool& field) {
    int v = 0;
    const Value_Read read = Read_Value(value, v);
    field = v != 0;
    return read;
}

Value_Read Read_Value(const QString& value, double& field) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    field = 0.0;
    if (!ok)
        return Written_As_Decimal(value) ? Value_Read::Out_Of_Range : Value_Read::Not_A_Number;
    if (!std::isfinite(v))
        return Value_Read::Out_Of_Range;
    field = v;
    return Value_Read::Number;
}

Value_Read Read_Value(const QString& value, float& field) {
    double v = 0.0;
    const Value_Read read = Read_Value(value, v);
    field = 0.0f;
    if (read != Value_Read::Number)
        return read;
    if (std::fabs(v) > double(std::numeric_limits<float>::max()))
        return Value_Read::Out_Of_Range;
    field = float(v);
    return Value_Read::Number;
}

QString Not_A_Number(const QString& key, const QString& value) {
    return QStringLiteral("value \"%1\" of \"%2\" is not a number; it reads as 0").arg(value, key);
}

QString Value_Warning(const QString& key, const QString& value, Value_Read read) {
    if (read == Value_Read::Out_Of_Range)
        return QStringLiteral("value \"%1\" of \"%2\" is not finite or out of range; it reads as 0").arg(value, key);
    return Not_A_Number(key, value);
}

QString Vector_Warning(const QString& key, const QStringList& values, const std::array<Value_Read, 3>& reads) {
    static const char* const names[] = {"X", "Y", "Z"};
    QStringList clauses, zeroed;
    for (int i = 0; i < 3 && i < values.size(); ++i) {
        const Value_Read read = reads[size_t(i)];
        if (read == Value_Read::Number)
            continue;
        const QString what = read == Value_Read::Out_Of_Range ? QStringLiteral("is not finite or out of range")
                                                               : QStringLiteral("is not a number");
        clauses << QStringLiteral("%1 \"%2\" %3").arg(QLatin1String(names[i]), values[i], what);
        zeroed << QLatin1String(names[i]);
    }
    if (clauses.isEmpty())
        return QString();
    const QString last = zeroed.takeLast();
    const QString subject = zeroed.isEmpty() ? last : zeroed.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral("value \"%1\" of \"%2\": %3; %4 %5 as 0")
        .arg(values.join(QLatin1Char(' ')), key, clauses.join(QStringLiteral(", ")), subject,
             zeroed.isEmpty() ? QStringLiteral("reads") : QStringLiteral("read"));
}

}  // namespace zsettings
