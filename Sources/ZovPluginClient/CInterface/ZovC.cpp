// The C interface (zov/zov.h) over the C++ one: handles that own the C++ objects, and every
// exception caught at the border, where it becomes a status and this thread's last error.

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>
#include <zov/zov.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Puts a C interface over the C++ plugin client. Opaque handles own the C++ objects: options,
// pool, fetch reply and outcome. Most entry points run their work inside guarded, which turns any
// exception into a zov_status and stores its text in this thread's lastError for zov_last_error. A
// call goes through makeCall: buildRequest checks the texts and forms the request line,
// CallContext turns the C fetch handler into CallOptions::onFetch, and the result is wrapped in a
// zov_outcome that the caller frees. The static_assert stops the build when zov.h's version
// numbers differ from the library's.
static_assert(ZOV_VERSION_MAJOR == ZOV_LIBRARY_VERSION_MAJOR &&
                  ZOV_VERSION_MINOR == ZOV_LIBRARY_VERSION_MINOR &&
                  ZOV_VERSION_PATCH == ZOV_LIBRARY_VERSION_PATCH,
              "zov.h's version is not the library's (ZOV_PLUGIN_CLIENT_VERSION in CMakeLists.txt)");

// Holds both the pool's settings (runner, waiting, start) and the per-call ones. Defaults are
// copied from default-built C++ options, so a new handle behaves like the C++ defaults. A time
// limit of zero is what Exchange treats as no limit.
struct zov_options {
    zov::client::RunnerSettings runner;
    size_t waiting = zov::client::RunnerPool::Options{}.waiting;
    zov::client::RunnerStart start = zov::client::RunnerPool::Options{}.start;
    std::chrono::milliseconds timeLimit{0};
    size_t maxLineBytes = zov::client::CallOptions{}.maxLineBytes;
    size_t maxErrorOutputBytes = zov::client::CallOptions{}.maxErrorOutputBytes;
    // NULL here means no onFetch is installed, so the call gets no fetch replies from the host.
    zov_fetch_handler fetchHandler = nullptr;
    void* fetchUserData = nullptr;
};

// Owns the pool; zov_pool_free destroys it along with the pool.
struct zov_pool {
    explicit zov_pool(zov::client::RunnerPool::Options options) : pool(std::move(options)) {}
    zov::client::RunnerPool pool;
};

// An empty optional means the handler never called zov_fetch_reply_set, which is kept apart from a
// reply that was set to empty text.
struct zov_fetch_reply {
    std::optional<std::string> text;
};

// outcome is declared before state, so it is built first and the pointers point into this object's
// own map. They stay valid until zov_outcome_free.
struct zov_outcome {
    explicit zov_outcome(zov::client::Outcome result) : outcome(std::move(result)) {
        state.reserve(outcome.state.size());
        for (const auto& entry : outcome.state)
            state.push_back(&entry);
    }
    zov::client::Outcome outcome;
    // The state's entries by index, in the map's order.
    std::vector<const std::pair<const std::string, std::string>*> state;
};

namespace {

// The last failure on this thread. Its text is kept apart from the string so that a failure to
// copy a message (memory running out) still leaves one to read.
thread_local std::string lastErrorText;
// Never NULL, so zov_last_error can be read before any failure. The pointer stays valid until the
// next failure on this thread.
thread_local const char* lastError = "";

// Returns the status it is given, so callers can write return fail(...). If copying the message
// throws, the status becomes ZOV_ERROR_MEMORY with a fixed text.
zov_status fail(zov_status status, const char* message) noexcept {
    try {
        lastErrorText = message;
        lastError = lastErrorText.c_str();
    } catch (...) {
        lastError = "Out of memory";
        status = ZOV_ERROR_MEMORY;
    }
    return status;
}

zov_status fail(zov_status status, const std::string& message) noexcept {
    return fail(status, message.c_str());
}

// Runs `body`, which returns a status, and turns what it throws into one.
template <typename Body> zov_status guarded(Body&& body) noexcept {
    // bad_alloc is caught before std::exception, because it derives from it and would otherwise be
    // reported as ZOV_ERROR_OTHER. system_error is taken as the runner's failure.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(ZOV_ERROR_MEMORY, "Out of memory");
    } catch (const std::system_error& error) {
        return fail(ZOV_ERROR_RUNNER, error.what());
    } catch (const std::exception& error) {
        return fail(ZOV_ERROR_OTHER, error.what());
    } catch (...) {
        return fail(ZOV_ERROR_OTHER, "An unknown error");
    }
}

