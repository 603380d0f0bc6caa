// The programs' command line: what it asks for, or why it is refused, and
// the usage a refused line is answered with. Portable (no Win32), so that
// the native tests read lines as the programs do.
#ifndef KIT_SHELL_COMMAND_LINE_H
#define KIT_SHELL_COMMAND_LINE_H

#include <string>

#include "Unattended.h"

// Which program reads the line: --allow-older is Zelvane's only.
enum CommandLineProgram { BrannicCommandLine, ZelvaneCommandLine };

// Reads the arguments after the program's name. Known: --unattended,
// --log FILE, and for Zelvane --allow-older, each at most once; --log and
// --allow-older only with --unattended. False for anything else (options
// then unchanged), with `reason`, when given, saying why in one line.
bool ParseCommandLine(CommandLineProgram program, int count, const wchar_t* const* arguments, RunOptions* options,
                      std::wstring* reason = nullptr);

// Whether the arguments ask for an unattended run, read or refused: a
// refused line that asks for one shows no box.
bool AsksForUnattendedRun(int count, const wchar_t* const* arguments);

// The program's usage in one line ("Zelvane.exe --unattended [--log FILE]
// [--allow-older]").
std::string UsageLine(CommandLineProgram program);
// The box a refused line shows when no unattended run was asked for.
std::wstring RefusalBoxText(CommandLineProgram program, const std::wstring& reason);
// The line a refused line writes to the standard error, without its line break.
std::string RefusalErrorLine(CommandLineProgram program, const std::wstring& reason);

#endif
