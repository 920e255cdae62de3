// OutputFile and OutputFolder as their callers use them: nothing under the final name until
// commit, the earlier file untouched until then and on every failure, a count filled in at
// the end, prepare-then-commit for outputs that must appear together, and a folder's earlier
// frames replaced, never mixed with the new ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "host/base/host_error.h"
#include "host/output/output_check.h"
#include "host/output/output_file.h"

namespace qel::host {
namespace {

namespace fs = std::filesystem;

fs::path work_root() { return fs::temp_directory_path() / ("qel_output_file_test_" + std::to_string(getpid())); }

// The test files live under one folder per test process, removed at the end.
class RemoveWorkFiles : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(work_root(), ignored);
    }
};
const auto* const remove_work_files = ::testing::AddGlobalTestEnvironment(new RemoveWorkFiles);

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = work_root() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST(OutputFile, ReplacesTheEarlierFileOnlyAtCommitAndKeepsItsMode) {
    const fs::path dir = fresh_dir("commit");
    const fs::path target = dir / "out.csv";
    put(target, "earlier");
    ::chmod(target.c_str(), 0640);
    {
        OutputFile out(target.string());
        out.write("new ");
        out.write(std::string(100000, 'x'));  // past the buffer: written straight through
        out.flush();
        EXPECT_EQ(slurp(target), "earlier");
        EXPECT_EQ(names_in(dir).size(), 2u);  // the earlier file and the temporary one beside it
        out.commit();
    }
    EXPECT_EQ(slurp(target).substr(0, 5), "new x");
    EXPECT_EQ(slurp(target).size(), 4u + 100000u);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.csv"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
}

TEST(OutputFile, AbandonedLeavesTheEarlierFileAndNoTemporary) {
    const fs::path dir = fresh_dir("abandon");
    put(dir / "out.png", "earlier");
    try {
        OutputFile out((dir / "out.png").string());
        out.write("half a picture");
        throw HostError("the picture could not be finished");
    } catch (const HostError&) {
    }
    EXPECT_EQ(slurp(dir / "out.png"), "earlier");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.png"});
}

TEST(OutputFile, OverwriteFillsInACountAndIsRefusedPastTheEnd) {
    const fs::path dir = fresh_dir("overwrite");
    OutputFile out((dir / "a.png").string());
    out.write("count=????;frames");
    EXPECT_EQ(out.size(), 17u);
    out.overwrite(6, "0042", 4);
    EXPECT_THROW(out.overwrite(15, "xyz", 3), HostError);
}

TEST(OutputFile, OverwriteFillsInBeforeCommit) {
    const fs::path dir = fresh_dir("overwrite_commit");
    OutputFile out((dir / "a.png").string());
    out.write("count=????;frames");
    out.overwrite(6, "0042", 4);
    out.commit();
    EXPECT_EQ(slurp(dir / "a.png"), "count=0042;frames");
}

