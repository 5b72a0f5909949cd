#pragma once
// The console banner that tells the user which addresses to enter into the assistant.

#include <string>

#include "platform/entry_address.hpp"
#include "startup/page_address.hpp"

namespace corvelanter {

// The banner's exact text, every line ended by a line feed. It shows the page's
// own URL, token and all (the console is the user's), and puts the page's path
// prefix after every LAN base URL and into the push hint.
std::string bannerText(int port, const EntryAddresses& entry, const PageAddress& page);

// Writes bannerText to standard output and flushes it.
void printBanner(int port, const EntryAddresses& entry, const PageAddress& page);

}  // namespace corvelanter
