/*
 * Plays an update command against the gate: Choose takes the gate and starts the worker thread,
 * and Run carries out the worker and gives the gate back. mutex_ guards go_, which keeps a held
 * worker waiting until Release. result_ has no lock, so it is read after Join.
 */
#include "UpdateCommand.h"

#include <stdio.h>

#include <memory>
#include <vector>

#include "DeviceFacts.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Services.h"
#include "UpdateGate.h"

UpdateCommand::~UpdateCommand() {
    // Join alone would wait forever on a worker still held by go_.
    Release();
    Join();
}

bool UpdateCommand::Choose(bool held) {
    if (!TryBeginUpdate()) return false;
    Join();  // the thread of an earlier run has ended its worker already
    {
        std::lock_guard<std::mutex> guard(mutex_);
        go_ = !held;
    }
    returned_.store(false);
    thread_ = std::thread(&UpdateCommand::Run, this);
    workerId_ = thread_.get_id();
    return true;
}

void UpdateCommand::Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    go_ = true;
    released_.notify_all();
}

void UpdateCommand::Join() {
    if (thread_.joinable()) thread_.join();
}

void UpdateCommand::Run() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [this] { return go_; });
    }
    result_ = fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
    // Set before the gate opens, so whoever takes the gate next already sees the worker as
    // returned.
    returned_.store(true);
    EndUpdate();
}

namespace {
std::unique_ptr<support::ScratchDirectory> imageDirectory;
}

void LeaveDirectoryWithImage() { imageDirectory.reset(); }

bool EnterDirectoryWithImage(uint32_t size) {
    imageDirectory.reset(new support::ScratchDirectory("threads", true));
    if (!imageDirectory->Ready()) return false;
    FILE* file = fopen(KIT_FPGA_IMAGE_FILE, "wb");
    if (!file) return false;
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    bool ok = fwrite(image.data(), 1, image.size(), file) == image.size();
    // Closed even after a short write; buffered bytes can still fail here.
    return fclose(file) == 0 && ok;
}