TEST(OutputFile, FailsWithTheSystemReason) {
    const fs::path dir = fresh_dir("fail");
    try {
        OutputFile out("/dev/full");
        out.write("bytes");
        out.commit();
        FAIL() << "a full device took the bytes";
    } catch (const HostError& e) {
        EXPECT_STREQ(e.what(), "/dev/full: cannot write: No space left on device");
    }
    try {
        OutputFile out((dir / "no" / "such" / "x.png").string());
        FAIL() << "a file in a missing folder was opened";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("x.png: cannot create a temporary file in"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_THROW(OutputFile(dir.string()), HostError);  // a folder is not a file to write
}

// Two outputs that must appear together: a full disk under the second stops both.
TEST(OutputFile, PrepareEachThenCommitEach) {
    const fs::path dir = fresh_dir("together");
    put(dir / "a.gif", "earlier");
    OutputFile animation((dir / "a.gif").string());
    animation.write("frames");
    OutputFile log("/dev/full");
    log.write("rows");
    EXPECT_THROW(log.prepare(), HostError);
    EXPECT_EQ(slurp(dir / "a.gif"), "earlier");  // never committed
}

bool is_frame(const std::string& name) { return name.rfind("frame_", 0) == 0; }

TEST(OutputFolder, ReplacesEarlierFramesAndRefusesOtherFiles) {
    const fs::path dir = fresh_dir("folder");
    const fs::path frames = dir / "frames";
    fs::create_directories(frames);
    for (const char* name : {"frame_0", "frame_1", "frame_2"}) put(frames / name, "earlier");
    {
        OutputFolder folder(frames.string() + "/", is_frame);
        OutputFile f = folder.file("frame_0");
        f.write("new");
        f.commit();
        EXPECT_EQ(names_in(frames).size(), 3u);  // nothing moves before the folder's commit
        folder.commit();
    }
    EXPECT_EQ(names_in(frames), std::set<std::string>{"frame_0"});
    EXPECT_EQ(slurp(frames / "frame_0"), "new");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"frames"});  // no temporary folder left

    put(frames / "notes.txt", "mine");
    try {
        OutputFolder refused(frames.string(), is_frame);
        FAIL() << "a folder with other files was taken";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("holds 'notes.txt'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(names_in(dir), std::set<std::string>{"frames"});
}

TEST(OutputFolder, AbandonedLeavesNothingBehind) {
    const fs::path dir = fresh_dir("folder_abandoned");
    {
        OutputFolder folder((dir / "new").string(), is_frame);
        OutputFile f = folder.file("frame_0");
        f.write("new");
        f.commit();
    }
    EXPECT_TRUE(names_in(dir).empty());
}

TEST(LowerCaseExtension, OfTheLastPartOnly) {
    EXPECT_EQ(lower_case_extension("a/b.GIF"), ".gif");
    EXPECT_EQ(lower_case_extension("a.b/c"), "");
    EXPECT_EQ(lower_case_extension("frames/"), "");
    EXPECT_EQ(lower_case_extension("x.Png"), ".png");
}

}  // namespace
}  // namespace qel::host

