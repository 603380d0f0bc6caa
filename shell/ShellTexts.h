// The shell's own texts, in one table of rows (TextRows.h) indexed by these
// ids, as each program keeps its own: the refusals of a second Update
// Firmware, of a command line, and of a SiUSBXp.dll that is not the bridge's.
// A text's words are changed in its row here, and in the operator's guide.
#ifndef KIT_SHELL_SHELL_TEXTS_H
#define KIT_SHELL_SHELL_TEXTS_H

#include "TextRows.h"

enum ShellTextId {
    UpdateRunningText,     // a second Update Firmware while an update runs
    CloseOpenMessageText,  // the same while a box of the worker is open
    // the refusals of a command line, each a line of its own; '%s' is the
    // argument, shown with its control characters escaped
    UnknownArgumentText,
    GivenTwiceText,
    LogWithoutFileText,
    NeedsUnattendedText,
    AllowOlderZelvaneOnlyText,
    CommandLineBoxText,    // the box of a refused line: the refusal, then the usage line
    NotBridgeLibraryText,  // the loaded SiUSBXp.dll is not the bridge's; its full name fills it in
    ShellTextCount
};

extern const TextRow ShellTexts[ShellTextCount];

#endif
