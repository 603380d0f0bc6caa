// Every status text, warning and question Zelvane shows, in one table of
// rows (TextRows.h), indexed by these ids: each status line with the width
// it is drawn padded to, each warning box with its caption, each question
// with its default and its unattended answer, each with what it says of an
// unattended run. The device code names what happened by an id and reports
// it upward through McuReporter; the update worker decides what the user
// sees from the table. A text's words are changed in its row here, and in
// the operator's guide. A step returns the kind of the failure that ended it
// (NoMcuText: none), and the worker steers on what the steps return.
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

// How the device code tells what happens as it goes; the worker supplies it
// (UpdateWorker.cpp).
struct McuReporterRecord {
    void (*tell)(McuText text);
};

extern McuReporterRecord McuReporter;

#endif
