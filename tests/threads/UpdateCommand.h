// A stand-in for the window thread's Update Firmware command: the test's own
// thread plays the window thread; an accepted command starts UpdateWorker on
// a std::thread of its own through the shell's UpdateGate, as the Win32 shell
// does, and the worker thread ends the gate when its worker has returned.
#ifndef KIT_THREADS_UPDATE_COMMAND_H
#define KIT_THREADS_UPDATE_COMMAND_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class UpdateCommand {
public:
    ~UpdateCommand();
    // Command 110: false (nothing started) while an update runs. With `held`
    // the new worker waits for Release before it calls UpdateWorker.
    bool Choose(bool held = false);
    void Release();
    // Waits for the worker thread to end.
    void Join();

    std::thread::id WorkerId() const { return workerId_; }
    bool WorkerReturned() const { return returned_.load(); }
    uint32_t Result() const { return result_; }

private:
    void Run();

    std::thread thread_;
    std::thread::id workerId_;
    std::atomic<bool> returned_{false};
    uint32_t result_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool go_ = true;
};

// Writes the image file `size` bytes long into a fresh scratch directory and
// makes it the working directory.
bool EnterDirectoryWithImage(uint32_t size);
// Goes back to the directory before and removes the scratch directory.
void LeaveDirectoryWithImage();

#endif
