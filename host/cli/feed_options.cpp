#include "host/cli/feed_options.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/base/host_error.h"
#include "host/base/loopback.h"
#include "host/base/printable_text.h"
#include "host/cli/options.h"
#include "host/feed/feed_recorder.h"
#include "host/feed/line_protocol.h"

namespace qel::host::cli {

void add_feed_options(CLI::App* cmd, FeedArgs& args, const std::string& takes) {
    cmd->add_option("--listen", args.listen,
                    "take the tokens from a running simulator's lines on a UDP port, or on a TCP port it connects to "
                    "(loopback unless said); --map TOKEN=COLUMN[:UNIT] as play takes it" + takes)
        ->type_name("udp:HOST:PORT|tcp:HOST:PORT");
    cmd->add_option("--protocol", args.protocol, "with --listen: the simulator's generic-protocol file naming the columns")
        ->type_name("FILE.xml");
    cmd->add_option("--columns", args.columns, "with --listen: the columns of a line, in order (instead of --protocol)")
        ->type_name("a,b,c");
    cmd->add_option("--record", args.record,
                    "with --listen: write every good line as it comes to a new CSV file (received_s, then the "
                    "columns), which play OUT.csv --time received_s plays")
        ->type_name("OUT.csv");
}

void refuse_feed_options_without_listen(const FeedArgs& args) {
    if (!args.protocol.empty() || !args.columns.empty() || !args.record.empty())
        throw UsageError("--protocol, --columns and --record say what the feed of --listen udp:HOST:PORT holds");
}

std::unique_ptr<LineFeed> open_line_feed(const FeedArgs& args, const std::vector<TokenFeed>& feeds, int page_port) {
    if (args.protocol.empty() == args.columns.empty())
        throw UsageError("--listen: give the feed's columns by --protocol FILE.xml or by --columns a,b,c (one of them)");
    FeedAddress address;
    try {
        address = parse_feed_address(args.listen);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--listen: ") + e.what());
    }
    // The page's own TCP port cannot take a sender too (it would be "in use" by ourselves).
    if (address.transport == FeedAddress::Transport::tcp && address.port != 0 && address.port == page_port)
        throw UsageError("--listen " + args.listen + ": port " + std::to_string(address.port) +
                         " is serve's own --port, where the page is served; give the feed another port");
    LineProtocol protocol;
    if (!args.protocol.empty()) {
        require_readable(args.protocol);
        protocol = read_line_protocol(args.protocol);
    } else {
        try {
            protocol = line_protocol_from_columns(args.columns);
        } catch (const HostError& e) {
            throw UsageError(e.what());
        }
    }
    for (const TokenFeed& f : feeds)
        if (column_index(protocol, f.column) < 0) {
            // A protocol file may name thousands: the first few say enough.
            constexpr size_t kShown = 20;
            std::string names;
            for (size_t i = 0; i < std::min(kShown, protocol.columns.size()); ++i)
                names += (names.empty() ? "" : ", ") + printable_text(protocol.columns[i], 40);
            if (protocol.columns.size() > kShown) names += " and " + std::to_string(protocol.columns.size() - kShown) + " more";
            throw UsageError("--map " + std::to_string(f.token) + "=" + f.column + ": " + protocol.origin +
                             " names no column " + quoted_excerpt(f.column) + " (it names " + names + ")");
        }
    if (!args.record.empty()) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(args.record, error);
        if (std::filesystem::is_directory(status))
            throw HostError(args.record + ": it is a folder; --record writes a new file: name one, such as " +
                            (std::filesystem::path(args.record) / "flight.csv").string());
        if (std::filesystem::exists(status))
            throw HostError(args.record + ": the file exists; --record writes a new file and never replaces one");
    }
    if (!is_loopback_host(address.host))
        std::fprintf(stderr,
                     "gauge-host: warning: listening on %s: anyone who can reach this machine there can drive the "
                     "panel's fed tokens\n",
                     printable_text(address.text()).c_str());
    return std::make_unique<LineFeed>(address, std::move(protocol));
}

}  // namespace qel::host::cli
