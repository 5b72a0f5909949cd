#pragma once
// The console banner that tells the user which addresses to enter into the assistant.

#include <string>
#include <string_view>

#include "platform/entry_address.hpp"

namespace corvelanter {

// The banner's exact text, every line ended by a line feed. localPage is the
// local page's URL; empty means http://127.0.0.1:<port><pathPrefix>/. pathPrefix goes
// between the port and the path of every other URL shown ("/" and the access token,
// or nothing).
std::string bannerText(int port, const EntryAddresses& entry, std::string_view localPage = {},
                       std::string_view pathPrefix = {});

// Writes bannerText to standard output and flushes it.
void printBanner(int port, const EntryAddresses& entry, std::string_view localPage = {},
                 std::string_view pathPrefix = {});

}  // namespace corvelanter
