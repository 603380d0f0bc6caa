// The message box every Zelvane step reports a failure with: warning icon,
// OK button, caption " ", no owner window.
#ifndef KIT_MCU_WARNINGS_H
#define KIT_MCU_WARNINGS_H

#include "Services.h"

inline void ShowWarning(const wchar_t* text) {
    ShowMessageBox(text, L" ", WarningOkBox);
}

#endif
