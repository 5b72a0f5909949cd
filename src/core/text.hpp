#pragma once
// Small text helpers shared by the endpoints.

#include <cstddef>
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

// Text a client sent, as the console may show it: inert. Every character a terminal
// acts on rather than prints is shown as a visible escape:
//   - C0 controls, DEL and the C1 controls (U+0080..U+009F: CSI, OSC and the
//     others that some terminals take in their one-character form) as "\x1b" and
//     "\u009b";
//   - bidirectional and other invisible format characters (U+061C, U+200B..U+200F,
//     U+2028..U+202E, U+2060..U+2069, U+FEFF, U+FFF9..U+FFFB), which reorder or hide
//     what follows them, as "\u202e";
//   - a byte that is not part of valid UTF-8 as "\xff";
//   - the backslash itself as "\\", so an escape always means an escape.
// Cut at a character boundary to at most maxBytes of escaped text, with "…" after
// it when something was left out.
std::string inertText(std::string_view text, std::size_t maxBytes);

}  // namespace corvelanter
