// Every status text and warning Zelvane shows, in one table: each status
// line with the width it is drawn padded to, each warning box with its
// caption. The device code names what happened by one of these and reports
// it upward through McuReporter; the update worker decides what the user
// sees from the table. A step returns the kind of the failure that ended it
// (NoMcuText: none), and the worker steers on what the steps return.
#ifndef KIT_MCU_TEXTS_H
#define KIT_MCU_TEXTS_H

#include "Services.h"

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
    McuTextCount
};

enum McuTextPlace { McuUpperLine, McuLowerLine, McuWarningBox };

struct McuTextEntry {
    const wchar_t* text;
    McuTextPlace place;
    int width;  // status lines: the width drawn
};

// Every warning box has the caption " ".
extern const wchar_t McuWarningCaption[];
extern const McuTextEntry McuTexts[McuTextCount];

// How the device code tells what happens as it goes; the worker supplies it
// (UpdateWorker.cpp).
struct McuReporterRecord {
    void (*tell)(McuText text);
};

extern McuReporterRecord McuReporter;

#endif
