#pragma once
// The console banner that tells the user which addresses to enter into the assistant.

#include <string>
#include <string_view>
#include <vector>

namespace corvelanter {

// The banner's exact text, every line ended by a line feed. localPage is the
// local page's URL; empty means http://127.0.0.1:<port>/.
std::string bannerText(int port, const std::vector<std::string>& lanURLs, std::string_view localPage = {});

// Writes bannerText to standard output and flushes it.
void printBanner(int port, const std::vector<std::string>& lanURLs, std::string_view localPage = {});

}  // namespace corvelanter
