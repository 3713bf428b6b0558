#pragma once
// Text helpers without side effects.

#include <string>
#include <string_view>
#include <vector>

namespace qh {

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string trim(std::string_view text);
bool isBlank(std::string_view text);
// ASCII lower and upper case; other bytes unchanged.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// Equal without regard to ASCII letter case.
bool equalFold(std::string_view a, std::string_view b);
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
bool contains(std::string_view text, std::string_view part);
// The first non-blank of the values, trimmed; empty when all are blank.
std::string firstNonBlank(std::initializer_list<std::string_view> values);

}  // namespace qh
