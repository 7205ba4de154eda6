#pragma once

#include <string>

// Shortest decimal text that reads back as the same double. Plain notation, always with a point
// and at least one digit after it, for magnitudes from 1e-4 up to (not including) 1e16 (1.0,
// 0.0020003318786621094); otherwise the shortest mantissa, 'e', a sign and at least two exponent
// digits (6.123233995736766e-17, 1e-05, 1e+16). Non-finite values give "nan", "inf", "-inf".
std::string format_shortest(double value);

// A count with thousands separated by commas, as log lines show counts: 1234567 -> "1,234,567".
std::string group_thousands(unsigned long long count);
