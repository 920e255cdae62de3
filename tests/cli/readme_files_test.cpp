// The READMEs against the tree: host/README.md's table of pieces lists every file of host/
// and no other, every file its prose names exists, README.md names every fuzz target and
// counts them right, and its table of serve's routes is the server's own, so a renamed or
// new file or route cannot leave them behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/serve/routes.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

const fs::path kHost = fs::path(QEL_SOURCE_DIR) / "host";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "base/ids.h", ... from the table's rows "| `base/` | `ids.h`, `ids.cpp` | job |", where a
// row with an empty first cell belongs to the folder above it.
std::set<std::string> listed_files(const std::string& readme) {
    std::set<std::string> files;
    std::istringstream in(readme);
    const std::regex row(R"(^\| (`([a-z_]+/)`)? *\| ([^|]*) \|)");
    const std::regex name("`([^`]+)`");
    std::string folder;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        if (m[2].matched) folder = m[2];
        if (folder.empty()) continue;
        const std::string cell = m[3];
        for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) files.insert(folder + (*it)[1].str());
    }
    return files;
}

TEST(ReadmeFiles, HostTableListsEveryFileOfHostAndNoOther) {
    const std::set<std::string> listed = listed_files(read_text(kHost / "README.md"));
    ASSERT_GT(listed.size(), 50u) << "the table of pieces was not found";
    std::set<std::string> present;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(kHost)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name == "CMakeLists.txt" || name == "README.md") continue;
        present.insert(fs::relative(e.path(), kHost).generic_string());
    }
    for (const std::string& file : listed) EXPECT_TRUE(present.count(file)) << "host/README.md lists " << file << ", which is not in host/";
    for (const std::string& file : present) EXPECT_TRUE(listed.count(file)) << "host/" << file << " is not in host/README.md's table";
}

// A name such as `cli/gauge_run.h` or `turned_picture.h` in the README's prose is a file of host/.
TEST(ReadmeFiles, HostProseNamesOnlyFilesThatExist) {
    std::set<std::string> names;  // every host/ file by its name and by its path under host/
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(kHost)) {
        names.insert(e.path().filename().string());
        names.insert(fs::relative(e.path(), kHost).generic_string());
    }
    const std::string readme = read_text(kHost / "README.md");
    const std::regex source("`([A-Za-z0-9_/]+\\.(h|cpp|cmake))`");
    int seen = 0;
    for (std::sregex_iterator it(readme.begin(), readme.end(), source), end; it != end; ++it, ++seen) {
        std::string name = (*it)[1];
        if (name.rfind("host/", 0) == 0) name = name.substr(5);
        if (name.rfind("cmake/", 0) == 0) {
            EXPECT_TRUE(fs::exists(fs::path(QEL_SOURCE_DIR) / name)) << name;
            continue;
        }
        EXPECT_TRUE(names.count(name)) << "host/README.md names " << (*it)[1] << ", which is no file of host/";
    }
    EXPECT_GT(seen, 50);
}

// Each tests/fuzz/fuzz_NAME.cpp is named `NAME` in README.md's "Fuzzing", and "the N bounded fuzz
// runs" counts them.
TEST(ReadmeFiles, ReadmeNamesAndCountsEveryFuzzTarget) {
    std::set<std::string> targets;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(QEL_SOURCE_DIR) / "tests" / "fuzz")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("fuzz_", 0) == 0 && e.path().extension() == ".cpp") targets.insert(name.substr(5, name.size() - 9));
    }
    ASSERT_GE(targets.size(), 5u);
    const std::string readme = read_text(fs::path(QEL_SOURCE_DIR) / "README.md");
    const size_t fuzzing = readme.find("### Fuzzing");
    ASSERT_NE(fuzzing, std::string::npos);
    const std::string section = readme.substr(fuzzing, readme.find("\n#", fuzzing + 1) - fuzzing);
    for (const std::string& target : targets) EXPECT_NE(section.find("`" + target + "`"), std::string::npos) << target;
    const char* const counts[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"};
    ASSERT_LT(targets.size(), std::size(counts));
    const std::regex told(R"(the (\w+) bounded fuzz\s+runs)");
    int seen = 0;
    for (std::sregex_iterator it(readme.begin(), readme.end(), told), end; it != end; ++it, ++seen)
        EXPECT_EQ((*it)[1].str(), counts[targets.size()]);
    EXPECT_GT(seen, 0) << "README.md says nowhere how many fuzz runs script/test makes";
}

// "GET /frame.png", ... from the first cells of README.md's table of serve's routes.
std::set<std::string> listed_routes(const std::string& readme) {
    std::set<std::string> routes;
    const size_t start = readme.find("| route | what |");
    if (start == std::string::npos) return routes;
    std::istringstream in(readme.substr(start));
    const std::regex route("`(GET|HEAD|POST|PUT|DELETE|PATCH) (/[^`?\\ ]*)");
    for (std::string line; std::getline(in, line) && line.rfind("|", 0) == 0;) {
        const std::string cell = line.substr(0, line.find(" | ", 1));
        for (std::sregex_iterator it(cell.begin(), cell.end(), route), end; it != end; ++it)
            routes.insert((*it)[1].str() + " " + (*it)[2].str());
    }
    return routes;
}

TEST(ReadmeFiles, ServeRouteTableIsTheServersOwn) {
    std::set<std::string> served;
    for (const host::serve::Route& r : host::serve::kRoutes) served.insert(std::string(r.method) + " " + std::string(r.path));
    EXPECT_EQ(listed_routes(read_text(fs::path(QEL_SOURCE_DIR) / "README.md")), served)
        << "README.md's table of routes (| route | what |) and host/serve/routes.h differ";
}

}  // namespace
}  // namespace qel::test
