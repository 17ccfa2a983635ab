/*
 * Keeps one template runner: launch starts the runner program with the role argument, with its
 * standard streams on /dev/null and one end of a SOCK_SEQPACKET socket pair as its side channel.
 * While the template is Starting, the supervisor polls control and calls onReadable until a ready
 * or failed message arrives. Once it is Ready, fork sends a request with four descriptors and
 * waits for a reply that carries the child's process and one descriptor. kill and reapIfEnded move
 * it to Gone, keeping the first reason given, and isDue tells when it should be replaced.
 */
#include "Template.h"

#include "ChildLaunch.h"
#include "DescriptorPassing.h"
#include "RunnerEnvironment.h"
#include "TemplateProtocol.h"
#include "ZoneFiles.h"

#include <zov/RunnerLocation.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace zov::client {

namespace {

using namespace channel::templates;

// One message read from control; size keeps receiveWithDescriptors' result, and header and text
// are set only when a whole header arrived.
struct Received {
    ssize_t size = -1;
    ControlMessage header{};
    std::string text;
    std::vector<UniqueFd> descriptors;
};

Received receive(int control) {
    Received received;
    // Room for one header and up to maxFailureText bytes of text after it.
    char message[sizeof(ControlMessage) + maxFailureText];
    received.size = receiveWithDescriptors(control, message, sizeof message, received.descriptors);
    // A short read, an end (0) or an error (negative) leaves header zeroed and text empty; memcpy
    // copies the header out of the unaligned char buffer.
    if (received.size >= static_cast<ssize_t>(sizeof(ControlMessage))) {
        std::memcpy(&received.header, message, sizeof(ControlMessage));
        received.text.assign(message + sizeof(ControlMessage),
                             static_cast<size_t>(received.size) - sizeof(ControlMessage));
    }
    return received;
}

} // namespace

Template::Key Template::keyOf(const RunnerSettings& settings) {
    std::string path = settings.command.path.empty() ? defaultRunnerPath() : settings.command.path;
    std::vector<std::string> environment = runnerEnvironment(settings.jit, path);
    return {std::move(path), settings.command.arguments, std::move(environment)};
}

std::shared_ptr<Template> Template::launch(const Key& key) {
    // ends[0] stays with the supervisor as control; ends[1] goes to the child as its side channel
    // and is closed here once launch returns.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    UniqueFd control(ends[0]);
    const UniqueFd templateEnd(ends[1]);
    const UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nothing)
        throw std::system_error(errno, std::generic_category(), "/dev/null");

    LaunchPlan plan;
    plan.path = key.path;
    // The first argument is the program's path, then the key's arguments, then the role argument
    // last.
    plan.arguments.push_back(key.path);
    plan.arguments.insert(plan.arguments.end(), key.arguments.begin(), key.arguments.end());
    plan.arguments.emplace_back(roleArgument);
    plan.environment = key.environment;
    for (int& stream : plan.standardStreams)
        stream = nothing.get();
    plan.sideChannel = templateEnd.get();
    ChildProcess process = launchChild(plan);
    return std::make_shared<Template>(key, std::move(process), std::move(control));
}

Template::Template(Key key, ChildProcess process, UniqueFd control)
    : key_(std::move(key)), process_(std::move(process)), control_(std::move(control)),
      started_(Clock::now()), lastUsed_(started_) {
    std::error_code error;
    // Errors are ignored: a path that cannot be resolved leaves runnerFolder_ empty.
    runnerFolder_ = std::filesystem::canonical(key_.path, error).parent_path();
    // The stamp of the zone files as they are at start, which isDue compares against.
    zoneStamp_ = generatedZoneFilesStamp(runnerFolder_);
}

void Template::onReadable() {
    // After the template stands, replies on control are read only inside fork.
    if (state_ != State::Starting)
        return;
    const Received received = receive(control_.get());
    if (received.size > 0 && received.header.kind == ControlKind::ready) {
        state_ = State::Ready;
        stood_ = true;
        lastUsed_ = Clock::now();
        return;
    }
    // Any other message, an end of the channel or a read error stops the template.
    if (received.size > 0 && received.header.kind == ControlKind::failed)
        kill("The template runner failed: " + received.text);
    else
        kill("The template runner ended before it stood");
}

bool Template::reapIfEnded() {
    try {
        if (!process_.reapIfEnded())
            return false;
    } catch (const std::system_error&) {
        // No child of ours any more: it has ended all the same.
    }
    // A template that was killed keeps the reason kill gave it; only one that ended by itself gets
    // this one.
    if (state_ != State::Gone && failure_.empty())
        failure_ = "The template runner ended";
    state_ = State::Gone;
    control_.reset();
    return true;
}

void Template::kill(const std::string& why) {
    // The first reason wins: a failed fork followed by reapIfEnded still reports the fork's
    // reason.
    if (failure_.empty())
        failure_ = why;
    state_ = State::Gone;
    control_.reset();
    process_.kill();
}

bool Template::isDue(Clock::time_point now) const {
    // Reads the zone files' stamp again on each call.
    return children_ >= childrenBeforeRefresh || now - started_ >= ageBeforeRefresh ||
           generatedZoneFilesStamp(runnerFolder_) != zoneStamp_;
}

std::optional<ChildProcess> Template::fork(const int streams[3], int goPipe) {
    if (state_ != State::Ready)
        return std::nullopt;
    const ControlMessage request{ControlKind::fork, 0};
    int descriptors[forkDescriptors];
    // The three streams come first, then the go pipe at goPipeIndex.
    std::copy(streams, streams + 3, descriptors);
    descriptors[goPipeIndex] = goPipe;
    if (const int error =
            sendWithDescriptors(control_.get(), &request, sizeof request, descriptors)) {
        kill(std::string("The template runner took no request: ") + std::strerror(error));
        return std::nullopt;
    }
    pollfd reply{control_.get(), POLLIN, 0};
    // A forkTimeout of 1 s gives a poll timeout of 1000 ms.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(forkTimeout);
    int ready;
    do {
        ready = ::poll(&reply, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // Zero means the timeout passed; a negative result is a poll error other than EINTR.
    if (ready <= 0) {
        kill("The template runner did not fork within " + std::to_string(timeout.count()) +
             " ms and was stopped");
        return std::nullopt;
    }
    Received received = receive(control_.get());
    // Accepted only as a bare header with a positive process number and exactly one descriptor,
    // which the returned ChildProcess takes.
    if (received.size == static_cast<ssize_t>(sizeof(ControlMessage)) &&
        received.header.kind == ControlKind::forked && received.header.value > 0 &&
        received.descriptors.size() == 1) {
        ++children_;
        lastUsed_ = Clock::now();
        return ChildProcess(received.header.value, std::move(received.descriptors.front()));
    }
    // A busy refusal leaves the template Ready and its child count unchanged.
    if (received.size == static_cast<ssize_t>(sizeof(ControlMessage)) &&
        received.header.kind == ControlKind::refused && received.header.value == EBUSY)
        return std::nullopt; // it stays, and may serve the next request
    kill(received.size > 0 ? "The template runner answered out of turn"
                           : "The template runner ended");
    return std::nullopt;
}

} // namespace zov::client