zov_status nullArgument(const char* message) noexcept {
    return fail(ZOV_ERROR_ARGUMENT, message);
}

// A text passed in as a pointer and a size, or up to its NUL with ZOV_NUL_TERMINATED.
std::string_view textOf(const char* text, size_t size) {
    // With an explicit size, embedded NUL bytes are kept. For example, ("a\0b", 3) gives three
    // bytes, while ZOV_NUL_TERMINATED would stop at "a".
    return size == ZOV_NUL_TERMINATED ? std::string_view(text) : std::string_view(text, size);
}

// A text handed out: its bytes, and its size where the caller asks for it.
const char* handOut(const std::string& text, size_t* size) noexcept {
    // The size pointer is optional. The returned bytes belong to the string and stay valid as long
    // as its owner does.
    if (size)
        *size = text.size();
    return text.c_str();
}

// Gives a static empty text rather than NULL, so the text accessors never return NULL.
const char* handOutNothing(size_t* size) noexcept {
    if (size)
        *size = 0;
    return "";
}

// The value of an enumeration that C handed over. C lets it hold any value of its integer type,
// where C++ takes one outside the enumerators' range for undefined: its bytes are read instead.
template <typename Enumeration> int valueOf(const Enumeration& value) noexcept {
    // The memcpy reads the enumeration's int without converting it. For example, a C caller
    // passing 7 as zov_start gets 7 back and reaches the error branch.
    static_assert(sizeof(Enumeration) == sizeof(int));
    int bytes;
    std::memcpy(&bytes, &value, sizeof bytes);
    return bytes;
}

// The longest time limit taken: far beyond any call, and far from where the library's
// arithmetic on clock times would overflow.
constexpr uint64_t maxTimeLimitMs = 1'000'000'000'000; // about 31 years

// A call's options, with the C fetch handler behind the C++ one. A handler that fails the call
// closes the runner's input, and its reason replaces the outcome once the call has returned.
class CallContext {
public:
    // Only the per-call fields are copied. onFetch captures this, so the context has to outlive
    // the call.
    explicit CallContext(const zov_options& options)
        : handler_(options.fetchHandler), userData_(options.fetchUserData) {
        call_.timeLimit = options.timeLimit;
        call_.maxLineBytes = options.maxLineBytes;
        call_.maxErrorOutputBytes = options.maxErrorOutputBytes;
        if (handler_)
            call_.onFetch = [this](const std::string& request) { return answer(request); };
    }
    // A copy would keep an onFetch that points at the original object.
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    const zov::client::CallOptions& callOptions() const { return call_; }

    // The outcome, with the handler's failure in place of what the runner said.
    zov_outcome* outcome(zov::client::Outcome result) const {
        // A handler failure overrides even a Result, and the runner's JSON and state are dropped
        // with it.
        if (handlerFailed_) {
            result.kind = zov::client::Outcome::Kind::Failure;
            result.json.clear();
            result.state.clear();
            result.message =
                handlerFailure_.empty() ? "The host's fetch handler failed" : handlerFailure_;
        }
        // A bad_alloc here reaches makeCall's guarded, and *outcome stays NULL.
        return new zov_outcome(std::move(result));
    }

private:
    std::optional<std::string> answer(const std::string& request) noexcept {
        // Once the runner's input is closed, no reply can reach the plugin: the handler is not
        // asked again.
        if (inputClosed_)
            return std::nullopt;
        // A missing reply, whether from a close or a failure, marks the input closed. Later fetch
        // lines then get nothing without the handler being called.
        std::optional<std::string> reply = ask(request);
        inputClosed_ = !reply;
        return reply;
    }

