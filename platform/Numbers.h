#pragma once
// The system's rules for numbers read from text, rounding, and case-insensitive text search.
#include <QString>
#include <cstdint>

namespace platform {

// Leading-number value: blanks skipped, then an optional sign, digits, a decimal point and an
// exponent as far as they form a number; no digits gives 0. Always C locale.
double Val(const QString& text);

// Strict conversions: the whole text (blanks around it allowed) must be a number, else false
// and *out is left alone (the caller skips its assignment).
bool StrictToDouble(const QString& text, double* out);
bool StrictToLong(const QString& text, int32_t* out);   // rounds half to even, fails on overflow
bool StrictToInt(const QString& text, int16_t* out);

// Rounding to the nearest integer, halves to the even neighbour (139.5 -> 140, -64.5 -> -64).
int64_t RoundHalfEven(double value);

// Unicode upper-casing, as used for case-insensitive matching.
QString UCase(const QString& text);
// 1-based position of needle in hay at or after start (1-based), ignoring case; 0 when absent.
int InStrNoCase(const QString& hay, const QString& needle, int start = 1);
bool ContainsNoCase(const QString& hay, const QString& needle);
// Every occurrence of needle replaced, ignoring case; an empty needle changes nothing.
QString ReplaceNoCase(const QString& hay, const QString& needle, const QString& replacement);

// Number as text in the C locale (decimal point); whole numbers without a fraction.
QString NumberText(double value);

}  // namespace platform
