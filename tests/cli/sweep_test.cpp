// gauge-host sweep: the needle's path frame by frame (from the --log CSV), the animation
// files it writes, and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "picture_files.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

constexpr double kRateLimit = 6.0;  // degrees per update, every needle of the set

struct LogRow {
    double time_s;
    double token_value;
    std::vector<double> needles;  // drawn directions, needle 1 first
};

// The log's columns by name: time_s, the token, then each needle's target and drawn direction.
std::vector<LogRow> read_log(const std::string& path, const std::string& token, const std::string& gauge) {
    std::ifstream in(path);
    std::vector<LogRow> rows;
    std::string line, field;
    std::getline(in, line);
    std::vector<std::string> header;
    for (std::istringstream names(line); std::getline(names, field, ',');) header.push_back(field);
    EXPECT_FALSE(header.empty());
    if (header.empty()) return rows;
    EXPECT_EQ(header[0], "time_s");
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LogRow row{};
        for (size_t i = 0; std::getline(fields, field, ','); ++i) {
            const std::string& name = header.at(i);
            const double value = std::stod(field);
            if (name == "time_s") row.time_s = value;
            if (name == token) row.token_value = value;
            for (int n = 1; n <= 3; ++n)
                if (name == gauge + ".needle" + std::to_string(n) + ".drawn_deg") row.needles.push_back(value);
        }
        rows.push_back(row);
    }
    return rows;
}

// Degrees clockwise from 12 o'clock of the tachometer's 3000 row: (270, 156) seen from (150, 150).
const double kTachometer3000 = std::atan2(270.0 - 150, -(156.0 - 150)) * 180 / M_PI;
const double kTachometer0 = std::atan2(52.0 - 150, -(218.0 - 150)) * 180 / M_PI;

std::vector<std::string> tachometer_sweep(const std::string& seconds, const std::string& out, const std::string& log) {
    return {"sweep", module_path("Qel_RPM"), "--token", "390", "--from", "0", "--to", "3000", "--seconds", seconds,
            "-o", out, "--log", log};
}

