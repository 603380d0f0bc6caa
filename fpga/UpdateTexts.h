// Every text Brannic shows, in one table: each status line with the width it
// is drawn padded to, each message box with its caption and kind. The device
// code names what happened by one of these and reports it upward through
// Reporter; the update worker decides what the user sees from the table.
#ifndef KIT_FPGA_UPDATE_TEXTS_H
#define KIT_FPGA_UPDATE_TEXTS_H

#include "Services.h"

enum UpdateText {
    NoUpdateText,  // nothing to tell: the step succeeded
    // status lines of the worker and the steps
    UpdatingText,
    DoNotPowerOffText,
    SpeedSelectedText,
    SpeedRetransmitText,
    FpgaResetText,
    FpgaNormalText,
    FpgaModeRetransmitText,
    EraseStartedText,
    ShortReadText,
    WriteStartedText,
    WriteProgressText,  // a format: the percentage written and '%'
    WriteRetransmitText,
    UpdateOkText,
    PowerCycleText,
    // the status texts of the failure codes 1 to 8 of FailUpdate; 0 for any other
    FailureCode0Text,
    FailureCode1Text,
    FailureCode2Text,
    FailureCode3Text,
    FailureCode4Text,
    FailureCode5Text,
    FailureCode6Text,
    FailureCode7Text,
    FailureCode8Text,
    // boxes; those of the image file are formats naming the file
    ImageMissingText,
    ImageUnreadableText,
    ImageEmptyText,
    ImageTooLargeText,
    ImageOutOfMemoryText,
    ImageNotReleasedText,  // a pinned program's image differs from the one it was released with
    SerialUnreadableText,
    DeviceNotConnectedText,
    HandleNotClosedText,
    SendFailedText,
    QueueCheckFailedText,
    ReadFailedText,
    SpeedNotSelectedText,
    FpgaModeNotSetText,
    WriteEnableRefusedText,
    EraseFailedText,
    FlashWriteFailedText,
    UpdateFailedBoxText,
    UpdateOkBoxText,
    UpdateTextCount
};

enum TextPlace { OnUpperLine, OnLowerLine, InBox };

struct UpdateTextEntry {
    const wchar_t* text;  // a format where the entry says so
    TextPlace place;
    int width;  // status lines: the width drawn; 0: the text's own length
    const wchar_t* caption;  // boxes
    MessageBoxKind box;      // boxes
    bool namesImageFile;     // a format with the image file's name for its %s
};

extern const UpdateTextEntry UpdateTexts[UpdateTextCount];

// The status text of a FailUpdate code.
UpdateText FailureCodeText(int code);

// How the device code tells what happens as it goes: the worker supplies
// both (UpdateWorker.cpp). `tell` is given every text the user is to see; `progress` the share
// of the image written, in percent.
struct UpdateReporter {
    void (*tell)(UpdateText text);
    void (*progress)(double percentage);
};

extern UpdateReporter Reporter;

#endif
