// The live feed's parts: protocol files (and their bad-input table), --columns, one line
// read as a row, lines cut out of datagrams and streams, the feed on real UDP and TCP
// sockets with its counts, rate, age and staleness, and the recorder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/base/host_error.h"
#include "host/feed/csv_log.h"
#include "host/feed/feed_recorder.h"
#include "host/base/loopback.h"
#include "host/feed/line_feed.h"
#include "host/feed/line_protocol.h"
#include "host/feed/log_sampler.h"  // to play a record back
#include "tests/support/scratch_folder.h"

namespace qel::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The folder is made on first call and shared by the tests below, so each test that writes a file
// needs a name of its own in it.
const test::ScratchFolder& scratch() {
    static const test::ScratchFolder folder("qel_line_feed_test");
    return folder;
}

// Writes the chunks on one line with no newline, so the line numbers expected in error messages
// depend only on the newlines a case adds itself.
std::string chunks(std::initializer_list<const char*> names) {
    std::string out;
    for (const char* n : names) out += std::string("<chunk><name>") + n + "</name><node>/x</node><type>float</type></chunk>";
    return out;
}

std::string protocol_file(const std::string& output_inside) {
    return "<?xml version=\"1.0\"?>\n<PropertyList>\n <generic>\n  <output>\n" + output_inside +
           "\n  </output>\n </generic>\n</PropertyList>\n";
}

TEST(LineProtocol, ReadsTheExampleFile) {
    // The preamble in this file spells the same names as its chunks, joined by the separator. A
    // header line has to match the columns to be taken as a header, so the two must be changed
    // together.
    const LineProtocol p = read_line_protocol(std::string(QEL_SOURCE_DIR) + "/examples/flightgear/qel-engine.xml");
    EXPECT_EQ(p.columns, (std::vector<std::string>{"time", "rpm", "oil_press", "oil_temp", "volts", "master_bat", "running"}));
    EXPECT_EQ(p.var_separator, ",");
    EXPECT_EQ(p.line_separator, "\n");
    EXPECT_EQ(p.preamble, "time,rpm,oil_press,oil_temp,volts,master_bat,running\n");
}

