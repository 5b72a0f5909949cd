#pragma once
// The console banner that tells the user which addresses to enter into the assistant.

#include <string>
#include <vector>

namespace corvelanter {

// The banner's exact text, every line ended by a line feed.
std::string bannerText(int port, const std::vector<std::string>& lanURLs);

// Writes bannerText to standard output and flushes it.
void printBanner(int port, const std::vector<std::string>& lanURLs);

}  // namespace corvelanter
