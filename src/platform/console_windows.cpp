#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.hpp"

namespace corvelanter {
namespace {

// The code page the console had before we set ours; 0 when there is no console.
UINT previousOutputCodePage = 0;

// The console belongs to whoever started us (a cmd.exe window, say): it gets its
// code page back when we end, so programs run after us there print as before.
void restoreOutputCodePage() {
  if (previousOutputCodePage != 0) SetConsoleOutputCP(previousOutputCodePage);
}

}  // namespace

void prepareConsole() {
  // Our text is UTF-8; a console decodes output bytes with its output code page,
  // which is a legacy one (936 on Chinese Windows) unless told otherwise. Without
  // a console (output to a file or pipe) there is nothing to set: the bytes go out
  // as they are.
  previousOutputCodePage = GetConsoleOutputCP();
  if (previousOutputCodePage != 0 && previousOutputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(restoreOutputCodePage);
  } else {
    previousOutputCodePage = 0;
  }
  // Binary mode: the C runtime would otherwise turn each line feed into CR LF and
  // pass long writes to the console in pieces that can split a character. Lines
  // end in a bare line feed on every platform, which consoles show the same way.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace corvelanter
