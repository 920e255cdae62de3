// scratch_folder.h - a folder for the files a test writes: under the system's temporary
// folder, one per test process (CTest runs each test case as a process of its own, side by
// side, so a shared folder would let two cases write the same file at once), removed when
// the process ends.
#ifndef QEL_TESTS_SCRATCH_FOLDER_H
#define QEL_TESTS_SCRATCH_FOLDER_H

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qel::test {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qel::test

#endif
