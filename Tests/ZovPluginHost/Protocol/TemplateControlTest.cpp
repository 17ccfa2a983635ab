// A template runner driven over its control channel, as the host library drives it: a child it
// forks reads nothing until the host says go, which the host does once the child is in its memory
// cgroup, and a request that is not one is refused without harm to the template.

#include "ChildPipes.h"
#include "DescriptorPassing.h"
#include "RunnerHarness.h"
#include "TemplateProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

extern char** environ;

namespace zov::test {
namespace {

using namespace std::chrono_literals;
using namespace channel::templates;

// The request of a call whose result is 42.
const std::string request = client::requestLine(method("return 42;"), "m") + "\n";

// A child's ends and the test's: its standard streams and its go pipe.
struct ChildEnds {
    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe errors = makePipe();
    Pipe go = makePipe();

    std::vector<int> theirs() const {
        return {input.read.get(), output.write.get(), errors.write.get(), go.read.get()};
    }

    // Once the child has its own: the test lets go of the ends the child writes or reads its go
    // from, so that its output and error end when it does. The input's read end stays, to count
    // what the child left unread.
    void forked() {
        output.write.reset();
        errors.write.reset();
        go.read.reset();
    }

    // What the child wrote on its output and error, read until both end.
    ChildPipes written() {
        ChildPipes pipes(std::move(output.read), std::move(errors.read));
        pipes.readToEnd();
        return pipes;
    }
};

int bytesWaitingIn(int pipeEnd) {
    int count = -1;
    ::ioctl(pipeEnd, FIONREAD, &count);
    return count;
}

// How a forked child ended, through its process descriptor.
siginfo_t endOf(int processFd) {
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(processFd), &info, WEXITED);
    return info;
}

class TemplateControl : public testing::Test {
protected:
    void SetUp() override {
        if (forkedFromTemplate())
            GTEST_SKIP() << "drives a template of its own, whatever this run's runners are";
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        control_ = UniqueFd(ends[0]);
        // Above the descriptors that the child's file actions name.
        const UniqueFd theirs(::fcntl(ends[1], F_DUPFD_CLOEXEC, 10));
        ::close(ends[1]);

        const std::string runner = client::defaultRunnerPath();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), controlDescriptor);
        std::string role = roleArgument;
        char* arguments[] = {const_cast<char*>(runner.c_str()), role.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&template_, runner.c_str(), &actions, nullptr, arguments, environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);

        std::vector<UniqueFd> none;
        ASSERT_EQ(receive(none).kind, ControlKind::ready);
    }

    void TearDown() override {
        control_.reset(); // the template exits
        if (template_ > 0) {
            int status = 0;
            ::waitpid(template_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    ControlMessage receive(std::vector<UniqueFd>& descriptors) {
        ControlMessage message{};
        pollfd readable{control_.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&readable, 1, 30'000), 1) << "the template said nothing";
        EXPECT_GE(receiveWithDescriptors(control_.get(), &message, sizeof message, descriptors),
                  static_cast<ssize_t>(sizeof message));
        return message;
    }

    // Asks for a child with `descriptors`; the template's answer, with the child's process
    // descriptor in `processFd` when it forked one.
    ControlMessage fork(const std::vector<int>& descriptors, UniqueFd& processFd) {
        const ControlMessage forkRequest{ControlKind::fork, 0};
        EXPECT_EQ(
            sendWithDescriptors(control_.get(), &forkRequest, sizeof forkRequest, descriptors), 0);
        std::vector<UniqueFd> received;
        const ControlMessage answer = receive(received);
        if (answer.kind == ControlKind::forked && received.size() == 1)
            processFd = std::move(received.front());
        return answer;
    }

    UniqueFd control_;
    pid_t template_ = -1;
};

TEST_F(TemplateControl, AChildReadsNothingUntilTheHostSaysGo) {
    ChildEnds ends;
    ASSERT_EQ(writeAll(ends.input.write.get(), request), 0);
    UniqueFd child;
    ASSERT_EQ(fork(ends.theirs(), child).kind, ControlKind::forked);
    ends.forked();

    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bytesWaitingIn(ends.input.read.get()), static_cast<int>(request.size()))
        << "the child read its request before its go";
    pollfd output{ends.output.read.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&output, 1, 0), 0) << "the child wrote before its go";

    ASSERT_EQ(::write(ends.go.write.get(), &goByte, 1), 1);
    ends.input.read.reset();
    ends.input.write.reset();
    const ChildPipes written = ends.written();
    EXPECT_EQ(written.output, resultLineOf("42"));
    EXPECT_EQ(written.errors, "");
    const siginfo_t end = endOf(child.get());
    EXPECT_EQ(end.si_code, CLD_EXITED);
    EXPECT_EQ(end.si_status, 0);
}

TEST_F(TemplateControl, AChildWhoseGoPipeClosesWithoutGoExitsUnread) {
    ChildEnds ends;
    ASSERT_EQ(writeAll(ends.input.write.get(), request), 0);
    UniqueFd child;
    ASSERT_EQ(fork(ends.theirs(), child).kind, ControlKind::forked);
    ends.forked();
    ends.go.write.reset();

    const siginfo_t end = endOf(child.get());
    EXPECT_EQ(end.si_code, CLD_EXITED);
    EXPECT_EQ(end.si_status, 1);
    EXPECT_EQ(bytesWaitingIn(ends.input.read.get()), static_cast<int>(request.size()));
    const ChildPipes written = ends.written();
    EXPECT_EQ(written.output, "");
    EXPECT_EQ(written.errors, "");
}

TEST_F(TemplateControl, RefusesAForkWithoutItsFourDescriptorsAndServesOn) {
    ChildEnds ends;
    std::vector<int> three = ends.theirs();
    three.pop_back();
    UniqueFd child;
    const ControlMessage answer = fork(three, child);
    EXPECT_EQ(answer.kind, ControlKind::refused);
    EXPECT_EQ(answer.value, EPROTO);

    ASSERT_EQ(fork(ends.theirs(), child).kind, ControlKind::forked);
    ends.forked();
    ends.input.read.reset();
    ASSERT_EQ(::write(ends.go.write.get(), &goByte, 1), 1);
    ASSERT_EQ(writeAll(ends.input.write.get(), request), 0);
    ends.input.write.reset();
    EXPECT_EQ(ends.written().output, resultLineOf("42"));
    EXPECT_EQ(endOf(child.get()).si_status, 0);
}

} // namespace
} // namespace zov::test
