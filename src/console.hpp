#pragma once
// The console the program writes its banner, usage texts and log lines to.

namespace corvelanter {

// Makes the console show the program's UTF-8 output as written (the banner and
// most messages are Chinese). Call first thing, before anything is printed.
void prepareConsole();

}  // namespace corvelanter
