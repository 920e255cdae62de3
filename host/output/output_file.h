// output_file.h - files the host writes whole or not at all.
//
// How to use it (every file gauge-host writes goes through here):
//
//   OutputFile out(path);           // "-" is standard output
//   out.write(bytes, size);         // buffered; every write is checked
//   out.commit();                   // flushed, synced, closed, renamed onto `path`
//
// Until commit() the bytes go to a temporary file beside `path` (".NAME.XXXXXX" in the
// same folder, so that the rename is atomic), and whatever stood at `path` stays as it
// was. An OutputFile destroyed without commit() (an exception on the way) removes its
// temporary file, and so do SIGINT, SIGTERM, SIGHUP and SIGPIPE: the handler removes every
// pending temporary file and folder and then ends the process by the same signal.
// A path that names a device, pipe or socket (/dev/full, /dev/stdout) is written
// directly: there is nothing there to keep, and a device must not be replaced by a file.
//
//   OutputFolder frames(dir, is_own_file);    // refused if `dir` holds anything else
//   OutputFile f = frames.file("frame_0000.png"); ...; f.commit();   // into a temporary folder
//   frames.commit();    // `dir`'s earlier own files removed, the new ones moved in
//
// OutputFolder builds its files in a temporary folder beside `dir`; commit() removes the
// files of `dir` that is_own_file accepts (an earlier run's frames) and moves the new
// ones in, with the signals above held back, so that `dir` never mixes two runs.
//
// Errors are HostError with the message "PATH: what: system reason", e.g.
// "k.gif: cannot write: No space left on device". Not thread-safe: one writer per file.
//
//   if (auto clash = output_clash(inputs, outputs)) refuse(*clash);   // before any output opens
//
// output_clash says whether an output names the same file as an input or as another output:
// the same device and inode where the file exists, the same resolved path where it does not
// yet (a symbolic or hard link to the log is the log). Standard output and devices never clash.
#ifndef QEL_HOST_OUTPUT_OUTPUT_FILE_H
#define QEL_HOST_OUTPUT_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::host {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    // The same, named in messages as `shown_as` (a frame of a folder by its folder's name,
    // not by the hidden temporary folder it is written in).
    OutputFile(std::string path, std::string shown_as);
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, size_t size);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
    // Everything written so far reaches the file (not yet renamed into place).
    void flush();
    // Replaces bytes already written, at `offset` from the start (a count that is known
    // only at the end). A file on disk only: HostError for standard output or a device.
    void overwrite(uint64_t offset, const void* data, size_t size);
    // Bytes written so far.
    uint64_t size() const { return written_; }
    // Completes the file: no write may follow. Throws HostError (and removes the
    // temporary file) if any of flush, sync, close or rename fails.
    void commit();
    // The part of commit() that can fail for want of room: flush, sync and close, but not
    // yet the rename. For several outputs that must all appear or none: prepare each, then
    // commit each (a rename within one folder does not run out of room).
    void prepare();

    const std::string& path() const { return path_; }
    bool is_standard_output() const { return path_ == "-"; }

private:
    void discard() noexcept;
    [[noreturn]] void fail(const std::string& what, int error);

    std::string path_;
    std::string shown_;      // the name messages give it
    std::string temporary_;  // empty when written directly (standard output, a device)
    int fd_ = -1;
    int signal_slot_ = -1;
    bool committed_ = false;
    bool prepared_ = false;
    uint64_t written_ = 0;
    std::vector<uint8_t> buffer_;
};

class OutputFolder {
public:
    // `is_own_file(name)` says which names this tool writes into such a folder. Throws
    // HostError if `dir` exists and is not a folder, or holds a name that is not its own.
    OutputFolder(std::string dir, std::function<bool(const std::string& name)> is_own_file);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // A file of the new folder; commit it before the folder.
    OutputFile file(const std::string& name) const;
    void commit();

    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    std::string temporary_;
    std::function<bool(const std::string&)> is_own_file_;
    int signal_slot_ = -1;
    bool committed_ = false;
};

// A file a command reads or writes, as the user named it, and what it is to the command
// ("the log", "--plot"). An output folder of frames also clashes with an input inside it.
struct NamedPath {
    std::string path;
    std::string role;
    bool folder = false;
};

// The first output that names an input's file, or another output's, as a message that names
// both ("--log flight.csv is the log flight.csv: ..."); nullopt when all are apart.
std::optional<std::string> output_clash(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Removes every pending temporary file and folder, with system calls only: safe to call
// from a signal handler. For code that installs its own SIGINT or SIGTERM handler (this
// file installs one only where the signal still has its default action).
void remove_pending_outputs_now() noexcept;

// Whether `path` names something other than a file or folder (a device such as
// /dev/stdout or /dev/full, a pipe): written directly, whatever its name's extension.
bool is_device_or_pipe(const std::string& path);

// The extension of the last part of `path` in lower case with its dot (".png"), or ""
// when it has none.
std::string lower_case_extension(const std::string& path);

}  // namespace qel::host

#endif
