#include "host/output/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "host/base/host_error.h"

namespace qel::host {
namespace {

// ---- what a signal must remove ---------------------------------------------------------
//
// A fixed table, so that the handler needs no allocation: each slot names one temporary
// file or folder. A slot's path is written before its kind is set, with the signals held
// back, so the handler never sees half a path.

enum : int { kFree = 0, kPendingFile = 1, kPendingFolder = 2 };
constexpr int kSlots = 64;
struct PendingPath {
    // The handler uses path only when this is not kFree; sig_atomic_t makes each load and store
    // indivisible as far as a handler can see.
    volatile sig_atomic_t kind = kFree;
    char path[PATH_MAX] = {};
};
PendingPath pending[kSlots];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Linux's directory entry as getdents64 returns it.
struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Empties and removes a folder of plain files with system calls only (async-signal-safe).
void remove_folder_now(const char* dir) {
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char entries[4096];
        for (;;) {
            // opendir and readdir may allocate memory, which a handler must not do, so the entries
            // are read raw. Zero means the end of the folder and a negative value an error; both
            // end the loop.
            const long n = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
            if (n <= 0) break;
            for (long offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(entries + offset);
                const char* name = entry->name;
                const bool dot = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                // Without AT_REMOVEDIR this removes no subfolder; one left inside makes the rmdir
                // below fail, and the folder stays.
                if (!dot) ::unlinkat(fd, name, 0);
                offset += entry->reclen;
            }
        }
        ::close(fd);
    }
    ::rmdir(dir);
}

extern "C" void remove_pending_and_reraise(int signal_number) {
    // The removal comes first because raising the signal again with its default action ends the
    // process. A parent then sees death by this signal, not an ordinary exit.
    remove_pending_outputs_now();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered, with the default action, when this handler returns
}

void install_handlers_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int s : kCleanupSignals) {
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) != 0) continue;
            if (old.sa_handler == SIG_IGN) continue;  // nohup and friends: keep ignoring it
            if (old.sa_handler != SIG_DFL) continue;  // someone else's handler; it may call remove_pending_outputs_now
            struct sigaction action {};
            action.sa_handler = remove_pending_and_reraise;
            sigemptyset(&action.sa_mask);
            // A second cleanup signal waits until the handler returns, so it cannot interrupt the
            // removal halfway.
            for (int t : kCleanupSignals) sigaddset(&action.sa_mask, t);
            ::sigaction(s, &action, nullptr);
        }
    });
}

// Holds the cleanup signals back while a temporary name is made, renamed or removed.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        // The earlier mask is saved so that holds can nest: a failed rename in OutputFile::commit
        // reaches discard(), whose own hold ends first and must leave the signals blocked. A
        // signal that arrives for this thread meanwhile stays pending until the outermost hold
        // ends.
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// Call with the signals held.
int register_pending(const std::string& path, int kind) {
    // The result is the slot, or -1 when the path does not fit or the table is full;
    // unregister_pending accepts -1.
    install_handlers_once();
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (pending[i].kind != kFree) continue;
        std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
        // Keeps the compiler from storing kind before the path is copied, as seen by a handler on
        // this thread.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        pending[i].kind = kind;
        return i;
    }
    return -1;  // more pending outputs than slots: still removed on errors, not on a signal
}

void unregister_pending(int& slot) {
    if (slot >= 0) pending[slot].kind = kFree;
    // Forgetting the number makes a second call harmless, even if the slot has since gone to
    // another output.
    slot = -1;
}

