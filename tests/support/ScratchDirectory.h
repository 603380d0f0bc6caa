// A scratch directory for a test or a benchmark: fresh and empty under the
// system's temporary folder, removed with everything in it when the object
// goes, so that no run leaves files behind or sees another run's files.
#ifndef KIT_TESTS_SCRATCH_DIRECTORY_H
#define KIT_TESTS_SCRATCH_DIRECTORY_H

#include <string>

namespace support {

class ScratchDirectory {
public:
    // Makes `<temp>/<name>-XXXXXX`; with `enter`, it is also the working
    // directory until the object goes, and then the one before is again.
    ScratchDirectory(const char* name, bool enter);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // False when the directory could not be made (or entered).
    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }
    // The path of `file` in the directory.
    std::string PathOf(const std::string& file) const { return path_ + "/" + file; }

private:
    std::string path_;
    std::string previous_;  // the working directory to go back to; empty when not entered
    bool ready_ = false;
};

}  // namespace support

#endif
