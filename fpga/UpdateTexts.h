// Every text Brannic shows, in one table of rows (TextRows.h), indexed by
// these ids: each status line with the width it is drawn padded to, each
// message box with its caption and kind, each with what it says of an
// unattended run. The device code names what happened by an id, returned
// to the worker or, as it goes, told through Reporter; the update worker
// decides what the user sees from the table. A text's words are changed in its row here, and in the
// operator's guide.
#ifndef KIT_FPGA_UPDATE_TEXTS_H
#define KIT_FPGA_UPDATE_TEXTS_H

#include "Services.h"
#include "TextRows.h"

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
    // the shell's, for this program
    NotAReleaseCaptionText,  // the About box's caption in a build without a release's pin
    CloseWhileChangingText,  // the question before the window closes while the device is being changed
    UpdateTextCount
};

extern const TextRow UpdateTexts[UpdateTextCount];

// The status text of a FailUpdate code.
UpdateText FailureCodeText(int code);

// How the device code tells what happens as it goes: the worker supplies
// both (UpdateWorker.cpp). `tell` is given the steps' status lines and the
// exchange's own notes, each as it happens; a step's failure and the
// connection's boxes are returned to the worker instead, which shows them.
// `progress` is given the share of the image written, in percent.
struct UpdateReporter {
    void (*tell)(UpdateText text);
    void (*progress)(double percentage);
};

extern UpdateReporter Reporter;

#endif
