// Small JSON writers shared by the operator tools.
#pragma once

#include <string>
#include <string_view>

// True when s is well-formed UTF-8 (no overlong forms, no surrogates).
bool utf8_valid(std::string_view s);
// s as a JSON string literal, quotes included; s must be valid UTF-8.
std::string json_string(std::string_view s);
// A value of arbitrary bytes, unambiguously: a JSON string when it is
// valid UTF-8, else {"base64":"..."}.
std::string json_bytes(std::string_view s);
std::string base64_encode(std::string_view s);