mode_t new_file_mode(mode_t all) {
    static const mode_t mask = [] {
        // umask() reports the mask only by replacing it, so it is set and restored once and then
        // remembered. With a mask of 022, 0666 becomes 0644 and 0777 becomes 0755.
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return all & ~mask;
}

std::string parent_folder(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "k.gif" has no parent part, so its temporary file goes to "./".
    return parent.empty() ? "." : parent.string();
}

std::string system_reason(int error) { return std::strerror(error); }

void write_all(int fd, const uint8_t* data, size_t size, int& error) {
    while (size > 0) {
        // One call may take fewer bytes than asked, hence the loop. A failure is handed back in
        // `error`, so that the caller can tidy up before it throws; success leaves `error`
        // untouched, so callers start it at 0.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

void remove_pending_outputs_now() noexcept {
    for (PendingPath& p : pending) {
        if (p.kind == kPendingFile) ::unlink(p.path);
        else if (p.kind == kPendingFolder) remove_folder_now(p.path);
    }
}

// ---- OutputFile ------------------------------------------------------------------------

OutputFile::OutputFile(std::string path) : OutputFile(path, path) {}

OutputFile::OutputFile(std::string path, std::string shown_as) : path_(std::move(path)), shown_(std::move(shown_as)) {
    if (path_.empty()) throw HostError("no output file named");
    if (is_standard_output()) {
        fd_ = STDOUT_FILENO;
        return;
    }
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw HostError(shown_ + ": is a folder; name a file to write");
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw HostError(shown_ + ": cannot open for writing: " + system_reason(errno));
        return;
    }
    const std::string folder = parent_folder(path_);
    std::string name = folder + "/." + std::filesystem::path(path_).filename().string() + ".XXXXXX";
    {
        SignalsHeld held;
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            temporary_ = name;
            signal_slot_ = register_pending(temporary_, kPendingFile);
        }
    }
    if (fd_ < 0)
        throw HostError(shown_ + ": cannot create a temporary file in '" + parent_folder(shown_) + "': " + system_reason(errno));
    // mkostemp makes the file private; give it the mode a plain create (or the old file) has.
    if (::fchmod(fd_, exists ? (st.st_mode & 07777) : new_file_mode(0666)) != 0) fail("cannot set permissions", errno);
    buffer_.reserve(kBufferSize);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      shown_(std::move(other.shown_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      signal_slot_(other.signal_slot_),
      committed_(other.committed_),
      prepared_(other.prepared_),
      written_(other.written_),
      buffer_(std::move(other.buffer_)) {
    other.fd_ = -1;
    other.signal_slot_ = -1;
    other.temporary_.clear();
    other.committed_ = true;
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::write(const void* data, size_t size) {
    if (committed_ || prepared_ || fd_ < 0) throw HostError(shown_ + ": written after it was completed");
    const auto* bytes = static_cast<const uint8_t*>(data);
    written_ += size;
    if (buffer_.size() + size <= kBufferSize) {
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return;
    }
    flush();
    int error = 0;
    if (size >= kBufferSize) write_all(fd_, bytes, size, error);
    else buffer_.assign(bytes, bytes + size);
    if (error) fail("cannot write", error);
}

void OutputFile::flush() {
    if (buffer_.empty() || fd_ < 0) return;
    int error = 0;
    write_all(fd_, buffer_.data(), buffer_.size(), error);
    buffer_.clear();
    if (error) fail("cannot write", error);
}

void OutputFile::overwrite(uint64_t offset, const void* data, size_t size) {
    if (temporary_.empty()) throw HostError(shown_ + ": cannot go back and fill in a count: write it to a file");
    if (offset + size > written_) throw HostError(shown_ + ": overwrite past the end of what was written");
    flush();
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", errno);
        }
        bytes += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
}

void OutputFile::prepare() {
    if (committed_ || prepared_) return;
    flush();
    if (fd_ != STDOUT_FILENO) {
        // Pipes and devices may refuse fsync, so only a temporary file is synced. It comes before
        // the rename in commit(), so that the data are synced before the final name points at
        // them.
        if (!temporary_.empty() && ::fsync(fd_) != 0) fail("cannot write", errno);
        const int closed = ::close(fd_);
        // Reset before the result is examined, so that discard(), reached through fail(), does not
        // close the same number again.
        fd_ = -1;
        if (closed != 0) fail("cannot write", errno);
    }
    fd_ = -1;
    prepared_ = true;
}

void OutputFile::commit() {
    if (committed_) return;
    // Returns at once if the caller has already prepared this file, so commit() works with or
    // without that step.
    prepare();
    if (!temporary_.empty()) {
        SignalsHeld held;
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail("cannot put the finished file in place", errno);
        unregister_pending(signal_slot_);
        temporary_.clear();
    }
    committed_ = true;
}

void OutputFile::discard() noexcept {
    // Standard output belongs to the whole process, so it is never closed here.
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    if (!temporary_.empty()) {
        SignalsHeld held;
        ::unlink(temporary_.c_str());
        unregister_pending(signal_slot_);
        temporary_.clear();
    }
}

void OutputFile::fail(const std::string& what, int error) {
    discard();
    committed_ = true;  // nothing more to do, and nothing to remove again
    throw HostError(shown_ + ": " + what + ": " + system_reason(error));
}

// ---- OutputFolder ----------------------------------------------------------------------

OutputFolder::OutputFolder(std::string dir, std::function<bool(const std::string&)> is_own_file)
    : dir_(std::move(dir)), is_own_file_(std::move(is_own_file)) {
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    std::error_code error;
    const auto status = std::filesystem::status(dir_, error);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_directory(status)) throw HostError(dir_ + ": exists and is not a folder");
        // If the folder cannot be opened, the loop simply has no entries and only `error` tells,
        // hence the check after it. All this runs before the temporary folder exists, so a refusal
        // leaves nothing to remove.
        for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
            const std::string name = entry.path().filename().string();
            // A subfolder is refused even under an accepted name, since commit() clears only
            // regular files.
            if (!is_own_file_(name) || !entry.is_regular_file())
                throw HostError(dir_ + ": holds '" + name +
                                "', which this command does not write; name a new folder or one that holds only its frames");
        }
        if (error) throw HostError(dir_ + ": cannot list the folder: " + error.message());
    }
    const std::string parent = parent_folder(dir_);
    // The trailing slashes had to go first: the last part of "frames/" is empty, and the temporary
    // name would lose "frames".
    std::string name = parent + "/." + std::filesystem::path(dir_).filename().string() + ".XXXXXX";
    {
        SignalsHeld held;
        if (::mkdtemp(name.data())) {
            temporary_ = name;
            signal_slot_ = register_pending(temporary_, kPendingFolder);
        }
    }
    if (temporary_.empty())
        throw HostError(dir_ + ": cannot create a temporary folder in '" + parent + "': " + system_reason(errno));
    ::chmod(temporary_.c_str(), new_file_mode(0777));
}

OutputFolder::~OutputFolder() {
    if (committed_ || temporary_.empty()) return;
    SignalsHeld held;
    std::error_code ignored;
    // The error_code form reports system errors without throwing; an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(temporary_, ignored);
    unregister_pending(signal_slot_);
}

OutputFile OutputFolder::file(const std::string& name) const {
    return OutputFile(temporary_ + "/" + name, dir_ + "/" + name);
}

void OutputFolder::commit() {
    if (committed_) return;
    SignalsHeld held;
    std::error_code error;
    auto fail = [&](const std::string& what, const std::string& reason) {
        std::error_code ignored;
        std::filesystem::remove_all(temporary_, ignored);
        unregister_pending(signal_slot_);
        // Set before the throw, so that the destructor does not clean up again and a later
        // commit() returns at once.
        committed_ = true;
        throw HostError(dir_ + ": " + what + ": " + reason);
    };
    if (!std::filesystem::exists(dir_, error)) {
        // With nothing at dir_, one rename makes the folder appear with all its files.
        if (::rename(temporary_.c_str(), dir_.c_str()) != 0) fail("cannot put the finished folder in place", system_reason(errno));
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
            const std::string name = entry.path().filename().string();
            // Earlier frames are removed, not just overwritten: 50 new frames after a run of 80
            // would otherwise leave 30 old ones among them.
            if (is_own_file_(name) && entry.is_regular_file() && ::unlink(entry.path().c_str()) != 0)
                fail("cannot remove the earlier '" + name + "'", system_reason(errno));
        }
        if (error) fail("cannot list the folder", error.message());
        for (const auto& entry : std::filesystem::directory_iterator(temporary_, error)) {
            const std::string target = dir_ + "/" + entry.path().filename().string();
            if (::rename(entry.path().c_str(), target.c_str()) != 0)
                fail("cannot move '" + entry.path().filename().string() + "' in", system_reason(errno));
        }
        if (error) fail("cannot list the finished folder", error.message());
        ::rmdir(temporary_.c_str());
    }
    unregister_pending(signal_slot_);
    committed_ = true;
}

