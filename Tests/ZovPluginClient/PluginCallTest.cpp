// The host side: the conversation with a runner, judged from the lines and
// the exit status, whatever the process at the other end does.

#include "CaseName.h"

#include <zov/PluginCall.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zov::client {
namespace {

using namespace std::chrono_literals;
using zov::test::CaseName;

// A stand-in runner: a shell script in a private temporary directory.
class FakeRunner {
public:
    // mkdtemp fills in the X's in place and makes the directory accessible only to its owner. The
    // ofstream is a temporary, so it is flushed and closed at the end of its statement, before the
    // script is made executable and run.
    explicit FakeRunner(const std::string& body) {
        char pattern[] = "/tmp/zov-fake-runner-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        path_ = directory_ / "runner";
        std::ofstream(path_) << "#!/bin/sh\n" << body << '\n';
        // owner_all gives mode 0700, which makes the script executable for its owner.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    // This removes the script too, so every call must have ended before the FakeRunner goes.
    ~FakeRunner() { std::filesystem::remove_all(directory_); }

    // The 20 s limit bounds a test whose runner hangs. 1 MiB of transcript keeps every line these
    // small scripts write.
    static CallOptions options() {
        CallOptions callOptions;
        callOptions.timeLimit = 20s;
        callOptions.transcriptBytes = 1 << 20;
        return callOptions;
    }

    // One call on a runner started from this script.
    Outcome call(std::string_view request, const CallOptions& callOptions = options()) const {
        // The settings set only the command's path, the script.
        return client::call(request, callOptions, {{path_}});
    }

private:
    std::filesystem::path directory_;
    std::filesystem::path path_;
};

struct FaultCase {
    const char* name;
    std::string runner;  // the fake runner's shell script
    std::string message; // the start of the failure's description
};

class ProtocolFaults : public testing::TestWithParam<FaultCase> {};

// What went wrong: the call's failure, or, for a call that returned at its final line, what was
// wrong with the runner's end.
std::string faultOf(const Outcome& outcome) {
    // A Failure carries its own message. A call that returned at a result or error line can still
    // find fault with the runner's end (its status, or output after the final line). That fault is
    // in exit's problem, and get() blocks until the end is known.
    return outcome.kind == Outcome::Kind::Failure ? outcome.message : outcome.exit.get().problem;
}

// Only the start of the message is compared, because messages go on with details such as a status
// or a signal's name.
TEST_P(ProtocolFaults, AreNeverPassedOverSilently) {
    const FakeRunner runner(GetParam().runner);
    // "{}" is sent as the request line. The EchoesTheRequest row writes it back, and it is not
    // taken as a message.
    const Outcome outcome = runner.call("{}");
    EXPECT_TRUE(faultOf(outcome).starts_with(GetParam().message)) << faultOf(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    PluginCall, ProtocolFaults,
    testing::Values(
        FaultCase{"NoOutput", "exit 0",
                  "The plugin runner ended without a final line (exit status 0)"},
        FaultCase{"KilledBySignal", "kill -9 $$",
                  "The plugin runner ended without a final line (signal"},
        FaultCase{"EchoesTheRequest", "head -n 1", "The runner wrote a line that is not a message"},
        FaultCase{"NotJson", "echo hello", "The runner wrote a line that is not a message"},
        // Members that the host does not read must be JSON all the same.
        FaultCase{"UnreadMemberNotJson", "echo '{\"n\":1*2,\"json\":\"1\",\"type\":\"result\"}'",
                  "The runner wrote a line that is not a message"},
        FaultCase{"UnreadNestedMemberNotJson",
                  "echo '{\"n\":[1,{\"a\":tru}],\"json\":\"1\",\"type\":\"result\"}'",
                  "The runner wrote a line that is not a message"},
        FaultCase{"StateMemberNotJson",
                  "echo '{\"message\":\"m\",\"state\":{\"a\":01},\"type\":\"error\"}'",
                  "The runner wrote a line that is not a message"},
        // A string followed by a colon is not a member's name, whatever follows.
        FaultCase{"StringValueFollowedByAColon",
                  "echo '{\"json\":\"1\":2,\"a\":\"b\"},\"type\":\"result\"}'",
                  "The runner wrote a line that is not a message"},
        FaultCase{"StateStringFollowedByAColon",
                  "echo '{\"message\":\"m\",\"state\":{\"a\":\"b\":\"c\"},\"type\":\"error\"}'",
                  "The runner wrote a line that is not a message"},
        FaultCase{"UnknownType", "echo '{\"type\":\"other\"}'",
                  "The runner wrote a line of unknown type"},
        FaultCase{"ResultWithoutJson", "echo '{\"type\":\"result\"}'",
                  "The runner wrote a result line without"},
        FaultCase{"TwoFinalLines",
                  "echo '{\"json\":\"1\",\"type\":\"result\"}'; echo "
                  "'{\"json\":\"2\",\"type\":\"result\"}'",
                  "The plugin runner wrote more after its final line"},
        FaultCase{"ResultWithFailureStatus", "echo '{\"json\":\"1\",\"type\":\"result\"}'; exit 1",
                  "The plugin runner wrote a result but ended with exit status 1"},
        FaultCase{"ResultThenKilledBySignal",
                  "echo '{\"json\":\"1\",\"type\":\"result\"}'; kill -9 $$",
                  "The plugin runner wrote a result but ended with signal Killed"},
        FaultCase{"ErrorWithSuccessStatus",
                  "echo '{\"message\":\"m\",\"state\":{},\"type\":\"error\"}'",
                  "The plugin runner wrote an error but ended with exit status 0"},
        FaultCase{"UnterminatedLine", "printf '{\"json\":\"1\",\"type\":\"result\"}'",
                  "The plugin runner's output ended inside a line"}),
    CaseName());

// exec makes the process that wrote the result the one that sleeps. The call must return at that
// line without waiting the 60 s.
TEST(PluginCall, ReturnsAtTheFinalLineAndLearnsTheRunnersEndLater) {
    const FakeRunner runner(R"(echo '{"json":"1","type":"result"}'; exec sleep 60)");
    // onExit hands over the same RunnerExit as the exit future once the end is known, and the
    // promise lets the test wait for it.
    std::promise<RunnerExit> seen;
    CallOptions callOptions = FakeRunner::options();
    callOptions.onExit = [&](const RunnerExit& exit) { seen.set_value(exit); };
    const Outcome outcome = runner.call("{}", callOptions);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Result) << outcome.message;
    EXPECT_EQ(outcome.json, "1");
    // The runner lingers after its final line, so its end is not known yet: it is stopped after
    // a grace of a few seconds, and that is the runner's fault, not the result's.
    EXPECT_EQ(outcome.exit.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const RunnerExit& exit = outcome.exit.get();
    EXPECT_EQ(exit.problem, "The plugin runner did not end within 5000 ms of its final line and "
                            "was stopped");
    EXPECT_TRUE(WIFSIGNALED(exit.waitStatus) && WTERMSIG(exit.waitStatus) == SIGKILL);
    EXPECT_EQ(seen.get_future().get().problem, exit.problem);
}

TEST(PluginCall, CollectsResultLinesAndStandardError) {
    const FakeRunner runner(
        "read request; echo oops >&2; echo '{\"json\":\"[1]\",\"type\":\"result\"}'");
    const Outcome outcome = runner.call("{}");
    ASSERT_EQ(outcome.kind, Outcome::Kind::Result) << outcome.message;
    EXPECT_EQ(outcome.json, "[1]");
    EXPECT_EQ(outcome.errorOutput, "oops\n");
    // The transcript holds only the runner's line. The request the script read does not appear in
    // it.
    EXPECT_EQ(outcome.transcript, std::vector<std::string>{R"({"json":"[1]","type":"result"})"});
}

// The state map is taken from the error line's state object. Exit status 1 goes with an error
// line, since an error that ends with status 0 is a fault.
TEST(PluginCall, ReadsTheErrorLinesMessageAndState) {
    const FakeRunner runner(
        R"(echo '{"message":"Error: x","state":{"a":"1","b":"2"},"type":"error"}'; exit 1)");
    const Outcome outcome = runner.call("{}");
    ASSERT_EQ(outcome.kind, Outcome::Kind::Error) << outcome.message;
    EXPECT_EQ(outcome.message, "Error: x");
    EXPECT_EQ(outcome.state, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

// Each line the host writes comes back on standard error, so errorOutput shows them in order: the
// request, then the reply to each fetch, each with its newline. onFetch receives each fetch line's
// request value.
TEST(PluginCall, WritesTheRequestAndEachReplyAsOneLine) {
    // Echoes what it reads to standard error, so the test sees the bytes.
    const FakeRunner runner(R"(read request; printf '%s\n' "$request" >&2
echo '{"request":"first","type":"fetch"}'; read reply; printf '%s\n' "$reply" >&2
echo '{"request":"second","type":"fetch"}'; read reply; printf '%s\n' "$reply" >&2
echo '{"json":"0","type":"result"}')");
    CallOptions callOptions = FakeRunner::options();
    std::vector<std::string> requests;
    callOptions.onFetch = [&](const std::string& request) {
        requests.push_back(request);
        return std::optional<std::string>("reply to " + request);
    };
    const Outcome outcome = runner.call("the request", callOptions);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Result) << outcome.message;
    EXPECT_EQ(requests, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(outcome.errorOutput, "the request\nreply to first\nreply to second\n");
}

// A reply with line breaks goes as one line: as JSON text with spaces for them, where they were
// white space; a reply that is not JSON text cannot go at all, and the call fails.
TEST(PluginCall, SendsAReplyWithLineBreaksAsOneLineOrNotAtAll) {
    const FakeRunner runner(R"(read request
echo '{"request":"pretty","type":"fetch"}'; read reply; printf '%s\n' "$reply" >&2
echo '{"request":"broken","type":"fetch"}'; read reply; printf 'read %s\n' "$reply" >&2
echo '{"json":"0","type":"result"}')");
    CallOptions callOptions = FakeRunner::options();
    // The "pretty" reply's CR LF and LF lie between tokens. "{\r\n  \"a\": [1,\n 2]\n}" becomes
    // "{" plus four spaces, then "\"a\": [1," plus two spaces, then "2] }". The "broken" reply has
    // a LF inside a string, so it cannot be JSON text.
    callOptions.onFetch = [](const std::string& request) {
        return std::optional<std::string>(request == "pretty" ? "{\r\n  \"a\": [1,\n 2]\n}"
                                                              : "{\"a\": \"x\ny\"}");
    };
    const Outcome outcome = runner.call("{}", callOptions);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failure);
    EXPECT_EQ(outcome.message, "The host's fetch reply holds a line break and is not JSON text");
    // Only the first reply reached the runner. The second was refused, and the call failed.
    EXPECT_EQ(outcome.errorOutput, "{    \"a\": [1,  2] }\n");
}

// FakeRunner::options sets no onFetch, so the fetch gets no answer. The script's read then fails
// and it writes "closed".
TEST(PluginCall, NoAnswerClosesTheRunnersInput) {
    const FakeRunner runner(R"(read request
echo '{"request":"r","type":"fetch"}'
if read reply; then echo "{\"json\":\"1\",\"type\":\"result\"}"; else echo '{"json":"\"closed\"","type":"result"}'; fi)");
    const Outcome outcome = runner.call("{}");
    EXPECT_EQ(outcome.json, "\"closed\"");
}

// exec makes the sleeping process the one the host kills. The 30 s check shows the host did not
// wait out the 60 s sleep.
TEST(PluginCall, StopsARunnerThatExceedsTheTimeLimit) {
    const FakeRunner runner("read request; exec sleep 60");
    CallOptions callOptions = FakeRunner::options();
    callOptions.timeLimit = 200ms;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = runner.call("{}", callOptions);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failure);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_TRUE(WIFSIGNALED(outcome.waitStatus()) && WTERMSIG(outcome.waitStatus()) == SIGKILL);
    EXPECT_EQ(outcome.message, "The plugin runner took longer than 200 ms and was stopped");
}

// 16 << 20 is 16 MiB, more than a pipe holds, and the runner exits without reading any of it.
// Writing the rest then fails, yet the call must still return the runner's error line.
TEST(PluginCall, ARunnerThatStopsReadingDoesNotEndTheHost) {
    // The runner exits without reading a request far larger than a pipe holds.
    const FakeRunner runner(R"(echo '{"message":"m","state":{},"type":"error"}'; exit 1)");
    const Outcome outcome = runner.call(std::string(16 << 20, ' '));
    EXPECT_EQ(outcome.kind, Outcome::Kind::Error) << outcome.message;
}

// A runner that cannot be started makes call throw instead of returning an outcome.
TEST(PluginCall, AMissingRunnerCannotBeStarted) {
    EXPECT_THROW(call("{}", CallOptions{}, {"/nonexistent/ZovPluginHost"}), std::system_error);
}

TEST(RequestLine, HoldsTheThreeMembersWithTheInputAsItStands) {
    // Members come in the order input, method, script. The input is kept byte for byte, with its
    // space and "2.50". With two arguments, the input member is left out.
    EXPECT_EQ(requestLine("return {};", "m", R"({"a": [1, 2.50]})"),
              R"({"input":{"a": [1, 2.50]},"method":"m","script":"return {};"})");
    // Strings are escaped: "/" as "\/", the newline as \n and the quote as \". The UTF-8 bytes of
    // é stay as they are.
    EXPECT_EQ(requestLine("s\n\"x\"", "m/\xC3\xA9"),
              "{\"method\":\"m\\/\xC3\xA9\",\"script\":\"s\\n\\\"x\\\"\"}");
}

TEST(RequestLine, NeverHoldsALineBreak) {
    const std::string line = requestLine("a\r\nb", "m", "[1,\n2\r\n]");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

struct InputCase {
    const char* name;
    std::string input;
    bool valid;
};

class RequestInput : public testing::TestWithParam<InputCase> {};

// An input that is not JSON text throws invalid_argument, and no line is made.
TEST_P(RequestInput, IsTakenExactlyWhenItIsJsonText) {
    const InputCase& test = GetParam();
    if (test.valid)
        EXPECT_NO_THROW(requestLine("", "m", test.input));
    else
        EXPECT_THROW(requestLine("", "m", test.input), std::invalid_argument);
}

// Numbers beyond a double or a 64-bit integer are accepted, since the input is checked against
// JSON's grammar and kept as text, not converted. Deep nesting of 100000 levels is accepted as
// well.
INSTANTIATE_TEST_SUITE_P(
    RequestLine, RequestInput,
    testing::Values(
        // Whatever JSON's grammar allows, beyond what a double or a 64-bit integer holds.
        InputCase{"IntegerBeyond64Bits", "18446744073709551616", true},
        InputCase{"ThirtyDigitInteger", "123456789012345678901234567890", true},
        InputCase{"ExponentBeyondADouble", "1e400", true},
        InputCase{"NegativeExponentBeyondADouble", "[-1E-400, 2e+400]", true},
        InputCase{"UnpairedSurrogateEscape", R"({"s": "\ud800"})", true},
        InputCase{"DeepNesting", std::string(100'000, '[') + std::string(100'000, ']'), true},
        InputCase{"WhiteSpaceAround", " \t\r\n{} \n", true}, InputCase{"Scalar", "\"text\"", true},
        // And nothing else.
        InputCase{"Empty", "", false}, InputCase{"Unclosed", "[1", false},
        InputCase{"TwoTexts", "1 2", false}, InputCase{"LeadingZero", "01", false},
        InputCase{"BareMinus", "-", false}, InputCase{"FractionWithoutDigits", "1.", false},
        InputCase{"ExponentWithoutDigits", "1e+", false}, InputCase{"BadEscape", R"("\x")", false},
        InputCase{"ShortUnicodeEscape", R"("\u12")", false},
        InputCase{"RawControlCharacter", "\"a\tb\"", false},
        InputCase{"IllFormedUtf8", "\"\xFF\"", false}, InputCase{"TrailingComma", "[1,]", false},
        InputCase{"MemberWithoutValue", R"({"a":})", false},
        InputCase{"MismatchedClose", "[1}", false},
        InputCase{"DeepAndUnclosed", std::string(100'000, '['), false},
        InputCase{"SingleQuotes", "'a'", false},
        // Line breaks are white space between tokens, and nothing inside a string.
        InputCase{"LineFeedInAString", "{\"a\":\"x\ny\"}", false},
        InputCase{"CarriageReturnInAString", "[\"x\ry\"]", false}),
    CaseName());

// What a runner that floods the host does to it: each is stopped, and the call fails, before the
// host holds more than the caller allows or waits longer than the time limit.
struct FloodCase {
    const char* name;
    std::string runner;
    std::string message;
    // timedOut says which bound should stop the flood. outputLimitExceeded is expected exactly
    // when it is not the time limit.
    bool timedOut;
};

class Floods : public testing::TestWithParam<FloodCase> {};

// The bounds are 500 ms, 1 MiB for a line and 64 KiB of standard error. onFetch answers every
// fetch, so a flood of fetch lines never breaks a bound but the time.
TEST_P(Floods, AreStoppedWithinTheCallersBounds) {
    const FakeRunner runner(GetParam().runner);
    CallOptions callOptions = FakeRunner::options();
    callOptions.timeLimit = 500ms;
    callOptions.maxLineBytes = 1 << 20;
    callOptions.maxErrorOutputBytes = 64 << 10;
    callOptions.onFetch = [](const std::string&) { return std::optional<std::string>("{}"); };
    const Outcome outcome = runner.call("{}", callOptions);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failure);
    EXPECT_TRUE(outcome.message.starts_with(GetParam().message)) << outcome.message;
    EXPECT_EQ(outcome.timedOut, GetParam().timedOut);
    EXPECT_EQ(outcome.outputLimitExceeded, !GetParam().timedOut);
    // The test allows the kept start of a line at most one byte past maxLineBytes, and standard
    // error up to 4096 bytes past its bound.
    EXPECT_LE(outcome.unterminatedOutput.size(), callOptions.maxLineBytes + 1);
    EXPECT_LE(outcome.errorOutput.size(), callOptions.maxErrorOutputBytes + 4096);
    EXPECT_TRUE(WIFSIGNALED(outcome.waitStatus()) && WTERMSIG(outcome.waitStatus()) == SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    PluginCall, Floods,
    testing::Values(
        // Well-formed lines without end: only the time limit stops them.
        FloodCase{"FetchLinesWithoutEnd", R"(exec yes '{"request":"r","type":"fetch"}')",
                  "The plugin runner took longer than 500 ms", true},
        FloodCase{"OneEndlessLine", "exec tr '\\0' x < /dev/zero",
                  "The runner wrote a line longer than 1048576 bytes", false},
        FloodCase{"StandardErrorWithoutEnd", "exec yes oops >&2",
                  "The runner wrote more than 65536 bytes on standard error", false}),
    CaseName());

// What the runner left of a line it never finished: only its start, for diagnosis, whether the
// line outgrew the caller's bound or the output ended inside it.
struct UnfinishedLine {
    const char* name;
    std::string runner;
    std::string message;
};

class UnfinishedLines : public testing::TestWithParam<UnfinishedLine> {};

TEST_P(UnfinishedLines, KeepOnlyTheirStart) {
    const FakeRunner runner(GetParam().runner);
    CallOptions callOptions = FakeRunner::options();
    callOptions.maxLineBytes = 1 << 20;
    const Outcome outcome = runner.call("{}", callOptions);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failure);
    EXPECT_EQ(outcome.message, GetParam().message);
    // Only Outcome::unterminatedExcerptBytes bytes are kept: the 9 bytes of {"json":" and then
    // x's, whether the line grew past 1 MiB or the output ended at 100000 x's.
    EXPECT_EQ(outcome.unterminatedOutput,
              "{\"json\":\"" + std::string(Outcome::unterminatedExcerptBytes - 9, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    PluginCall, UnfinishedLines,
    testing::Values(UnfinishedLine{"BeyondTheLongestLine",
                                   R"(printf '{"json":"'; exec tr '\0' x < /dev/zero)",
                                   "The runner wrote a line longer than 1048576 bytes"},
                    UnfinishedLine{"AtTheOutputsEnd",
                                   R"(printf '{"json":"'; head -c 100000 /dev/zero | tr '\0' x)",
                                   "The plugin runner's output ended inside a line"}),
    CaseName());

// The 50000 lines are written to a file first, then sent by cat, so they reach the host many to a
// read. The 120 s limit leaves room for 50000 fetch replies.
TEST(PluginCall, SplitsManyLinesOfOneReadWhereTheyLie) {
    // Fifty thousand fetch lines in one burst, then the result: each line is handled once, without
    // copying what follows it.
    const FakeRunner runner(
        R"(i=0; while [ $i -lt 50000 ]; do echo '{"request":"r","type":"fetch"}'; i=$((i+1)); done > /tmp/zov-burst.$$
cat /tmp/zov-burst.$$; rm /tmp/zov-burst.$$; echo '{"json":"1","type":"result"}')");
    CallOptions callOptions = FakeRunner::options();
    callOptions.timeLimit = 120s;
    int fetches = 0;
    callOptions.onFetch = [&](const std::string&) {
        ++fetches;
        return std::optional<std::string>("{}");
    };
    const Outcome outcome = runner.call("{}", callOptions);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Result) << outcome.message;
    EXPECT_EQ(fetches, 50000);
}

TEST(PluginCall, KeepsTheTranscriptOnlyAsFarAsAsked) {
    const FakeRunner runner(R"(echo '{"request":"first","type":"fetch"}'; read a; read b
echo '{"request":"second","type":"fetch"}'; read c
echo '{"json":"1","type":"result"}')");
    CallOptions callOptions = FakeRunner::options();
    callOptions.onFetch = [](const std::string&) { return std::optional<std::string>("{}"); };
    // The runner writes three lines of 34, 35 and 29 bytes. A budget of 0 keeps none, and 40 keeps
    // only the first, since the second would bring the total to 69. 1 MiB keeps all three, and
    // transcriptCut is set whenever a line is dropped.
    for (const auto& [budget, lines] :
         std::vector<std::pair<size_t, size_t>>{{0, 0}, {40, 1}, {1 << 20, 3}}) {
        // The script reads the request into a and the first reply into b, then the second reply
        // into c.
        callOptions.transcriptBytes = budget;
        const Outcome outcome = runner.call("{}", callOptions);
        EXPECT_EQ(outcome.kind, Outcome::Kind::Result) << outcome.message;
        EXPECT_EQ(outcome.transcript.size(), lines) << budget;
        EXPECT_EQ(outcome.transcriptCut, lines < 3) << budget;
    }
}

} // namespace
} // namespace zov::client
