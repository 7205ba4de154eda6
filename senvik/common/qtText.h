#pragma once
// Text from the standard library's strings (UTF-8) as a QString.
#include <QString>

#include <string_view>

inline QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
