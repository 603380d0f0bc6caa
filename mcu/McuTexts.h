// Every status text, warning and question Zelvane shows, in one table of
// rows (TextRows.h), indexed by these ids: each status line with the width
// it is drawn padded to, each warning box with its caption, each question
// with its default and its unattended answer, each with what it says of an
// unattended run. The device code names what happened by an id: a step
// returns the warnings it met and the one that ended it (NoMcuText: none),
// and the update worker shows them from the table and steers on them; only
// the bootloader link tells its own notes through McuReporter as they
// happen. A text's words are changed in its row here, and in the
// operator's guide.
#ifndef KIT_MCU_TEXTS_H
#define KIT_MCU_TEXTS_H

#include "Services.h"
#include "TextRows.h"

enum McuText {
    NoMcuText,  // nothing to tell: the step succeeded
    // status lines of the worker
    McuUpdatingText,
    McuDoNotPowerOffText,
    McuUpdateOkText,
    McuNotUpdatedText,
    McuPowerCycleText,
    // warnings of the bootloader link
    InvalidHandleText,
    McuSendFailedText,
    McuReadFailedText,
    ResetFailedText,
    McuQueueCheckFailedText,
    // warnings of discovery
    NothingConnectedText,
    DeviceNotFoundText,
    DeviceCountFailedText,
    McuSerialUnreadableText,
    SelectedDeviceNotFoundText,
    ProductUnreadableText,
    OpenFailedText,
    FlushFailedText,
    InfoNotReadText,
    McuHandleNotClosedText,
    BootloaderVersionUnreadableText,
    BootloaderIncompatibleText,
    // warnings of the firmware image
    FirmwareMissingText,
    DeviceNotSupportedText,
    DeviceCodeUnknownText,
    DeviceCodeMismatchText,
    // warnings of programming
    KeysNotSetText,
    SignaturePageNotErasedText,
    PageNotWrittenText,
    PageCrcMismatchText,
    SignatureNotWrittenText,
    SignatureMismatchText,
    KeysNotClearedText,
    // questions of programming
    NoVersionQuestionText,      // the firmware carries no version
    OlderFirmwareQuestionText,  // the firmware is older than the device's
    // the shell's, for this program
    McuCloseWhileChangingText,  // the question before the window closes while the device is being changed
    McuTextCount
};

extern const TextRow McuTexts[McuTextCount];

// How the bootloader link tells its notes at the moment they happen, inside
// its exchanges; the worker supplies it (UpdateWorker.cpp).
struct McuReporterRecord {
    void (*tell)(McuText text);
};

extern McuReporterRecord McuReporter;

#endif