TEST(LineProtocol, SeparatorKeywordsAndEscapes) {
    struct Case {
        const char *var, *line, *want_var, *want_line;
    } cases[] = {
        {"tab", "newline", "\t", "\n"},
        {" space ", "carriagereturn", " ", "\r"},
        {";", "\\r\\n", ";", "\r\n"},
        {"formfeed", "verticaltab", "\f", "\v"},
    };
    // A separator may be a keyword, with blanks around it dropped (" space " gives one blank), a
    // literal character, or backslash escapes. The doubled backslashes put a backslash and a
    // letter into the XML, so it is the reader that turns them into control characters, in the
    // preamble too.
    for (const Case& c : cases) {
        const LineProtocol p = line_protocol_from_text(
            "p.xml", protocol_file(std::string("<var_separator>") + c.var + "</var_separator><line_separator>" + c.line +
                                   "</line_separator><preamble>a\\tb\\n</preamble>" + chunks({"a", "b"})));
        EXPECT_EQ(p.var_separator, c.want_var) << c.var;
        EXPECT_EQ(p.line_separator, c.want_line) << c.line;
        EXPECT_EQ(p.preamble, "a\tb\n");
    }
    // Without separators: commas and newlines; the input part is not read.
    const LineProtocol p = line_protocol_from_text(
        "p.xml", "<PropertyList><generic><input>" + chunks({"in"}) + "</input><output>" + chunks({"x", "y"}) +
                     "</output></generic></PropertyList>");
    EXPECT_EQ(p.columns, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(p.var_separator, ",");
    EXPECT_EQ(p.line_separator, "\n");
}

TEST(LineProtocol, BadFilesAreRefusedSayingWhereAndWhy) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"not XML", "time,rpm\n1,2\n", "p.xml: line 1, column 0: not a well-formed XML protocol file: syntax error"},
        {"unclosed", "<PropertyList><generic><output>", "p.xml: line 1, column 31: not a well-formed XML protocol file"},
        {"another root", "<html><generic/></html>", "p.xml: line 1: the root element is <html>, not a <PropertyList>"},
        {"no output", "<PropertyList><generic><input>" + chunks({"a"}) + "</input></generic></PropertyList>",
         "p.xml: no <output> in <PropertyList><generic>"},
        {"binary", protocol_file("<binary_mode>true</binary_mode>" + chunks({"a"})),
         "p.xml: line 5: binary_mode is true: the feed reads text lines"},
        {"no chunk", protocol_file("<var_separator>,</var_separator>"), "p.xml: <output> has no <chunk>"},
        {"unnamed chunk", protocol_file(chunks({"a"}) + "\n<chunk><node>/b</node></chunk>"),
         "p.xml: line 6: chunk 2 of <output> has no <name>"},
        {"a name twice", protocol_file(chunks({"rpm", "volts"}) + "\n" + chunks({"rpm"})),
         "p.xml: line 6: chunk 3 is named 'rpm' as chunk 1 is"},
        {"empty separator", protocol_file("<var_separator></var_separator>" + chunks({"a", "b"})),
         "p.xml: <var_separator> is empty"},
        // A name is short and one line: it heads the record and the feed's description.
        {"a long name", protocol_file(chunks({"a"}) + "\n" + chunks({std::string(257, 'n').c_str()})),
         "p.xml: line 6: chunk 2's name is 257 bytes long, more than the 256 a column's name may be: 'nnnn"},
        {"a line end in a name", protocol_file(chunks({"oil\ntemp"})),
         "p.xml: line 5: chunk 1's name holds a control byte (\\x0a): 'oil\\x0atemp'"},
        {"a tab in a name", protocol_file(chunks({"oil\ttemp"})), "chunk 1's name holds a control byte (\\x09)"},
        // Past the first problem nothing is kept, however many chunks follow.
        {"a name twice, then more", protocol_file(chunks({"a", "a", "a", "b"})), "chunk 2 is named 'a' as chunk 1 is"},
    };
    for (const Case& c : cases) {
        try {
            line_protocol_from_text("p.xml", c.text);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // binary_mode false is text.
    EXPECT_EQ(line_protocol_from_text("p.xml", protocol_file("<binary_mode>false</binary_mode>" + chunks({"a"}))).columns.size(), 1u);
    EXPECT_THROW(read_line_protocol((scratch().path() / "missing.xml").string()), HostError);
    // A name of 256 bytes, commas, quotes and spaces in it, is a column's name.
    const std::string longest(256, 'x');
    EXPECT_EQ(line_protocol_from_text("p.xml", protocol_file(chunks({longest.c_str(), "oil,temp", "say \"hi\""}))).columns,
              (std::vector<std::string>{longest, "oil,temp", "say \"hi\""}));
}

// Opened as every input is: no FIFO waited on, no device read without end, no file past
// the limit read whole; a file at the limit is read.
TEST(LineProtocol, OnlyARegularFileWithinTheLimitIsRead) {
    const std::string fifo = (scratch().path() / "protocol.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (scratch().path() / "big.xml").string(), limit = (scratch().path() / "limit.xml").string();
    const std::string head = protocol_file(chunks({"a"}));
    for (const auto& [path, size] : {std::pair{big, kMaxProtocolFileBytes + 1}, std::pair{limit, kMaxProtocolFileBytes}}) {
        std::ofstream out(path, std::ios::binary);
        out << head << std::string(size - head.size(), ' ');
    }
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {fifo, "protocol.fifo: cannot read the protocol file: it is a FIFO, not a file"},
        {"/dev/zero", "/dev/zero: cannot read the protocol file: it is a device, not a file"},
        {scratch().path().string(), "cannot read the protocol file: it is a folder, not a file"},
        {big, "big.xml: the protocol file is longer than 1 MiB, the most one may be"},
    };
    for (const auto& c : cases) {
        try {
            read_line_protocol(c.path);
            ADD_FAILURE() << c.path << ": accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
        }
    }
    EXPECT_EQ(read_line_protocol(limit).columns, (std::vector<std::string>{"a"}));
}

TEST(LineProtocol, ColumnsOption) {
    EXPECT_EQ(line_protocol_from_columns("time, rpm,volts").columns, (std::vector<std::string>{"time", "rpm", "volts"}));
    const std::string too_long(257, 'n');
    for (const std::string& bad : {std::string(""), std::string("a,,b"), std::string("a,"), std::string("a,b,a"),
                                   "a," + too_long, std::string("a,b\x01")})
        EXPECT_THROW(line_protocol_from_columns(bad), HostError) << bad;
}

TEST(FeedAddress, ParsesAndRefuses) {
    const FeedAddress a = parse_feed_address("udp:127.0.0.1:5505");
    EXPECT_EQ(a.transport, FeedAddress::Transport::udp);
    EXPECT_EQ(a.port, 5505);
    EXPECT_EQ(a.text(), "udp:127.0.0.1:5505");
    // Port 0 is valid and leaves the choice to the system, which the socket tests below rely on.
    // An IPv6 host keeps its brackets, so that its colons are not confused with the one before the
    // port.
    EXPECT_EQ(parse_feed_address("tcp:[::1]:0").text(), "tcp:[::1]:0");
    // The host must be a numeric address, so a name such as example.org is refused, and 65536 is
    // one past the largest port. These errors are std::invalid_argument, where the protocol reader
    // throws HostError.
    for (const char* bad : {"127.0.0.1:5505", "udp:127.0.0.1", "udp::5505", "udp:127.0.0.1:65536", "udp:127.0.0.1:-1",
                            "udp:127.0.0.1:55x", "udp:example.org:5505", "sctp:127.0.0.1:1"})
        EXPECT_THROW(parse_feed_address(bad), std::invalid_argument) << bad;
    EXPECT_TRUE(is_loopback_host("127.0.0.1"));
    EXPECT_TRUE(is_loopback_host("::1"));
    EXPECT_FALSE(is_loopback_host("0.0.0.0"));
}

TEST(ReadRow, GoodBadAndHeaderLines) {
    const LineProtocol p = line_protocol_from_columns("time,rpm,running");
    struct Case {
        std::string line;
        RowReading::Kind kind;
        const char* reason;
        double running = 1;  // a row's last value
    } cases[] = {
        {"1.5,2300.0,1", RowReading::Kind::row, ""},
        {" 1.5 , 2300 ,1", RowReading::Kind::row, ""},
        {"1.5,2300", RowReading::Kind::bad, "2 fields, and --columns names 3 columns"},
        {"1.5,2300,1,4", RowReading::Kind::bad, "4 fields"},
        {"1.5,23x0,1", RowReading::Kind::bad, "column rpm is '23x0', not a finite number"},
        {"1.5,,1", RowReading::Kind::bad, "column rpm is ''"},
        {"1.5,nan,1", RowReading::Kind::bad, "column rpm is 'nan'"},
        {"1.5,1e999,1", RowReading::Kind::bad, "not a finite number"},
        {"1.5,2300,1e-310", RowReading::Kind::row, "", 1e-310},  // a subnormal is a number
        // A line end or other control byte in a field: strtod would skip it, the record would split on it.
        {"1.5,\n2300,1", RowReading::Kind::bad, "column rpm holds a control byte (\\x0a): '\\x0a2300'"},
        {"1.5,2300\r,1", RowReading::Kind::bad, "column rpm holds a control byte (\\x0d)"},
        {"1.5,23\v00,1", RowReading::Kind::bad, "column rpm holds a control byte (\\x0b)"},
        {"\t1.5\t,2300,1", RowReading::Kind::row, ""},  // tabs pad a field as spaces do
        {std::string("1.5,23\0""00,1", 11), RowReading::Kind::bad, "NUL or binary bytes"},
        {"1.5,\x01\xff\xfe,1", RowReading::Kind::bad, "NUL or binary bytes"},
        {"1.5,2\xff\xc2\x9b" "3,1", RowReading::Kind::bad, "column rpm is '2\\xff\\xc2\\x9b3'"},  // escaped in last_bad
        {"1.5,2 °F,1", RowReading::Kind::bad, "column rpm is '2 °F'"},
        {"time,rpm,running", RowReading::Kind::header, ""},
        {"time,rpm,volts", RowReading::Kind::header, ""},  // the feed reads rows by these names from now on
        {"hello", RowReading::Kind::bad, "1 field"},
    };
    for (const Case& c : cases) {
        const RowReading r = read_row(p, c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.line << ": " << r.reason;
        if (c.kind == RowReading::Kind::row) {
            EXPECT_EQ(r.values, (std::vector<double>{1.5, 2300, c.running}));
            EXPECT_EQ(r.fields.size(), 3u);
        } else {
            EXPECT_TRUE(r.values.empty()) << "a bad line is never applied in part: " << c.line;
        }
    }
}

// An overlong line is shown as a marker, so the tests compare that it was reported and in which
// place, not what text it carries.
std::vector<std::string> texts(const std::vector<LineSplitter::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.overlong ? "<overlong>" : l.text);
    return out;
}

TEST(LineSplitter, LinesAcrossReadsSeparatorsAcrossReadsAndOverlongLines) {
    LineSplitter lines("\n");
    EXPECT_EQ(texts(lines.feed("1,2\n3,")), (std::vector<std::string>{"1,2"}));
    EXPECT_EQ(texts(lines.feed("4\n\n5")), (std::vector<std::string>{"3,4", ""}));
    EXPECT_EQ(lines.finish()->text, "5");
    EXPECT_FALSE(lines.finish());

    LineSplitter crlf("\r\n");
    EXPECT_EQ(texts(crlf.feed("a\r")), (std::vector<std::string>{}));
    EXPECT_EQ(texts(crlf.feed("\nb\r\nc\r")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(texts(crlf.feed("\n")), (std::vector<std::string>{"c"}));

    LineSplitter small("\n", 8);
    EXPECT_EQ(texts(small.feed("12345")), (std::vector<std::string>{}));
    EXPECT_EQ(texts(small.feed("6789ab")), (std::vector<std::string>{"<overlong>"}));
    EXPECT_EQ(texts(small.feed("cdef\nok\n")), (std::vector<std::string>{"ok"})) << "the overlong line's rest is dropped";
    EXPECT_EQ(texts(small.feed("12345678\n")), (std::vector<std::string>{"12345678"})) << "the limit itself is allowed";

    // A line at the limit whose separator's first byte ends a read is still at the limit, as
    // in one read; one a byte past it is overlong when its separator comes, or its stream ends.
    LineSplitter two("||", 8);
    EXPECT_EQ(texts(two.feed("12345678|")), (std::vector<std::string>{}));
    EXPECT_EQ(texts(two.feed("|123456789||")), (std::vector<std::string>{"12345678", "<overlong>"}));
    EXPECT_EQ(texts(two.feed("1234567|")), (std::vector<std::string>{}));
    EXPECT_EQ(texts(two.feed("|")), (std::vector<std::string>{"1234567"}));
    EXPECT_EQ(texts(two.feed("x1234567|")), (std::vector<std::string>{}));
    EXPECT_TRUE(two.finish()->overlong) << "x1234567| is nine bytes";
}

// The port comes in host byte order. For a datagram socket connect() sends nothing and only fixes
// the peer, which lets send_all() serve both transports. The caller closes the descriptor.
int connect_to(int type, int port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    return fd;
}

// Makes a single send() call, so on UDP each use is exactly one datagram, which the datagram test
// depends on. ASSERT needs a function returning void, and a failure leaves only this helper, not
// the calling test.
void send_all(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())) << std::strerror(errno);
}

// Waits (bounded) until the feed has taken `rows` good rows, `bad` bad lines and `cut` cut ones.
FeedStats wait_for(const LineFeed& feed, int64_t rows, int64_t bad, int64_t cut = 0) {
    FeedStats s;
    for (int i = 0; i < 400; ++i) {
        s = feed.stats();
        if (s.rows >= rows && s.bad_lines >= bad && s.cut_lines >= cut) break;
        std::this_thread::sleep_for(5ms);
    }
    return s;
}

TEST(LineFeed, UdpDatagramsOfSeveralLinesBadLinesCountedAndSkipped) {
    LineFeed feed(parse_feed_address("udp:127.0.0.1:0"), line_protocol_from_columns("time,rpm"));
    feed.start();
    const int fd = connect_to(SOCK_DGRAM, feed.port());
    send_all(fd, "time,rpm\n");          // the preamble
    send_all(fd, "0.05,800\n0.10,810\n");  // two lines in one datagram
    send_all(fd, "0.15,820");             // no separator at its end: cut, maybe short of 8200
    send_all(fd, "0.20,8x0\n0.25\n");     // two bad lines
    send_all(fd, std::string("0.30,\0\0\0\n", 9));
    send_all(fd, " \t \n\t\n");            // lines of only spaces and tabs: blank, no bad line
    send_all(fd, "0.35,830\r\n");
    send_all(fd, "\xEF\xBB\xBF" "0.40,840\n");  // a byte order mark before the datagram: dropped
    const FeedStats s = wait_for(feed, 4, 3, 1);
    ::close(fd);
    EXPECT_EQ(s.rows, 4);
    EXPECT_EQ(s.bad_lines, 3);
    EXPECT_EQ(s.cut_lines, 1);
    EXPECT_TRUE(s.header_matched);
    EXPECT_EQ(s.source, "udp:127.0.0.1:" + std::to_string(feed.port()));
    uint64_t serial = 0;
    const auto row = feed.latest_since(serial);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->values, (std::vector<double>{0.40, 840}));
    EXPECT_FALSE(feed.latest_since(serial)) << "a row is given once";
}

