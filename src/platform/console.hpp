#pragma once
// The console the program writes its banner, usage texts and log lines to.

namespace corvelanter {

// Makes the console show the program's UTF-8 output as written (the banner and
// most messages are Chinese), and makes output nobody reads cost no more than a
// lost line: a standard descriptor left closed is opened on the null device, and a
// reader that went away fails the write instead of ending the process. Call first
// thing, before anything is printed or opened.
void prepareConsole();

}  // namespace corvelanter
