#pragma once
// Small text helpers shared by the endpoints.

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvelanter {

// Removes Unicode white space (the White_Space property: ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trimSpace(std::string_view text);

// The parts joined into one new string, sized once. Use it where a temporary
// string would stand right of a "+" ("/" + std::string(token), page +
// std::to_string(n)): the library then inserts the left side at the temporary's
// front, and GCC 12, once it inlines that insert, warns falsely of overlapping
// copies (-Wrestrict, GCC bug 105329) in every optimised build.
std::string concat(std::initializer_list<std::string_view> parts);

}  // namespace corvelanter