    // The handler's reply; none when it gives none, and then why the call fails, if it does.
    std::optional<std::string> ask(const std::string& request) noexcept {
        // The handler is C code. The catch covers the string building below, and failCall with an
        // empty reason falls back to the generic message in outcome.
        try {
            zov_fetch_reply reply;
            const zov_fetch_answer given =
                handler_(userData_, request.c_str(), request.size(), &reply);
            // The handler may return any int, so the answer is read as raw bytes.
            const int answer = valueOf(given);
            switch (answer) {
            case ZOV_FETCH_REPLY:
                // A REPLY without text fails the call and also returns an empty optional, which
                // closes the runner's input.
                if (!reply.text)
                    failCall("The host's fetch handler answered without setting a reply");
                return std::move(reply.text);
            case ZOV_FETCH_CLOSE:
                return std::nullopt;
            case ZOV_FETCH_FAIL:
                // For example, a FAIL with the text "quota" gives "The host's fetch handler
                // failed: quota".
                failCall(reply.text ? "The host's fetch handler failed: " + *reply.text
                                    : "The host's fetch handler failed");
                return std::nullopt;
            }
            // For example, an answer of 42 gives "...unknown answer, 42".
            failCall("The host's fetch handler gave an unknown answer, " + std::to_string(answer));
        } catch (...) {
            failCall({});
        }
        return std::nullopt;
    }

    // A later failure replaces the earlier reason, and handlerFailed_ stays set.
    void failCall(std::string reason) noexcept {
        handlerFailed_ = true;
        handlerFailure_ = std::move(reason);
    }

    const zov_fetch_handler handler_;
    void* const userData_;
    zov::client::CallOptions call_;
    bool inputClosed_ = false;
    bool handlerFailed_ = false;
    std::string handlerFailure_;
};

// Only these three fields reach the pool. The limits and the handler go through CallContext at
// each call.
zov::client::RunnerPool::Options poolOptions(const zov_options& options) {
    zov::client::RunnerPool::Options pool;
    pool.runner = options.runner;
    pool.waiting = options.waiting;
    pool.start = options.start;
    return pool;
}

// Checks a call's texts and builds its request line into `request`.
zov_status buildRequest(const char* script, size_t scriptSize, const char* method,
                        size_t methodSize, const char* input, size_t inputSize,
                        std::string& request) {
    // The pointers are checked before any text is read. An input of NULL means no input at all,
    // which differs from empty text.
    if (!script)
        return nullArgument("The script is NULL");
    if (!method)
        return nullArgument("The method is NULL");
    std::optional<std::string_view> inputJson;
    if (input)
        inputJson = textOf(input, inputSize);
    // Only invalid_argument from requestLine becomes ZOV_ERROR_INPUT. Other exceptions reach the
    // guarded around makeCall.
    try {
        request = zov::client::requestLine(textOf(script, scriptSize), textOf(method, methodSize),
                                           inputJson);
    } catch (const std::invalid_argument& error) {
        return fail(ZOV_ERROR_INPUT, error.what());
    }
    return ZOV_OK;
}

template <typename Call>
zov_status makeCall(const zov_options* options, const char* script, size_t scriptSize,
                    const char* method, size_t methodSize, const char* input, size_t inputSize,
                    zov_outcome** outcome, Call&& call) noexcept {
    // *outcome is set to NULL before any work, so every failure after this check leaves it NULL.
    if (!outcome)
        return nullArgument("The outcome's pointer is NULL");
    *outcome = nullptr;
    return guarded([&] {
        std::string request;
        if (const zov_status status =
                buildRequest(script, scriptSize, method, methodSize, input, inputSize, request);
            status != ZOV_OK)
            return status;
        // CallContext copies what it needs from defaults, so the defaults only have to live as
        // long as the context does here.
        const zov_options defaults;
        CallContext context(options ? *options : defaults);
        *outcome = context.outcome(call(request, context.callOptions()));
        return ZOV_OK;
    });
}

