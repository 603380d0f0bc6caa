// What the update logic may ask of the world besides the bridge library:
// the shell's services, standard output and the clock. The Windows build binds
// them to Win32 (shell/Services_win32.cpp); the native build binds the clock
// to the simulated device's virtual time and the rest to recording fakes
// (native/).
#ifndef KIT_SERVICES_SERVICES_H
#define KIT_SERVICES_SERVICES_H

#include <stdint.h>
#include <wchar.h>

enum StatusLine { UpperStatusLine, LowerStatusLine };

// Message box kinds used by the update logic; every box has no owner window.
enum MessageBoxKind {
    WarningOkBox,      // warning icon, OK button
    InformationOkBox,  // information icon, OK button
    QuestionYesNoBox   // Yes and No buttons, no icon
};

enum MessageBoxAnswer { AnswerOk, AnswerYes, AnswerNo };

// The button of a Yes/No box that Enter presses; OK boxes have only one.
enum QuestionDefault { YesIsDefault, NoIsDefault };

// Draws `count` characters of `text` on a StatusLine (x 10, y 10 or 40);
// count -1 draws the whole text.
void DrawStatusLine(StatusLine line, const wchar_t* text, int count);
// Pads `text` with blanks to `width` characters and draws all of them.
void DrawPaddedStatusLine(StatusLine line, const wchar_t* text, int width);
// Shows a box and returns when the user has closed it.
MessageBoxAnswer ShowMessageBox(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind,
                                QuestionDefault questionDefault = YesIsDefault);
// Has the main window destroyed on the window thread; the program then ends.
void CloseMainWindow();
// Ends the process at once with the exit code. Does not return.
void EndProcess(uint32_t exitCode);
// Writes text to standard output as it stands.
void WriteStandardOutput(const char* text);

// The system's 32-bit millisecond tick counter; compare by unsigned difference.
uint32_t TickCount();
// A fixed pause.
void Pause(uint32_t milliseconds);

// How far an update has come, told by the worker to the shell's update gate,
// which decides from it what closing the window and a second Update Firmware
// do. Each report moves the update forward only; outside an update it is
// ignored.
enum UpdateProgress {
    DeviceBeingChanged,  // just before the first command that changes the device
    OutcomeKnown,        // the update has succeeded or failed; only closing up remains
    FatalErrorMet        // the worker is on its way to end the program with exit code 1
};
void ReportUpdateProgress(UpdateProgress progress);

// What an update learned of the unit and what it wrote to it, for the log of
// an unattended run. Each program fills what it has; the rest stays as
// `RunFacts facts = {};` leaves it: not known, nothing written.
struct RunFacts {
    const char* serial;         // the serial string of the device matched; null when none was
    // Zelvane: from the bootloader's first information reply; the version is
    // not known when the application was erased or no reply came.
    bool deviceCodeKnown;
    uint8_t deviceCode;
    bool firmwareBeforeKnown;
    uint8_t firmwareBeforeMajor;
    uint8_t firmwareBeforeMinor;
    // Zelvane: the version of the firmware the run would install, when its
    // image was read and carries one.
    bool firmwareImageKnown;
    uint8_t firmwareImageMajor;
    uint8_t firmwareImageMinor;
    uint32_t pagesWritten;      // Zelvane: pages written and CRC-verified
    // Zelvane: the run went on to the commands that change the flash (from
    // the signature page's erase on); until then the firmware is as it was.
    bool flashChangeSent;
    // Brannic: the image file's size, and the bytes of it the bridge acknowledged.
    bool imageBytesKnown;
    uint32_t imageBytes;
    uint32_t bytesWritten;
    // Brannic: whether the program carries a release's pin (ReadReleasePin);
    // the SHA-256 (64 hex digits) of the stored image as read, null when it
    // was not read. Zelvane: the SHA-256 of the firmware it carries, of its
    // HEX text and of the bytes it writes (its used pages in order).
    bool releaseKnown;
    bool release;
    const char* imageSha256;
    const char* firmwareTextSha256;
    const char* firmwareFlashSha256;
    // Both: bytes found waiting in the receive queue before packets were
    // written, and dropped unread (late replies, stray bytes).
    uint32_t bytesDropped;
};
// Told by the worker at its end, and on a fatal path before the process
// ends; a later telling replaces an earlier one. The shell keeps the facts
// (the serial copied) while an unattended run is active and ignores them
// otherwise.
void TellRunFacts(const RunFacts& facts);

// The image a release bundle's Brannic was made for, as dist wrote it into
// the program before signing it: the stored image's size and SHA-256.
struct ReleasePin {
    uint64_t imageSize;
    uint8_t imageSha256[32];
};
// True, with the pin, in a release bundle's Brannic; false in a development
// build (none written) and in Zelvane.
bool ReadReleasePin(ReleasePin* pin);
// The About box's caption for a build that is not a release (Brannic without
// a pin), or null for the caption as the resources give it. Each program's
// update logic gives its own.
const wchar_t* NotAReleaseAboutCaption();

// The question the shell asks before it closes the window while the device
// is being changed: what closing then leaves unfinished. Each program's
// update logic gives its own, from its table of texts.
const wchar_t* CloseWhileChangingQuestion();

// Each program's update logic provides its worker; the shell runs it on a
// thread of its own for every Update Firmware command it accepts. The
// argument is not used. Returns the thread's exit code.
uint32_t UpdateWorker(void* unused);

#endif
