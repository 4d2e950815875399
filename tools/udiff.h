// A unified diff of two texts (line by line, three lines of context), as
// diff -u prints it after its two header lines. "" when they are equal.
#pragma once

#include <string>
#include <string_view>

std::string unified_diff(std::string_view a, std::string_view b, int context = 3);