namespace qel::host {
namespace {

// An output is one file with an input or another output however it is named: the same path
// spelt otherwise, a symbolic or hard link, a file not made yet; a folder of frames is one
// with the files in it. Standard output and devices are written in place and clash with none.
TEST(OutputClash, SameFileHoweverNamed) {
    const fs::path dir = fresh_dir("clash");
    std::ofstream(dir / "f.csv") << "t,v\n";
    fs::create_symlink(dir / "f.csv", dir / "link.csv");
    fs::create_hard_link(dir / "f.csv", dir / "hard.csv");
    fs::create_directories(dir / "sub");
    const std::string d = dir.string();
    const std::vector<NamedPath> log{{d + "/f.csv", "the log"}};
    const struct {
        const char* name;
        std::vector<NamedPath> outputs;
        std::optional<std::string> clash;
    } cases[] = {
        {"the same path", {{d + "/f.csv", "--log"}}, "--log " + d + "/f.csv is the log " + d + "/f.csv: an output never replaces an input; name another file"},
        {"spelt otherwise", {{d + "/sub/../f.csv", "--log"}}, "--log " + d + "/sub/../f.csv is the log " + d + "/f.csv: an output never replaces an input; name another file"},
        {"a symbolic link", {{d + "/link.csv", "--log"}}, "--log " + d + "/link.csv is the log " + d + "/f.csv: an output never replaces an input; name another file"},
        {"a hard link", {{d + "/hard.csv", "--log"}}, "--log " + d + "/hard.csv is the log " + d + "/f.csv: an output never replaces an input; name another file"},
        {"two new outputs", {{d + "/a.png", "-o"}, {d + "/sub/../a.png", "--plot"}}, "--plot " + d + "/sub/../a.png is -o " + d + "/a.png too: give each output a file of its own"},
        {"a folder holding the log", {{d + "/", "-o", true}}, "-o " + d + "/ is the folder of the log " + d + "/f.csv: an output never replaces an input; name another folder"},
        {"a folder holding an output", {{d + "/sub/", "-o", true}, {d + "/sub/k.csv", "--log"}}, "--log " + d + "/sub/k.csv and -o " + d + "/sub/ share a folder of frames: give each output a place of its own"},
        {"apart", {{d + "/k.csv", "--log"}, {d + "/sub/", "-o", true}, {"-", "--plot"}}, std::nullopt},
        {"devices", {{"/dev/null", "--log"}, {"/dev/null", "--plot"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_clash(log, c.outputs), c.clash);
    }
}

// The one check before work gives the first reason an output may not be written: its
// format's name before a clash, a clash with an input or with another output; a device or
// standard output takes any name (standard output is no terminal under the tests).
TEST(OutputRefusal, TheFirstReasonInTurn) {
    const fs::path dir = fresh_dir("refusal");
    std::ofstream(dir / "m.png") << "MZ";
    std::ofstream(dir / "log.csv") << "t,v\n";
    const std::string d = dir.string();
    const OutputFormat png{".png", "render writes PNG pictures"};
    const OutputFormat csv{".csv", "--log writes CSV", false};
    const std::vector<NamedPath> inputs{{d + "/m.png", "the module"}, {d + "/log.csv", "the log"}};
    const struct {
        const char* name;
        NamedPath output;
        OutputFormat format;
        std::vector<NamedPath> others;
        std::optional<std::string> refusal;
    } cases[] = {
        {"a picture named .png", {d + "/out.png", "-o"}, png, {}, std::nullopt},
        {"its extension in any case", {d + "/OUT.PNG", "-o"}, png, {}, std::nullopt},
        {"another format's name", {d + "/out.gif", "-o"}, png, {},
         d + "/out.gif: render writes PNG pictures: name a .png file, or - for standard output"},
        {"the name before the clash", {d + "/log.csv", "-o"}, png, {},
         d + "/log.csv: render writes PNG pictures: name a .png file, or - for standard output"},
        {"the module itself", {d + "/m.png", "-o"}, png, {},
         "-o " + d + "/m.png is the module " + d + "/m.png: an output never replaces an input; name another file"},
        {"another output", {d + "/f.csv", "--log"}, csv, {{d + "/f.csv", "--events"}},
         "--events " + d + "/f.csv is --log " + d + "/f.csv too: give each output a file of its own"},
        {"standard output", {"-", "-o"}, png, {}, std::nullopt},
        {"a device", {"/dev/null", "-o"}, png, {{"/dev/null", "--plot"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_refusal(c.output, c.format, inputs, c.others), c.refusal);
    }
}

// Two files are one only on one device: the roots of two file systems often share an inode
// number (1 or 2), and are no clash. Where no two such roots are found, there is nothing to
// compare.
TEST(OutputClash, AnInodeNumberOnAnotherDeviceIsAnotherFile) {
    std::vector<std::pair<std::string, struct stat>> roots;
    for (const char* path : {"/proc", "/sys", "/dev", "/dev/shm", "/dev/pts", "/run", "/sys/fs/cgroup", "/", "/tmp"}) {
        struct stat st {};
        if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) roots.emplace_back(path, st);
    }
    std::optional<std::pair<std::string, std::string>> pair;
    for (size_t i = 0; i < roots.size() && !pair; ++i)
        for (size_t j = i + 1; j < roots.size() && !pair; ++j)
            if (roots[i].second.st_ino == roots[j].second.st_ino && roots[i].second.st_dev != roots[j].second.st_dev)
                pair = {roots[i].first, roots[j].first};
    if (!pair) GTEST_SKIP() << "no two folders on two devices with one inode number here";
    EXPECT_EQ(output_clash({{pair->first, "the log"}}, {{pair->second, "-o", true}}), std::nullopt)
        << pair->first << " and " << pair->second;
    // The same folder by its own name is one.
    EXPECT_NE(output_clash({{pair->first, "the log"}}, {{pair->first + "/.", "-o", true}}), std::nullopt);
}

}  // namespace
}  // namespace qel::host
