#include <windows.h>

#include <memory>
#include <string>

#include "platform/browser.hpp"

namespace corvelanter {
namespace {

std::optional<std::wstring> widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& s) {
  if (s.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's message for an error code, in UTF-8 like every other log text
// (the ANSI variant would give the console's legacy code page instead).
std::string systemMessage(DWORD code) {
  struct LocalFreer {
    void operator()(wchar_t* p) const { LocalFree(p); }
  };
  wchar_t* raw = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> owned(raw);
  if (n == 0 || raw == nullptr) return "error " + std::to_string(code);
  std::wstring text(raw, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return narrow(text);
}

// One argument as the C runtime splits command lines: left alone unless it is
// empty or holds a space, tab or quote (rundll32 passes the tail of its command
// line to the handler as it stands, so a URL must not gain quotes it did not need).
std::wstring quoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

std::vector<std::string> browserCommand(const std::string& url) {
  return {"rundll32", "url.dll,FileProtocolHandler", url};
}

std::optional<std::string> startDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return "no command to start";
  std::wstring commandLine;
  for (const std::string& a : argv) {
    const auto wide = widen(a);
    if (!wide) return argv[0] + ": argument is not valid UTF-8";
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += quoteArg(*wide);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handles are inherited: the browser may outlive us and must not hold our
  // listening socket. CreateProcessW may write into the command line, hence data().
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return argv[0] + ": " + systemMessage(GetLastError());
  }
  // Not waited for: closing our handles lets the system free the process record
  // as soon as it ends.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return std::nullopt;
}

}  // namespace corvelanter