TEST(Sweep, TachometerNeedleMovesSmoothlyAndArrivesOnThe3000Mark) {
    const std::string dir = scratch_dir();
    RunResult r = run_gauge_host(tachometer_sweep("3", dir + "/frames/", dir + "/log.csv"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<LogRow> log = read_log(dir + "/log.csv", "390", "qel_rpm");
    ASSERT_GE(log.size(), 55u);  // 3 s at 18 frames per second, and the first frame
    EXPECT_DOUBLE_EQ(log[27].token_value, 1500.0);
    for (size_t i = 1; i < log.size(); ++i) {
        const double step = log[i].needles.at(0) - log[i - 1].needles.at(0);
        EXPECT_LE(std::fabs(step), kRateLimit + 1e-9) << "frame " << i;
        EXPECT_GE(step, 0.0) << "frame " << i;  // a rising token never turns the needle back
    }
    EXPECT_NEAR(log.back().needles[0], kTachometer3000, 1e-9);
    EXPECT_EQ(log.back().token_value, 3000.0);

    // One numbered PNG per logged frame; the last is exactly what render draws at 3000 rpm.
    int frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/frames")) frames += entry.path().extension() == ".png";
    EXPECT_EQ(size_t(frames), log.size());
    char last[32];
    std::snprintf(last, sizeof last, "/frames/frame_%04d.png", int(log.size()) - 1);
    RunResult still = run_gauge_host({"render", module_path("Qel_RPM"), "--set", "390=3000", "-o", dir + "/still.png"});
    ASSERT_EQ(still.exit_code, 0) << still.err;
    EXPECT_EQ(read_file(dir + last), read_file(dir + "/still.png"));
}

// The rate limit is in degrees per update: a token that jumps faster than the needle can
// follow turns it exactly 6 degrees per frame until it arrives, and never past.
TEST(Sweep, RateLimitIsSixDegreesPerUpdate) {
    const std::string dir = scratch_dir();
    RunResult r = run_gauge_host(tachometer_sweep("0.1", dir + "/fast.png", dir + "/log.csv"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<LogRow> log = read_log(dir + "/log.csv", "390", "qel_rpm");
    // Frame 0 shows 0 rpm: the needle rests on the 0 mark, where it stood before any update.
    EXPECT_NEAR(log[0].needles[0], kTachometer0, 1e-9);
    const int steps = int(std::ceil((kTachometer3000 - kTachometer0) / kRateLimit));
    ASSERT_EQ(log.size(), size_t(steps) + 2);  // the rest frame, the steps, one frame that shows it settled
    for (int i = 1; i < steps; ++i) EXPECT_NEAR(log[i].needles[0] - log[i - 1].needles[0], kRateLimit, 1e-9) << i;
    EXPECT_NEAR(log.back().needles[0], kTachometer3000, 1e-9);
}

TEST(Sweep, AnimatedPngAndGifHoldTheSameFramesAsTheFolder) {
    const std::string dir = scratch_dir();
    auto sweep_to = [&](const std::string& out) {
        RunResult r = run_gauge_host({"sweep", module_path("Qel_Oil"), "--token", "418", "--from", "0", "--to", "14400",
                                      "--seconds", "1", "--set", "416=600", "-o", out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    sweep_to(dir + "/frames/");
    sweep_to(dir + "/sweep.png");
    sweep_to(dir + "/sweep.gif");
    std::vector<Picture> folder;
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frames/frame_%04d.png", i);
        if (!std::filesystem::exists(dir + name)) break;
        folder.push_back(read_png(dir + name));
    }
    ASSERT_GE(folder.size(), 19u);

    // Frames after the first hold only what changed, and a frame that changes nothing
    // adds its time to the one before; shown at 18 frames a second they are the folder's.
    Animation apng = read_apng(dir + "/sweep.png");
    EXPECT_EQ(apng.declared_frames, int(apng.frames.size()));
    const std::vector<Picture> apng_shown = frames_at_ticks(apng, 18, false);
    ASSERT_EQ(apng_shown.size(), folder.size());
    for (size_t i = 0; i < folder.size(); ++i) EXPECT_TRUE(apng_shown[i] == folder[i]) << "frame " << i;

    Animation gif = read_gif(dir + "/sweep.gif");
    double total = 0;
    for (double d : gif.delays) total += d;
    EXPECT_NEAR(total, folder.size() / 18.0, 0.01);  // centisecond delays spread to keep the time
    // 256 colours: transparent exactly where each frame is, close in colour where it is opaque.
    const std::vector<Picture> gif_shown = frames_at_ticks(gif, 18, true);
    ASSERT_EQ(gif_shown.size(), folder.size());
    for (size_t i = 0; i < folder.size(); ++i) {
        const Picture& shown = gif_shown[i];
        double error = 0;
        int opaque = 0, wrong_alpha = 0;
        for (int k = 0; k < shown.width * shown.height; ++k) {
            const bool expect_opaque = folder[i].rgba[k * 4 + 3] >= 128;
            wrong_alpha += expect_opaque != (shown.rgba[k * 4 + 3] == 255);
            if (!expect_opaque || folder[i].rgba[k * 4 + 3] != 255) continue;
            ++opaque;
            for (int c = 0; c < 3; ++c) error += std::fabs(double(shown.rgba[k * 4 + c]) - folder[i].rgba[k * 4 + c]);
        }
        EXPECT_EQ(wrong_alpha, 0) << "frame " << i;
        EXPECT_LT(error / (3.0 * opaque), 4.0) << "frame " << i;
    }
}

// Progress lines (with carriage returns) go to a terminal only; a redirected standard error
// gets the one summary line, and --quiet not even that.
TEST(Sweep, PrintsProgressOnATerminalOnly) {
    const std::string dir = scratch_dir();
    const std::vector<std::string> args = {"sweep", module_path("Qel_Volts_Warn"), "--token", "753", "--from", "28",
                                           "--to", "12", "--seconds", "8", "--set", "364=1", "--width", "32",
                                           "-o", dir + "/volts.png"};
    RunResult terminal = run_gauge_host_on_terminal(args);
    ASSERT_EQ(terminal.exit_code, 0) << terminal.out;
    EXPECT_NE(terminal.out.find("\rsweep: 18 of 145 frames"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("sweep: 145 frames"), std::string::npos) << terminal.out;

    RunResult redirected = run_gauge_host(args);
    ASSERT_EQ(redirected.exit_code, 0) << redirected.err;
    EXPECT_EQ(redirected.err.find('\r'), std::string::npos) << redirected.err;
    EXPECT_NE(redirected.err.find("sweep: 145 frames"), std::string::npos) << redirected.err;
    Animation a = read_apng(dir + "/volts.png");
    ASSERT_EQ(frames_at_ticks(a, 18, false).size(), 145u);
    EXPECT_EQ(a.frames[0].width, 32);

    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    RunResult silent = run_gauge_host(quiet);
    ASSERT_EQ(silent.exit_code, 0) << silent.err;
    EXPECT_EQ(silent.err, "");
}

TEST(Sweep, RefusesWhatItCannotDo) {
    const std::string dir = scratch_dir();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::string rpm = module_path("Qel_RPM");
    const Case cases[] = {
        {{"sweep", rpm, "--token", "390", "--from", "0", "--to", "1", "--seconds", "1", "-o", dir + "/x.bmp"}, "x.bmp"},
        {{"sweep", rpm, "--token", "390", "--from", "0", "--to", "1", "--seconds", "-1", "-o", dir + "/x.gif"}, "--seconds"},
        {{"sweep", rpm, "--from", "0", "--to", "1", "--seconds", "1", "-o", dir + "/x.gif"}, "--token"},
        {{"sweep", rpm, "--token", "390", "--from", "0", "--to", "1", "--seconds", "1", "--background", "plaid", "-o",
          dir + "/x.gif"},
         "plaid"},
        {{"sweep", dir + "/none.gau", "--token", "390", "--from", "0", "--to", "1", "--seconds", "1", "-o", dir + "/x.gif"},
         "none.gau"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = run_gauge_host(c.args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace qel::test