// The setter runs inside guarded, so a bad_alloc while copying a path becomes ZOV_ERROR_MEMORY.
template <typename Setter> zov_status setOption(zov_options* options, Setter&& set) noexcept {
    if (!options)
        return nullArgument("The options are NULL");
    return guarded([&] { return set(*options); });
}

// Returns NULL when the shared future holds nothing. get() waits until the runner's end is known,
// and after a call returned at its final line that end comes in the background, so callers can
// block here.
const zov::client::RunnerExit* runnerExit(const zov_outcome* outcome) {
    if (!outcome->outcome.exit.valid())
        return nullptr;
    return &outcome->outcome.exit.get();
}

} // namespace

extern "C" {

int zov_version(void) {
    return ZOV_VERSION;
}

// The text stays readable until the next failure on this thread.
const char* zov_last_error(void) {
    return lastError;
}

// Calling this again replaces the earlier text. The bytes are copied into the reply.
zov_status zov_fetch_reply_set(zov_fetch_reply* reply, const char* text, size_t size) {
    if (!reply)
        return nullArgument("The reply is NULL");
    if (!text)
        return nullArgument("The reply's text is NULL");
    return guarded([&] {
        reply->text.emplace(textOf(text, size));
        return ZOV_OK;
    });
}

// nothrow new returns NULL instead of throwing, and the failure is recorded for zov_last_error.
zov_options* zov_options_new(void) {
    zov_options* options = new (std::nothrow) zov_options;
    if (!options)
        fail(ZOV_ERROR_MEMORY, "Out of memory");
    return options;
}

// Deleting NULL does nothing, as in the other free functions.
void zov_options_free(zov_options* options) {
    delete options;
}

zov_status zov_options_set_runner_path(zov_options* options, const char* path) {
    return setOption(options, [&](zov_options& o) {
        // NULL is stored as an empty path.
        o.runner.command.path = path ? path : "";
        return ZOV_OK;
    });
}

zov_status zov_options_set_memory_limit(zov_options* options, uint64_t bytes) {
    return setOption(options, [&](zov_options& o) {
        o.runner.memoryLimit.bytes = static_cast<size_t>(bytes);
        return ZOV_OK;
    });
}

zov_status zov_options_set_cgroup_parent(zov_options* options, const char* path) {
    return setOption(options, [&](zov_options& o) {
        o.runner.memoryLimit.cgroupParent = path ? path : "";
        return ZOV_OK;
    });
}

zov_status zov_options_set_use_cgroup(zov_options* options, int useCgroup) {
    return setOption(options, [&](zov_options& o) {
        // Any nonzero value turns the cgroup on.
        o.runner.memoryLimit.useCgroup = useCgroup != 0;
        return ZOV_OK;
    });
}

zov_status zov_options_set_jit(zov_options* options, int jit) {
    return setOption(options, [&](zov_options& o) {
        o.runner.jit = jit != 0;
        return ZOV_OK;
    });
}

zov_status zov_options_set_waiting(zov_options* options, size_t waiting) {
    return setOption(options, [&](zov_options& o) {
        o.waiting = waiting;
        return ZOV_OK;
    });
}

zov_status zov_options_set_start(zov_options* options, zov_start start) {
    return setOption(options, [&](zov_options& o) {
        // The raw value is used, so values outside the enumeration reach the error below.
        switch (valueOf(start)) {
        case ZOV_START_TEMPLATE:
            o.start = zov::client::RunnerStart::Template;
            return ZOV_OK;
        case ZOV_START_COLD:
            o.start = zov::client::RunnerStart::Cold;
            return ZOV_OK;
        }
        return fail(ZOV_ERROR_ARGUMENT, "The start mode " + std::to_string(valueOf(start)) +
                                            " is neither ZOV_START_TEMPLATE nor ZOV_START_COLD");
    });
}

zov_status zov_options_set_time_limit_ms(zov_options* options, uint64_t milliseconds) {
    return setOption(options, [&](zov_options& o) {
        // For example, 2'000'000'000'000 ms is rejected. Values up to the maximum fit in int64_t
        // for the cast below.
        if (milliseconds > maxTimeLimitMs)
            return fail(ZOV_ERROR_ARGUMENT, "The time limit of " + std::to_string(milliseconds) +
                                                " ms is above the longest, " +
                                                std::to_string(maxTimeLimitMs) + " ms");
        o.timeLimit = std::chrono::milliseconds(static_cast<int64_t>(milliseconds));
        return ZOV_OK;
    });
}

zov_status zov_options_set_max_line_bytes(zov_options* options, size_t bytes) {
    return setOption(options, [&](zov_options& o) {
        o.maxLineBytes = bytes;
        return ZOV_OK;
    });
}

zov_status zov_options_set_max_error_output_bytes(zov_options* options, size_t bytes) {
    return setOption(options, [&](zov_options& o) {
        o.maxErrorOutputBytes = bytes;
        return ZOV_OK;
    });
}

// A NULL handler leaves onFetch unset at call time. userData is passed back unchanged on each
// fetch.
zov_status zov_options_set_fetch_handler(zov_options* options, zov_fetch_handler handler,
                                         void* userData) {
    return setOption(options, [&](zov_options& o) {
        o.fetchHandler = handler;
        o.fetchUserData = userData;
        return ZOV_OK;
    });
}

// *pool is set to NULL first, so it stays NULL on failure. NULL options give the C++ defaults.
zov_status zov_pool_new(const zov_options* options, zov_pool** pool) {
    if (!pool)
        return nullArgument("The pool's pointer is NULL");
    *pool = nullptr;
    return guarded([&] {
        *pool = new zov_pool(poolOptions(options ? *options : zov_options{}));
        return ZOV_OK;
    });
}

void zov_pool_free(zov_pool* pool) {
    delete pool;
}

// The runner settings come from the pool as it was created. Only the per-call fields of options
// are used here.
zov_status zov_pool_call(zov_pool* pool, const zov_options* options, const char* script,
                         size_t scriptSize, const char* method, size_t methodSize,
                         const char* input, size_t inputSize, zov_outcome** outcome) {
    if (!pool)
        return nullArgument("The pool is NULL");
    return makeCall(options, script, scriptSize, method, methodSize, input, inputSize, outcome,
                    [&](const std::string& request, const zov::client::CallOptions& call) {
                        return pool->pool.call(request, call);
                    });
}

zov_status zov_call(const zov_options* options, const char* script, size_t scriptSize,
                    const char* method, size_t methodSize, const char* input, size_t inputSize,
                    zov_outcome** outcome) {
    // Here each call starts its own runner from options->runner. defaults outlives the call
    // because the call finishes inside this function.
    const zov::client::RunnerSettings defaults;
    const zov::client::RunnerSettings& runner = options ? options->runner : defaults;
    return makeCall(options, script, scriptSize, method, methodSize, input, inputSize, outcome,
                    [&](const std::string& request, const zov::client::CallOptions& call) {
                        return zov::client::call(request, call, runner);
                    });
}

void zov_outcome_free(zov_outcome* outcome) {
    delete outcome;
}

// NULL and any unlisted kind both read as ZOV_FAILURE.
zov_kind zov_outcome_kind(const zov_outcome* outcome) {
    if (!outcome)
        return ZOV_FAILURE;
    switch (outcome->outcome.kind) {
    case zov::client::Outcome::Kind::Result:
        return ZOV_RESULT;
    case zov::client::Outcome::Kind::Error:
        return ZOV_PLUGIN_ERROR;
    case zov::client::Outcome::Kind::Failure:
        break;
    }
    return ZOV_FAILURE;
}

const char* zov_outcome_result(const zov_outcome* outcome, size_t* size) {
    return outcome ? handOut(outcome->outcome.json, size) : handOutNothing(size);
}

const char* zov_outcome_message(const zov_outcome* outcome, size_t* size) {
    return outcome ? handOut(outcome->outcome.message, size) : handOutNothing(size);
}

// The indices follow the map's order, from 0 to count - 1.
size_t zov_outcome_state_count(const zov_outcome* outcome) {
    return outcome ? outcome->state.size() : 0;
}

// Unlike the text accessors, an index out of range or a NULL outcome gives NULL rather than an
// empty text.
const char* zov_outcome_state_key(const zov_outcome* outcome, size_t index, size_t* size) {
    if (!outcome || index >= outcome->state.size())
        return nullptr;
    return handOut(outcome->state[index]->first, size);
}

const char* zov_outcome_state_value(const zov_outcome* outcome, size_t index, size_t* size) {
    if (!outcome || index >= outcome->state.size())
        return nullptr;
    return handOut(outcome->state[index]->second, size);
}

// Gives 1 or 0; a NULL outcome reads as 0.
int zov_outcome_timed_out(const zov_outcome* outcome) {
    return outcome && outcome->outcome.timedOut;
}

int zov_outcome_memory_limit_exceeded(const zov_outcome* outcome) {
    return outcome && outcome->outcome.memoryLimitExceeded;
}

int zov_outcome_output_limit_exceeded(const zov_outcome* outcome) {
    return outcome && outcome->outcome.outputLimitExceeded;
}

const char* zov_outcome_error_output(const zov_outcome* outcome, size_t* size) {
    return outcome ? handOut(outcome->outcome.errorOutput, size) : handOutNothing(size);
}

// -1 means no runner end was recorded. This call can block until a background end is known.
zov_status zov_outcome_wait_status(const zov_outcome* outcome, int* waitStatus) {
    if (!outcome)
        return nullArgument("The outcome is NULL");
    if (!waitStatus)
        return nullArgument("The wait status's pointer is NULL");
    return guarded([&] {
        const zov::client::RunnerExit* exit = runnerExit(outcome);
        *waitStatus = exit ? exit->waitStatus : -1;
        return ZOV_OK;
    });
}

// The usage is cleared first, so an outcome without an end reports zero figures.
zov_status zov_outcome_usage(const zov_outcome* outcome, zov_usage* usage) {
    if (!outcome)
        return nullArgument("The outcome is NULL");
    if (!usage)
        return nullArgument("The usage's pointer is NULL");
    return guarded([&] {
        *usage = {};
        const zov::client::RunnerExit* exit = runnerExit(outcome);
        if (!exit)
            return ZOV_OK;
        using Source = zov::client::RunnerUsage::PeakSource;
        usage->user_cpu_us = static_cast<uint64_t>(exit->usage.userCpu.count());
        usage->system_cpu_us = static_cast<uint64_t>(exit->usage.systemCpu.count());
        usage->peak_memory_bytes = exit->usage.peakMemoryBytes;
        // Each C++ peak source maps to exactly one C constant.
        switch (exit->usage.peakSource) {
        case Source::Cgroup:
            usage->peak_source = ZOV_PEAK_CGROUP;
            break;
        case Source::Watched:
            usage->peak_source = ZOV_PEAK_WATCHED;
            break;
        case Source::ExitResourceUsage:
            usage->peak_source = ZOV_PEAK_EXIT_RESOURCE_USAGE;
            break;
        case Source::None:
            usage->peak_source = ZOV_PEAK_UNKNOWN;
            break;
        }
        return ZOV_OK;
    });
}

} // extern "C"