TEST(LineFeed, TcpLinesSplitAcrossReadsAndAnOverlongLine) {
    LineFeed feed(parse_feed_address("tcp:127.0.0.1:0"), line_protocol_from_columns("time,rpm"));
    feed.start();
    const int fd = connect_to(SOCK_STREAM, feed.port());
    send_all(fd, "0.05,8");
    std::this_thread::sleep_for(30ms);  // two reads for one line
    send_all(fd, "00\n0.10,");
    std::this_thread::sleep_for(30ms);
    send_all(fd, "900\n" + std::string(kMaxLineBytes + 10, '7') + "\n0.20,1000\n");
    FeedStats s = wait_for(feed, 3, 1);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.bad_lines, 1);
    EXPECT_NE(s.last_bad.find("a line over 65536 bytes"), std::string::npos) << s.last_bad;
    EXPECT_TRUE(s.connected);
    send_all(fd, "0.30,11");  // the sender closes mid-line: "1100" cut to "11"
    ::close(fd);
    s = wait_for(feed, 3, 1, 1);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.cut_lines, 1);
    EXPECT_NE(s.last_bad.find("a line cut off before its end: '0.30,11'"), std::string::npos) << s.last_bad;
    uint64_t serial = 0;
    EXPECT_EQ(feed.latest_since(serial)->values, (std::vector<double>{0.20, 1000})) << "the cut line is not applied";
}

