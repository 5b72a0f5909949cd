@echo off
rem Starts corvelanter with a new random access token (-token=auto); the addresses
rem it shows, and the QR code on its page, carry the token. Options given to this
rem file go to the program too.
rem
rem ASCII only: cmd.exe reads a .cmd file in the console's code page.
rem The program is named by its full path, with no cd: cmd.exe cannot make a
rem network folder (\\server\share) its current folder, and runs the file anyway.
rem It is started in a window of its own, and this file ends at once: a batch file
rem still running when Ctrl+C stops the program would ask "Terminate batch job
rem (Y/N)?". Alone in its window, the program keeps it open after an error itself.
if not exist "%~dp0corvelanter.exe" (
  echo corvelanter.exe was not found next to this file.
  echo Extract the whole zip into a folder first, then run corvelanter-token.cmd from there.
  pause
  exit /b 1
)
start "corvelanter" "%~dp0corvelanter.exe" -token=auto %*
