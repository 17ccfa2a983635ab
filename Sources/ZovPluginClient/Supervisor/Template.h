#pragma once

// A template runner as the supervisor keeps it: the runner program started with `--template`,
// which starts its engine once and forks a fresh runner for each request of the host's
// (TemplateProtocol.h). Every call on it happens on the supervisor's thread.

#include "ChildProcess.h"
#include "UniqueFd.h"

#include <zov/RunnerSettings.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::client {

class Template {
public:
    using Clock = std::chrono::steady_clock;

    // A template is replaced by a fresh one after this many children, or when it is this old:
    // its children share its address-space layout, which a fresh template lays out anew. A
    // template's start costs about 15 ms of CPU time, some 15 µs for each of a thousand children.
    static constexpr size_t childrenBeforeRefresh = 1000;
    static constexpr auto ageBeforeRefresh = std::chrono::minutes(10);
    // A template that takes longer than this to fork (stopped, or worse) is killed.
    static constexpr auto forkTimeout = std::chrono::seconds(1);
    // A template that takes longer than this to stand is killed.
    static constexpr auto startTimeout = std::chrono::seconds(30);
    // A template that no pool needs, started for a caller that wanted a runner forked from one,
    // is kept this long after its last fork, for the next such caller.
    static constexpr auto keptUnneeded = std::chrono::seconds(5);

    enum class State {
        Starting, // started, its engine not standing yet
        Ready,    // forks runners
        Gone,     // failed, killed or ended: reaped, or to be reaped
    };

    // What a template serves: runners of one program, with or without the JIT, in one
    // environment, the host's as it is now (which settles their time zone and locale). The
    // memory bound is each runner's own.
    struct Key {
        std::string path; // resolved: never empty
        std::vector<std::string> arguments;
        std::vector<std::string> environment; // with JSC_useJIT=false for no JIT
        bool operator==(const Key&) const = default;
    };
    // The key of the runners `settings` start in the host's environment now; finds the default
    // runner (and throws std::system_error when there is none).
    static Key keyOf(const RunnerSettings& settings);

    // Starts a template. Throws std::system_error when it cannot be started.
    static std::shared_ptr<Template> launch(const Key& key);

    Template(Key key, ChildProcess process, UniqueFd control);

    const Key& key() const { return key_; }
    State state() const { return state_; }
    // Why it went, when it failed; whether it ever stood.
    const std::string& failure() const { return failure_; }
    bool hasStood() const { return stood_; }
    int processFd() const { return process_.processFd(); }
    // The control channel, polled while it starts.
    int control() const { return control_.get(); }

    // Reads what a starting template says: that it stands, or why it failed.
    void onReadable();
    // Reaps it once it has ended; whether it has.
    bool reapIfEnded();
    // Kills it, with the reason; it is reaped once it has ended.
    void kill(const std::string& why);
    // Whether it has served long enough to be replaced by a fresh one, or the machine's zone
    // rules have been made anew since it loaded them.
    bool isDue(Clock::time_point now) const;

    // Forks a runner whose standard streams are `streams` (input, output, error) and that waits
    // for its go on `goPipe` (a pipe's read end): the host's child, to be reaped through the
    // returned process. None when the template refused (a thread of the engine's was running); a
    // template that failed is killed and gone, and none is returned either.
    std::optional<ChildProcess> fork(const int streams[3], int goPipe);

    Clock::time_point started() const { return started_; }
    // When it last forked a runner, or stood.
    Clock::time_point lastUsed() const { return lastUsed_; }

private:
    Key key_;
    ChildProcess process_;
    UniqueFd control_;
    State state_ = State::Starting;
    Clock::time_point started_;
    Clock::time_point lastUsed_;
    size_t children_ = 0;
    bool stood_ = false;
    std::filesystem::path runnerFolder_;
    std::string zoneStamp_; // of the zone files it loaded
    std::string failure_;
};

} // namespace zov::client