// What the sender's socket gets within `within`: 0 for the feed's close, -1 for nothing.
int closed_within(int fd, std::chrono::milliseconds within) {
    timeval wait{.tv_sec = within.count() / 1000, .tv_usec = (within.count() % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : -1;
}

TEST(LineFeed, TcpTakesOneSenderAtATimeAndClosesASecondAtOnce) {
    LineFeed feed(parse_feed_address("tcp:127.0.0.1:0"), line_protocol_from_columns("time,rpm"));
    feed.start();
    const int first = connect_to(SOCK_STREAM, feed.port());
    send_all(first, "0.05,800\n");
    ASSERT_EQ(wait_for(feed, 1, 0).rows, 1);
    const int second = connect_to(SOCK_STREAM, feed.port());
    const auto asked = Clock::now();
    EXPECT_EQ(closed_within(second, 2000ms), 0) << "a second sender was kept waiting";
    EXPECT_LT(Clock::now() - asked, 1s);
    ::close(second);
    send_all(first, "0.10,810\n");  // the first is still the feed's
    EXPECT_EQ(wait_for(feed, 2, 0).rows, 2);
    ::close(first);
    for (int i = 0; i < 400 && feed.stats().connected; ++i) std::this_thread::sleep_for(5ms);
    const int third = connect_to(SOCK_STREAM, feed.port());  // the place is free again
    send_all(third, "0.15,820\n");
    EXPECT_EQ(wait_for(feed, 3, 0).rows, 3);
    ::close(third);
}

TEST(LineFeed, TcpSenderThatSendsNoWholeLineIsDroppedAfterItsIdleTime) {
    LineFeed feed(parse_feed_address("tcp:127.0.0.1:0"), line_protocol_from_columns("time,rpm"));
    feed.start();
    const int trickler = connect_to(SOCK_STREAM, feed.port());
    const auto connected = Clock::now();
    send_all(trickler, "0.05,8");
    const auto idle = std::chrono::duration<double>(kFeedSenderIdleSeconds);
    // A byte a second never ends the line: it holds the place until its idle time is up.
    while (Clock::now() - connected < idle - 1500ms) {
        std::this_thread::sleep_for(1s);
        send_all(trickler, "0");
    }
    EXPECT_TRUE(feed.stats().connected);
    EXPECT_EQ(closed_within(trickler, 4000ms), 0) << "the trickling sender was not dropped";
    const double after = std::chrono::duration<double>(Clock::now() - connected).count();
    EXPECT_GT(after, kFeedSenderIdleSeconds - 0.5);
    EXPECT_LT(after, kFeedSenderIdleSeconds + 2);
    ::close(trickler);
    const FeedStats s = feed.stats();
    EXPECT_EQ(s.rows, 0) << "its part of a line is no row";
    EXPECT_NE(s.last_bad.find("sent no whole line for 10 s"), std::string::npos) << s.last_bad;
    const int next = connect_to(SOCK_STREAM, feed.port());
    send_all(next, "0.10,900\n");
    EXPECT_EQ(wait_for(feed, 1, 0).rows, 1);
    ::close(next);
}

TEST(LineFeed, APortInUseIsRefusedWithTheReason) {
    for (const char* transport : {"udp", "tcp"}) {
        LineFeed first(parse_feed_address(std::string(transport) + ":127.0.0.1:0"), line_protocol_from_columns("a"));
        try {
            // The address is bound in the constructor, not in start(): the first feed already has
            // a port here, and the second is refused before it could run.
            LineFeed second(parse_feed_address(std::string(transport) + ":127.0.0.1:" + std::to_string(first.port())),
                            line_protocol_from_columns("a"));
            ADD_FAILURE() << transport << ": a second feed took the port";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
        }
    }
}

TEST(LineFeed, RateAgeAndStaleness) {
    LineFeed feed(parse_feed_address("udp:127.0.0.1:0"), line_protocol_from_columns("a"));
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(feed.stats(t0).stale) << "stale before any row";
    EXPECT_FALSE(feed.stats(t0).age_s);
    for (int i = 0; i < 100; ++i) feed.take_datagram(std::to_string(i) + "\n", t0 + i * 50ms);  // 20 Hz for 5 s
    const Clock::time_point last = t0 + 99 * 50ms;
    FeedStats s = feed.stats(last);
    EXPECT_NEAR(s.rows_per_s, 20, 0.25);
    EXPECT_DOUBLE_EQ(*s.age_s, 0);
    EXPECT_FALSE(s.stale);
    s = feed.stats(last + 900ms);
    EXPECT_FALSE(s.stale);
    EXPECT_NEAR(*s.age_s, 0.9, 1e-9);
    s = feed.stats(last + 1s);
    EXPECT_TRUE(s.stale) << "no row for a second";
    EXPECT_NEAR(feed.stats(last + 500ms).rows_per_s, 10, 0.25) << "only the last second counts";
    EXPECT_EQ(feed.stats(last + 3s).rows_per_s, 0) << "stale: no row in the last second";
    feed.take_datagram(std::string(kMaxLineBytes + 1, '1'), last);
    EXPECT_EQ(feed.stats(last).bad_lines, 1) << "a datagram's line over 64 KiB";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FeedRecorder, WritesGoodLinesAsTheyComeAndNeverReplacesAFile) {
    const auto path = scratch().path() / "record.csv";
    {
        auto recorder = std::make_unique<FeedRecorder>(path.string(), std::vector<std::string>{"time", "rpm"});
        LineFeed feed(parse_feed_address("udp:127.0.0.1:0"), line_protocol_from_columns("time,rpm"), std::move(recorder));
        const Clock::time_point t0 = Clock::now();
        feed.take_datagram("time,rpm\n0.05,800\n0.10,810\n", t0 + 2s);  // two lines, one arrival
        feed.take_datagram("0.15,bad\n", t0 + 2250ms);
        feed.take_datagram(" 0.20 , 830 \n", t0 + 2500ms);
        feed.stop();  // the file ends on a whole line
    }
    EXPECT_EQ(read_file(path), "received_s,time,rpm,feed\n0.000000,0.05,800,\n0.000001,0.10,810,\n0.500000,0.20,830,\n");
    try {
        FeedRecorder again(path.string(), {"time"});
        ADD_FAILURE() << "an existing record was opened";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("the file exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(path).substr(0, 19), "received_s,time,rpm") << "the file is left as it was";
    EXPECT_THROW(FeedRecorder((scratch().path() / "r2.csv").string(), {"received_s"}), HostError);
    EXPECT_THROW(FeedRecorder((scratch().path() / "r3.csv").string(), {"feed"}), HostError);
}

// A silence of more than a second is written down as the live panel showed it: the last
// row again where the feed went stale and a microsecond before it came back, marked, so that
// a play of the record holds the last values through it instead of ramping across.
TEST(FeedRecorder, AStaleSpanIsHeldInTheRecordAndItsPlay) {
    const auto path = scratch().path() / "stale.csv";
    {
        FeedRecorder recorder(path.string(), {"a"});
        const Clock::time_point t0 = Clock::now();
        recorder.write(t0, {"1"});
        recorder.write(t0 + 500ms, {"2"});
        recorder.write(t0 + 30500ms, {"3"});
        recorder.write(t0 + 31s, {"4"});
    }
    EXPECT_EQ(read_file(path), "received_s,a,feed\n0.000000,1,\n0.500000,2,\n1.500000,2,stale\n30.499999,2,stale\n"
                               "30.500000,3,back\n31.000000,4,\n");
    const std::vector<TokenFeed> feeds = {{.token = 390, .column = "a"}};
    LogSampler sampler(path.string(), LogSpec{.columns = {"a"}, .time_column = "received_s"}, feeds, 0);
    for (const auto& [t, a] : std::vector<std::pair<double, double>>{{0.25, 1.5}, {1, 2}, {16, 2}, {30.49, 2}, {30.75, 3.5}})
        EXPECT_DOUBLE_EQ(sampler.at(t)[0], a) << t;
}

// Rows are read by the sender's names once its header says them, in whatever order; a
// column its header lacks stops (NaN, named in the stats), and rows are never read by the
// protocol's position after such a header.
TEST(LineFeed, RowsAreReadByTheSendersNames) {
    const struct {
        const char* name;
        std::string datagram;
        std::vector<double> latest;  // NaN: stopped
        int64_t rows, bad;
        bool matched;
        std::vector<std::string> stopped;
        const char* last_bad;
    } cases[] = {
        {"another order", "time,oil_temp,oil_press\n1,200,50\n", {1, 50, 200}, 1, 0, true, {}, ""},
        {"a column more", "time,volts,oil_press,oil_temp\n1,24,50,200\n", {1, 50, 200}, 1, 0, true, {}, ""},
        {"the protocol's order", "time,oil_press,oil_temp\n1,50,200\n", {1, 50, 200}, 1, 0, true, {}, ""},
        {"a column lacking", "time,oil_press\n1,50\n", {1, 50, NAN}, 1, 1, false, {"oil_temp"},
         "the sender's header names time,oil_press, without oil_temp of --columns: that column is fed no more"},
        {"the protocol's count after it", "oil_press,time\n1,50,200\n", {}, 0, 2, false, {"oil_temp"},
         "3 fields, and the sender's header names 2 columns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineFeed feed(parse_feed_address("udp:127.0.0.1:0"), line_protocol_from_columns("time,oil_press,oil_temp"));
        feed.take_datagram(c.datagram, Clock::now());
        const FeedStats s = feed.stats();
        EXPECT_EQ(s.rows, c.rows);
        EXPECT_EQ(s.bad_lines, c.bad);
        EXPECT_EQ(s.header_matched, c.matched);
        EXPECT_EQ(s.stopped_columns, c.stopped);
        EXPECT_NE(s.last_bad.find(c.last_bad), std::string::npos) << s.last_bad;
        uint64_t serial = 0;
        const auto row = feed.latest_since(serial);
        ASSERT_EQ(row.has_value(), !c.latest.empty());
        if (!row) continue;
        ASSERT_EQ(row->values.size(), c.latest.size());
        for (size_t i = 0; i < c.latest.size(); ++i)
            if (std::isnan(c.latest[i])) EXPECT_TRUE(std::isnan(row->values[i])) << i;
            else EXPECT_EQ(row->values[i], c.latest[i]) << i;
    }
}

// The record holds exactly the rows applied, under names quoted as CSV quotes them, and
// plays back to the same values: no line that a line end in a field split, none cut short.
TEST(FeedRecorder, EveryRowReplaysToTheValuesApplied) {
    const auto path = scratch().path() / "replayed.csv";
    const LineProtocol protocol = line_protocol_from_text(
        "p.xml", protocol_file("<line_separator>carriagereturn</line_separator>" + chunks({"time", "oil,temp", "say \"hi\""})));
    std::vector<std::vector<double>> applied;
    {
        LineFeed feed(parse_feed_address("udp:127.0.0.1:0"), protocol,
                      std::make_unique<FeedRecorder>(path.string(), protocol.columns));
        const Clock::time_point t0 = Clock::now();
        uint64_t serial = 0;
        const char* datagrams[] = {
            "1,24,\n2000\r",       // a line end inside a field: refused whole
            "2,25,2100\r3,26,22",   // a whole line, then one cut short
            "4, 27 ,1e-310\r",      // padded, and a subnormal
        };
        for (const char* d : datagrams) {
            feed.take_datagram(d, t0);
            if (auto row = feed.latest_since(serial)) applied.push_back(row->values);
        }
        const FeedStats s = feed.stats();
        EXPECT_EQ(s.rows, 2);
        EXPECT_EQ(s.bad_lines, 1);
        EXPECT_EQ(s.cut_lines, 1);
        feed.stop();
    }
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, text.find('\n')), "received_s,time,\"oil,temp\",\"say \"\"hi\"\"\",feed");
    CsvLog log(path.string(), {.columns = {"time", "oil,temp", "say \"hi\""}, .time_column = "received_s"});
    std::vector<std::vector<double>> replayed;
    for (LogRow row; log.next(row);) replayed.push_back(row.values);
    EXPECT_EQ(replayed, applied);
    EXPECT_EQ(applied, (std::vector<std::vector<double>>{{2, 25, 2100}, {4, 27, 1e-310}}));
    EXPECT_EQ(log.counts().skipped_lines + log.counts().held_cells, 0);
}

TEST(FeedRecorder, FlushesAtLeastOnceASecond) {
    const auto path = scratch().path() / "flushed.csv";
    FeedRecorder recorder(path.string(), {"a"});
    const Clock::time_point t0 = Clock::now();
    recorder.write(t0, {"1"});
    recorder.flush_if_due(t0 + 1100ms);
    EXPECT_EQ(read_file(path), "received_s,a,feed\n0.000000,1,\n");
}

}  // namespace
}  // namespace qel::host