// ---- outputs apart from inputs ---------------------------------------------------------

namespace {

// What makes two names one file: the device and inode of a file that exists, the resolved
// path of one that does not yet.
struct FileIdentity {
    bool exists = false;
    bool special = false;  // a device, pipe or socket: written in place, never replaced
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

FileIdentity identity_of(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    FileIdentity id;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    // weakly_canonical resolves links in the part that exists and tidies the rest, so
    // "a/../new.gif" and "new.gif" usually agree before either file exists. If it fails, the path
    // is tidied as text only.
    id.resolved = (error ? absolute.lexically_normal() : resolved).string();
    struct stat st {};
    // stat follows symbolic links, so a link carries the device and inode of its target.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.special || b.special) return false;
    // Inodes decide only when both exist, which also catches hard links with unlike names.
    // Otherwise the resolved paths are compared.
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.resolved == b.resolved;
}

// Whether the file `path` lies directly in `folder` (where a folder's frames go).
bool lies_in(const FileIdentity& folder, const std::string& path) {
    const FileIdentity file = identity_of(path);
    if (file.special) return false;
    // Only the immediate parent counts: for the folder "frames", "frames/log.csv" lies in it and
    // "frames/old/log.csv" does not.
    const std::string parent = std::filesystem::path(file.resolved).parent_path().string();
    return same_file(folder, identity_of(parent.empty() ? "/" : parent));
}

bool names_no_file(const NamedPath& p) { return p.path.empty() || p.path == "-"; }

}  // namespace

std::optional<std::string> output_clash(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedPath& out = outputs[i];
        if (names_no_file(out)) continue;
        const FileIdentity o = identity_of(out.path);
        if (o.special) continue;
        const std::string named = out.role + " " + out.path;
        for (const NamedPath& in : inputs) {
            if (names_no_file(in)) continue;
            if (same_file(o, identity_of(in.path)))
                return named + " is " + in.role + " " + in.path + ": an output never replaces an input; name another file";
            if (out.folder && lies_in(o, in.path))
                return named + " is the folder of " + in.role + " " + in.path +
                       ": an output never replaces an input; name another folder";
        }
        // Looking only at earlier outputs compares each pair once and never an output with itself.
        for (size_t j = 0; j < i; ++j) {
            const NamedPath& other = outputs[j];
            if (names_no_file(other)) continue;
            if (same_file(o, identity_of(other.path)))
                return named + " is " + other.role + " " + other.path + " too: give each output a file of its own";
            // Either of the two may be the folder, so both directions are tried: "frames" after
            // "frames/a.gif" clashes just as the reverse order does.
            if ((out.folder && lies_in(o, other.path)) || (other.folder && lies_in(identity_of(other.path), out.path)))
                return named + " and " + other.role + " " + other.path +
                       " share a folder of frames: give each output a place of its own";
        }
    }
    return std::nullopt;
}

bool is_device_or_pipe(const std::string& path) {
    struct stat st {};
    // A path that stat cannot reach gives false, so a file yet to be created counts as an ordinary
    // one.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string lower_case_extension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace qel::host
