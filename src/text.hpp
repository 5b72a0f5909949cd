#pragma once
// Small text helpers shared by the endpoints.

#include <string_view>

namespace corvelanter {

// Removes Unicode white space (the White_Space property: ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trimSpace(std::string_view text);

}  // namespace corvelanter
