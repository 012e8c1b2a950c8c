#pragma once
// Line grammar shared by every ".zSettings" reader: trimmed UTF-8 lines, whole-line "//"
// comments and "----" separators, TAB-separated parts with empty parts dropped.
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class QIODevice;

namespace zsettings {

// Calls visit with the parts of every line that is neither empty, a comment nor a separator.
// The device must be open for reading; reading starts at its current position.
void For_Each_Line(QIODevice& device, const std::function<void(const QStringList& parts)>& visit);

// The key of a first part: its text up to and including the first colon, or empty.
// Every key ends in its only colon, so "part begins with key" equals "Key_Of(part) == key".
QString Key_Of(const QString& first_part);

// Conversions of values; anything that does not parse reads as 0.
int Parse_Int(const QString& value);       // base 10
bool Parse_Switch(const QString& value);   // integer, non-zero is on
float Parse_Float(const QString& value);   // C locale
double Parse_Double(const QString& value); // C locale

// Whether a value reads as such a number.
bool Is_Int(const QString& value);
bool Is_Double(const QString& value);

// How a value read as the number its key takes.
enum class Value_Read { Number, Not_A_Number, Out_Of_Range };

// A value as a finite number of the field's type; anything else (not a number, nan, an
// infinity, beyond the type's range) stores 0. A value written as a number that the type
// cannot hold (99999999999 for an int, 1e400) is out of range, not "not a number". Values too small for the type round to it.
Value_Read Read_Value(const QString& value, int& field);
Value_Read Read_Value(const QString& value, bool& field);  // a switch
Value_Read Read_Value(const QString& value, float& field);
Value_Read Read_Value(const QString& value, double& field);

// The warning line for a number key whose value is not a number.
QString Not_A_Number(const QString& key, const QString& value);
// The warning line for a value that did not read as a number (Not_A_Number or Out_Of_Range).
QString Value_Warning(const QString& key, const QString& value, Value_Read read);
// The warning line for a key of three values (X, Y, Z) that names each value read as 0;
// empty when all three read as numbers.
QString Vector_Warning(const QString& key, const QStringList& values, const std::array<Value_Read, 3>& reads);

}  // namespace zsettings
