/* The C interface from C, as a host written in C uses it: through zov/zov.h and the shared
 * library alone. Runs every case, or those named on the command line, and prints each one's
 * verdict and the usage figures it measured. */

#define _POSIX_C_SOURCE 200809L

#include <zov/zov.h>

#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

/* The running case's name, set by main before each case so that CHECK and CHECK_STATUS can name
   the case a failure belongs to. */
static const char* currentCase;
/* Failed checks in the running case. Main zeroes it before each case and counts the case as failed
   when it is above zero afterward. A case can add several failures because checks never stop it. */
static int caseFailures;

/* Records a failed condition and carries on. It prints the file, line, case and the condition's
   own text to stderr and adds one to caseFailures, but it neither returns nor aborts. The code
   after a failed check still runs. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, currentCase,            \
                    #condition);                                                                   \
            ++caseFailures;                                                                        \
        }                                                                                          \
    } while (0)

/* Checks a status, and shows the last error with a status that is not the one expected. */
#define CHECK_STATUS(expected, status)                                                             \
    do {                                                                                           \
        zov_status got_ = (status);                                                                \
        if (got_ != (expected)) {                                                                  \
            fprintf(stderr, "%s:%d: %s: status %d, not %d (%s): %s\n", __FILE__, __LINE__,         \
                    currentCase, (int)got_, (int)(expected), #expected, zov_last_error());         \
            ++caseFailures;                                                                        \
        }                                                                                          \
    } while (0)

/* A NULL text equals nothing, so a check on a text the library returned as NULL fails as a check
   instead of passing NULL to strcmp. */
static bool equals(const char* text, const char* expected) {
    return text && strcmp(text, expected) == 0;
}

/* Like equals, this is false for a NULL text rather than calling strstr on it. */
static bool contains(const char* text, const char* part) {
    return text && strstr(text, part) != NULL;
}

/* The pool that most cases share, as a host keeps one. */
static zov_pool* pool;

/* One call on the shared pool with the given options; NULL when it could not be made. */
static zov_outcome* callPool(const zov_options* options, const char* script, const char* method,
                             const char* input) {
    zov_outcome* outcome = NULL;
    /* The script and method are passed as ZOV_NUL_TERMINATED, so their sizes come from their NUL
       bytes. The input is passed in the same way, so a NULL input goes through as it stands. A
       status other than ZOV_OK is counted as a failure and printed with the last error. */
    CHECK_STATUS(ZOV_OK, zov_pool_call(pool, options, script, ZOV_NUL_TERMINATED, method,
                                       ZOV_NUL_TERMINATED, input, ZOV_NUL_TERMINATED, &outcome));
    /* The caller owns the outcome and frees it with zov_outcome_free. */
    return outcome;
}

/* Gives each peak source a word for the printed usage line. A value outside the enum falls out of
   the switch and gets "unknown", just as ZOV_PEAK_UNKNOWN does. */
static const char* peakSourceName(zov_peak_source source) {
    switch (source) {
    case ZOV_PEAK_CGROUP:
        return "cgroup";
    case ZOV_PEAK_WATCHED:
        return "watched";
    case ZOV_PEAK_EXIT_RESOURCE_USAGE:
        return "largest resident set";
    case ZOV_PEAK_UNKNOWN:
        break;
    }
    return "unknown";
}

static zov_usage usageOf(const zov_outcome* outcome, const char* what) {
    zov_usage usage;
    /* Every byte is set to 0xff first, so a field the library leaves unset reads as a huge value
       rather than a plausible zero, and the callers' range checks catch it. */
    memset(&usage, 0xff, sizeof usage);
    CHECK_STATUS(ZOV_OK, zov_outcome_usage(outcome, &usage));
    /* Microseconds print as milliseconds and bytes as MiB. For example, 2500 µs of user time
       prints as 2.5 ms, and 3145728 bytes prints as 3.0 MiB. */
    printf("usage of %s: %.1f ms user, %.1f ms system, peak %.1f MiB (%s)\n", what,
           (double)usage.user_cpu_us / 1000, (double)usage.system_cpu_us / 1000,
           (double)usage.peak_memory_bytes / (1 << 20), peakSourceName(usage.peak_source));
    return usage;
}

/* ---- Results ------------------------------------------------------------------------------- */

static const char echoPlugin[] = "return { echo(input) { return {got: input}; } };";

static void returnsTheResultAndItsRunnersEnd(void) {
    /* The input holds a non-ASCII city. The result must carry its UTF-8 bytes through unchanged. */
    zov_outcome* outcome = callPool(NULL, echoPlugin, "echo", "{\"city\": \"Zürich\"}");
    CHECK(zov_outcome_kind(outcome) == ZOV_RESULT);
    size_t size = 0;
    /* The size comes back through the pointer. The check after the next one shows that it counts
       bytes without the closing NUL. */
    const char* result = zov_outcome_result(outcome, &size);
    CHECK(equals(result, "{\"got\":{\"city\":\"Zürich\"}}"));
    CHECK(size == strlen("{\"got\":{\"city\":\"Zürich\"}}"));
    /* A result carries an empty message, not a NULL one. */
    CHECK(equals(zov_outcome_message(outcome, NULL), ""));
    CHECK(zov_outcome_state_count(outcome) == 0);
    CHECK(!zov_outcome_timed_out(outcome) && !zov_outcome_memory_limit_exceeded(outcome) &&
          !zov_outcome_output_limit_exceeded(outcome));

    /* The value -2 is neither a real status nor what the check below expects, so the check only
       passes if zov_outcome_wait_status writes the runner's status. */
    int status = -2;
    CHECK_STATUS(ZOV_OK, zov_outcome_wait_status(outcome, &status));
    /* A runner that returned a result exits normally with status 0. A plugin error gives exit
       status 1 instead, as the error case checks. */
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const zov_usage usage = usageOf(outcome, "a trivial call");
    CHECK(usage.user_cpu_us + usage.system_cpu_us > 0);
    /* These are loose bounds: a runner's peak lies above 1 MiB and below 1 GiB. */
    CHECK(usage.peak_memory_bytes > (1u << 20) && usage.peak_memory_bytes < (1u << 30));
    CHECK(usage.peak_source != ZOV_PEAK_UNKNOWN);
    zov_outcome_free(outcome);
}

/* Sizes, not NUL bytes, end the texts passed in: here a NUL byte inside the plugin's string. */
static void takesTextsThatHoldNulBytes(void) {
    /* The \0 in this C literal is a real NUL byte inside the script, so the plugin's string is a,
       NUL, b, and its length is 3. The sizeof script - 1 drops only the literal's closing NUL. */
    static const char script[] = "return { size() { return \"a\0b\".length; } };";
    zov_outcome* outcome = NULL;
    /* "sizeX" is passed with size 4, so the method named is "size" and the X is never read. "[]"
       is likewise passed by its size of 2. */
    CHECK_STATUS(ZOV_OK, zov_pool_call(pool, NULL, script, sizeof script - 1, "sizeX", 4, "[]", 2,
                                       &outcome));
    CHECK(zov_outcome_kind(outcome) == ZOV_RESULT);
    CHECK(equals(zov_outcome_result(outcome, NULL), "3"));
    zov_outcome_free(outcome);
}

static void makesAColdCallWithTheRunnersSettings(void) {
    zov_options* options = zov_options_new();
    CHECK_STATUS(ZOV_OK, zov_options_set_jit(options, 1));
    CHECK_STATUS(ZOV_OK, zov_options_set_memory_limit(options, 0));
    zov_outcome* outcome = NULL;
    /* zov_call starts a runner of its own, without the pool. The input is NULL with size 0. */
    CHECK_STATUS(ZOV_OK, zov_call(options, echoPlugin, ZOV_NUL_TERMINATED, "echo",
                                  ZOV_NUL_TERMINATED, NULL, 0, &outcome));
    /* No input: the plugin sees an empty object. */
    CHECK(equals(zov_outcome_result(outcome, NULL), "{\"got\":{}}"));
    zov_outcome_free(outcome);
    zov_options_free(options);
}

/* ---- Fetches ------------------------------------------------------------------------------- */

static const char fetchPlugin[] =
    "return { weather(input) {\n"
    "    const answers = input.cities.map(city => {\n"
    "        try { return zov.session.fetch(`https://weather.example.com/${city}`).sky; }\n"
    "        catch (error) { return `${error.message}`; }\n"
    "    });\n"
    "    return answers.join('|');\n"
    "} };";

/* What a handler was asked, and how it answers. */
struct Desk {
    /* How many fetches reached the handler. */
    int fetches;
    /* The last request's text. snprintf cuts it to 255 bytes and always ends it with a NUL. */
    char lastRequest[256];
    zov_fetch_answer answerForNowhere; /* the answer for the city "nowhere" */
    /* When set, the handler gives "no such city" as the reply text for nowhere, whatever answer it
       then returns. */
    bool setReasonForNowhere;
};

static zov_fetch_answer answerFetch(void* userData, const char* request, size_t requestSize,
                                    zov_fetch_reply* reply) {
    struct Desk* desk = userData;
    ++desk->fetches;
    /* The request is copied before its size is checked, so the test sees even a request that the
       handler refuses. */
    snprintf(desk->lastRequest, sizeof desk->lastRequest, "%s", request);
    /* A request whose strlen differs from its size, such as one with a NUL byte inside, is
       answered with ZOV_FETCH_FAIL. The checks on the outcome then fail. */
    if (strlen(request) != requestSize)
        return ZOV_FETCH_FAIL;
    /* The closing quote in the pattern matches only a URL that ends in /nowhere. The request is a
       JSON object of the form {"url":"..."}, as the fetch test checks. */
    if (contains(request, "/nowhere\"")) {
        if (desk->setReasonForNowhere)
            zov_fetch_reply_set(reply, "no such city", ZOV_NUL_TERMINATED);
        return desk->answerForNowhere;
    }
    /* The reply is copied: the handler's buffer is its own, and is overwritten at once. */
    char buffer[64];
    /* Berlin gets "overcast" and every other city gets "sunny". */
    snprintf(buffer, sizeof buffer, "{\"sky\": \"%s\"}",
             contains(request, "/Berlin\"") ? "overcast" : "sunny");
    zov_fetch_reply_set(reply, buffer, strlen(buffer));
    /* Overwriting the buffer after zov_fetch_reply_set means the plugin would read x's if the
       library kept this pointer instead of the bytes. */
    memset(buffer, 'x', sizeof buffer);
    return ZOV_FETCH_REPLY;
}

static void answersFetchesThroughTheHandler(void) {
    struct Desk desk = {0};
    zov_options* options = zov_options_new();
    CHECK_STATUS(ZOV_OK, zov_options_set_fetch_handler(options, answerFetch, &desk));
    zov_outcome* outcome =
        callPool(options, fetchPlugin, "weather", "{\"cities\": [\"Berlin\", \"Rome\"]}");
    /* Berlin's answer comes first and Rome's second, joined by |. The result is a JSON string, so
       it arrives in quotes. */
    CHECK(equals(zov_outcome_result(outcome, NULL), "\"overcast|sunny\""));
    CHECK(desk.fetches == 2);
    /* There is one fetch per city, in the input's order, so Rome is asked last. */
    CHECK(equals(desk.lastRequest, "{\"url\":\"https://weather.example.com/Rome\"}"));
    zov_outcome_free(outcome);
    zov_options_free(options);
}

/* What the plugin sees, or how the call ends, when the handler does not reply. */
static void answersAFetchWithoutAReply(void) {
    /* Each case answers the fetch for nowhere, which sits between Rome and Berlin. For the failure
       cases the whole call ends as ZOV_FAILURE even though the plugin catches errors from fetch.
       The handler's reason follows a colon in the message, and an unknown answer's number appears
       in its message. */
    static const struct {
        const char* name;
        zov_fetch_answer answer;
        bool setReason;
        zov_kind kind;
        const char* text; /* the result, or the start of the failure's message */
    } cases[] = {
        /* The session is closed: the plugin's fetches throw, this one and the later ones. */
        {"close", ZOV_FETCH_CLOSE, false, ZOV_RESULT, NULL},
        {"fail with a reason", ZOV_FETCH_FAIL, true, ZOV_FAILURE,
         "The host's fetch handler failed: no such city"},
        {"fail", ZOV_FETCH_FAIL, false, ZOV_FAILURE, "The host's fetch handler failed"},
        {"reply without one", ZOV_FETCH_REPLY, false, ZOV_FAILURE,
         "The host's fetch handler answered without setting a reply"},
        {"an unknown answer", (zov_fetch_answer)7, false, ZOV_FAILURE,
         "The host's fetch handler gave an unknown answer, 7"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* A fresh desk per case means fetches counts from zero for each answer. */
        struct Desk desk = {.answerForNowhere = cases[i].answer,
                            .setReasonForNowhere = cases[i].setReason};
        zov_options* options = zov_options_new();
        zov_options_set_fetch_handler(options, answerFetch, &desk);
        zov_outcome* outcome = callPool(options, fetchPlugin, "weather",
                                        "{\"cities\": [\"Rome\", \"nowhere\", \"Berlin\"]}");
        const zov_kind kind = zov_outcome_kind(outcome);
        /* A result is compared by its text, and a failure by its message. */
        const char* text = kind == ZOV_RESULT ? zov_outcome_result(outcome, NULL)
                                              : zov_outcome_message(outcome, NULL);
        /* The case's name and what came back are printed before the checks, so a failing entry of
           the table can be told apart. */
        if (kind != cases[i].kind || (cases[i].text && !equals(text, cases[i].text)))
            fprintf(stderr, "  case \"%s\": kind %d, %s\n", cases[i].name, (int)kind, text);
        CHECK(kind == cases[i].kind);
        if (cases[i].text)
            CHECK(equals(text, cases[i].text));
        else /* the answer to Rome, then two fetches that the closed session refused */
            CHECK(contains(text, "\"sunny|") && desk.fetches == 2);
        zov_outcome_free(outcome);
        zov_options_free(options);
    }
}

/* ---- The plugin's errors ------------------------------------------------------------------- */

static void returnsThePluginsErrorAndState(void) {
    zov_outcome* outcome =
        callPool(NULL,
                 "return { check(input) {\n"
                 "    const error = new Error(`No forecast for ${input.city}`);\n"
                 "    error.state = {status: '503', city: input.city};\n"
                 "    throw error;\n"
                 "} };",
                 "check", "{\"city\": \"Zürich\"}");
    CHECK(zov_outcome_kind(outcome) == ZOV_PLUGIN_ERROR);
    /* The message is the thrown error's string form, with the "Error: " prefix. */
    CHECK(equals(zov_outcome_message(outcome, NULL), "Error: No forecast for Zürich"));
    CHECK(equals(zov_outcome_result(outcome, NULL), ""));
    /* The state holds the error's two state properties. Each value is a text: '503' was already a
       string. */
    CHECK(zov_outcome_state_count(outcome) == 2);
    /* In the keys' order. */
    CHECK(equals(zov_outcome_state_key(outcome, 0, NULL), "city"));
    size_t size = 0;
    CHECK(equals(zov_outcome_state_value(outcome, 0, &size), "Zürich") && size == strlen("Zürich"));
    CHECK(equals(zov_outcome_state_key(outcome, 1, NULL), "status"));
    CHECK(equals(zov_outcome_state_value(outcome, 1, NULL), "503"));
    /* An index past the last key gives NULL for both the key and the value. */
    CHECK(zov_outcome_state_key(outcome, 2, NULL) == NULL);
    CHECK(zov_outcome_state_value(outcome, 2, NULL) == NULL);
    int status = -2;
    CHECK_STATUS(ZOV_OK, zov_outcome_wait_status(outcome, &status));
    /* A plugin error ends the runner with exit status 1, not 0. */
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    zov_outcome_free(outcome);
}

/* ---- Limits -------------------------------------------------------------------------------- */

static void stopsARunnerAtTheTimeLimit(void) {
    zov_options* options = zov_options_new();
    CHECK_STATUS(ZOV_OK, zov_options_set_time_limit_ms(options, 300));
    /* The plugin loops forever, so only the 300 ms limit can end the call. */
    zov_outcome* outcome = callPool(options, "return { spin() { for (;;) {} } };", "spin", NULL);
    CHECK(zov_outcome_kind(outcome) == ZOV_FAILURE);
    CHECK(zov_outcome_timed_out(outcome));
    CHECK(!zov_outcome_memory_limit_exceeded(outcome));
    CHECK(equals(zov_outcome_message(outcome, NULL),
                 "The plugin runner took longer than 300 ms and was stopped"));
    int status = 0;
    CHECK_STATUS(ZOV_OK, zov_outcome_wait_status(outcome, &status));
    /* A runner stopped for its time is killed by SIGKILL rather than exiting. */
    CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    zov_outcome_free(outcome);
    zov_options_free(options);
}

/* Each round pushes another array of 65536 elements filled with i and never returns, so memory
   only grows until a limit stops the runner. */
static const char memoryBomb[] = "return { grow() {\n"
                                 "    const chunks = [];\n"
                                 "    for (let i = 0;; ++i)\n"
                                 "        chunks.push(new Array(1 << 16).fill(i));\n"
                                 "} };";

static void stopsARunnerAtTheMemoryLimit(void) {
    zov_options* options = zov_options_new();
    /* 256u << 20 is 268435456 bytes, the 256 MiB that the expected message names. */
    CHECK_STATUS(ZOV_OK, zov_options_set_memory_limit(options, 256u << 20));
    /* 120000 ms is two minutes, long enough that the memory limit is reached first. The check that
       the call did not time out relies on this. */
    CHECK_STATUS(ZOV_OK, zov_options_set_time_limit_ms(options, 120000));
    zov_outcome* outcome = NULL;
    CHECK_STATUS(ZOV_OK, zov_call(options, memoryBomb, ZOV_NUL_TERMINATED, "grow",
                                  ZOV_NUL_TERMINATED, NULL, 0, &outcome));
    CHECK(zov_outcome_kind(outcome) == ZOV_FAILURE);
    CHECK(zov_outcome_memory_limit_exceeded(outcome));
    CHECK(!zov_outcome_timed_out(outcome));
    CHECK(contains(zov_outcome_message(outcome, NULL), "memory limit of 256 MiB exceeded"));
    const zov_usage usage = usageOf(outcome, "a call that fills memory");
    /* 200u << 20 is 200 MiB. The measured peak must come near the 256 MiB limit. */
    CHECK(usage.peak_memory_bytes > (200u << 20));
    zov_outcome_free(outcome);
    zov_options_free(options);
}

/* ---- What cannot be called ----------------------------------------------------------------- */

static void refusesWhatIsNotACall(void) {
    /* The NUL byte sits inside a JSON string. Passing sizeof nul - 1 keeps it and the bytes after
       it in the input. */
    static const char nul[] = "{\"a\": \"\0\"}";
    static const struct {
        const char* name;
        const char* script;
        const char* input;
        size_t inputSize;
        bool nullOutcome;
        zov_status status;
        const char* message;
    } cases[] = {
        {"input that is not JSON", echoPlugin, "{city}", ZOV_NUL_TERMINATED, false, ZOV_ERROR_INPUT,
         "The input is not JSON text"},
        {"empty input", echoPlugin, "", 0, false, ZOV_ERROR_INPUT, "The input is not JSON text"},
        {"input with a NUL byte", echoPlugin, nul, sizeof nul - 1, false, ZOV_ERROR_INPUT,
         "The input is not JSON text"},
        {"two values", echoPlugin, "{} {}", ZOV_NUL_TERMINATED, false, ZOV_ERROR_INPUT,
         "The input is not JSON text"},
        {"input cut short", echoPlugin, "{\"a\": 1}", 5, false, ZOV_ERROR_INPUT,
         "The input is not JSON text"},
        {"no script", NULL, "{}", ZOV_NUL_TERMINATED, false, ZOV_ERROR_ARGUMENT,
         "The script is NULL"},
        {"no outcome pointer", echoPlugin, "{}", ZOV_NUL_TERMINATED, true, ZOV_ERROR_ARGUMENT,
         "The outcome's pointer is NULL"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The outcome points at itself, which is a non-NULL value the library could not have
           produced. The check below then proves that a refused call writes NULL to it. */
        zov_outcome* outcome = (zov_outcome*)&outcome; /* to see that it is set to NULL */
        const zov_status status = zov_pool_call(
            pool, NULL, cases[i].script, ZOV_NUL_TERMINATED, "echo", ZOV_NUL_TERMINATED,
            cases[i].input, cases[i].inputSize, cases[i].nullOutcome ? NULL : &outcome);
        if (status != cases[i].status || !equals(zov_last_error(), cases[i].message))
            fprintf(stderr, "  case \"%s\": status %d, %s\n", cases[i].name, (int)status,
                    zov_last_error());
        CHECK(status == cases[i].status);
        CHECK(equals(zov_last_error(), cases[i].message));
        /* With no outcome pointer there is nothing to check. */
        CHECK(cases[i].nullOutcome || outcome == NULL);
    }

    /* The pool still serves calls. */
    zov_outcome* outcome = callPool(NULL, echoPlugin, "echo", "[1]");
    CHECK(equals(zov_outcome_result(outcome, NULL), "{\"got\":[1]}"));
    zov_outcome_free(outcome);
}

static void refusesOptionsThatAreNotOnes(void) {
    zov_options* options = zov_options_new();
    CHECK_STATUS(ZOV_OK, zov_options_set_start(options, ZOV_START_COLD));
    /* Start modes other than the two named in the message are refused, and the error names the
       value given. */
    CHECK_STATUS(ZOV_ERROR_ARGUMENT, zov_options_set_start(options, (zov_start)2));
    CHECK(equals(zov_last_error(),
                 "The start mode 2 is neither ZOV_START_TEMPLATE nor ZOV_START_COLD"));
    /* UINT64_MAX milliseconds is refused because it is above the longest time limit allowed. */
    CHECK_STATUS(ZOV_ERROR_ARGUMENT, zov_options_set_time_limit_ms(options, UINT64_MAX));
    CHECK(contains(zov_last_error(), "is above the longest"));
    CHECK_STATUS(ZOV_ERROR_ARGUMENT, zov_options_set_jit(NULL, 1));
    CHECK(equals(zov_last_error(), "The options are NULL"));
    zov_outcome* outcome = NULL;
    /* A NULL pool is refused as an argument error before anything else is read. */
    CHECK_STATUS(ZOV_ERROR_ARGUMENT, zov_pool_call(NULL, NULL, echoPlugin, ZOV_NUL_TERMINATED,
                                                   "echo", 4, NULL, 0, &outcome));
    /* These are NULL as the pool's out pointer, then NULL as the outcome to measure. */
    CHECK_STATUS(ZOV_ERROR_ARGUMENT, zov_pool_new(options, NULL));
    CHECK_STATUS(ZOV_ERROR_ARGUMENT, zov_outcome_usage(NULL, NULL));
    zov_options_free(options);
    /* Freeing nothing is nothing. */
    zov_options_free(NULL);
    /* Each free function takes NULL the way free does. Here a crash ends the whole program instead
       of failing a check. */
    zov_outcome_free(NULL);
    zov_pool_free(NULL);
}

static void namesTheRunnerThatCouldNotStart(void) {
    zov_options* options = zov_options_new();
    CHECK_STATUS(ZOV_OK, zov_options_set_runner_path(options, "/nonexistent/ZovPluginHost"));
    zov_outcome* outcome = NULL;
    /* A runner that cannot be started gives ZOV_ERROR_RUNNER and no outcome. */
    CHECK_STATUS(ZOV_ERROR_RUNNER, zov_call(options, echoPlugin, ZOV_NUL_TERMINATED, "echo",
                                            ZOV_NUL_TERMINATED, NULL, 0, &outcome));
    CHECK(outcome == NULL);
    /* The message names the runner's path and ends with the system's text for the error. */
    CHECK(equals(zov_last_error(),
                 "Starting the plugin runner /nonexistent/ZovPluginHost failed: No such file or "
                 "directory"));
    zov_options_free(options);
}

/* Each thread has its last error of its own. */
static void* failOnAnotherThread(void* unused) {
    (void)unused;
    zov_outcome* outcome = NULL;
    /* The input "[" with size 1 is not complete JSON, so the call fails on this thread and sets
       this thread's last error. */
    zov_pool_call(pool, NULL, echoPlugin, ZOV_NUL_TERMINATED, "echo", 4, "[", 1, &outcome);
    /* The answer is returned as a pointer: non-NULL when the thread saw its own error. */
    return (void*)(uintptr_t)equals(zov_last_error(), "The input is not JSON text");
}

static void keepsALastErrorPerThread(void) {
    /* The main thread's last error is set first, to one about NULL options. */
    CHECK_STATUS(ZOV_ERROR_ARGUMENT, zov_options_set_waiting(NULL, 1));
    pthread_t thread;
    void* sawItsOwn = NULL;
    CHECK(pthread_create(&thread, NULL, failOnAnotherThread, NULL) == 0);
    CHECK(pthread_join(thread, &sawItsOwn) == 0);
    CHECK(sawItsOwn != NULL);
    /* The other thread's later input error did not replace the main thread's error, which still
       mentions options. */
    CHECK(contains(zov_last_error(), "options"));
}

static void saysItsVersion(void) {
    /* The version is a number in which version / 10000 is the major part. For example, 20301 gives
       major 2. */
    CHECK(zov_version() == ZOV_VERSION);
    CHECK(zov_version() / 10000 == ZOV_VERSION_MAJOR);
}

/* The table lists every case in the order it runs. The names are the ones given on the command
   line. */
static const struct {
    const char* name;
    void (*run)(void);
} cases[] = {
    {"ReturnsTheResultAndItsRunnersEnd", returnsTheResultAndItsRunnersEnd},
    {"TakesTextsThatHoldNulBytes", takesTextsThatHoldNulBytes},
    {"MakesAColdCallWithTheRunnersSettings", makesAColdCallWithTheRunnersSettings},
    {"AnswersFetchesThroughTheHandler", answersFetchesThroughTheHandler},
    {"AnswersAFetchWithoutAReply", answersAFetchWithoutAReply},
    {"ReturnsThePluginsErrorAndState", returnsThePluginsErrorAndState},
    {"StopsARunnerAtTheTimeLimit", stopsARunnerAtTheTimeLimit},
    {"StopsARunnerAtTheMemoryLimit", stopsARunnerAtTheMemoryLimit},
    {"RefusesWhatIsNotACall", refusesWhatIsNotACall},
    {"RefusesOptionsThatAreNotOnes", refusesOptionsThatAreNotOnes},
    {"NamesTheRunnerThatCouldNotStart", namesTheRunnerThatCouldNotStart},
    {"KeepsALastErrorPerThread", keepsALastErrorPerThread},
    {"SaysItsVersion", saysItsVersion},
};

static bool chosen(const char* name, int argc, char* argv[]) {
    /* With no arguments every case runs. Otherwise only cases whose names match an argument
       exactly run, and unknown names are skipped without a word. */
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], name) == 0)
            return true;
    return false;
}

int main(int argc, char* argv[]) {
    /* A single pool with default options is made before any case and shared by all the cases that
       use callPool. */
    if (zov_pool_new(NULL, &pool) != ZOV_OK) {
        fprintf(stderr, "no pool: %s\n", zov_last_error());
        return 1;
    }

    int passed = 0, failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (!chosen(cases[i].name, argc, argv))
            continue;
        currentCase = cases[i].name;
        caseFailures = 0;
        cases[i].run();
        printf("%s: %s\n", caseFailures == 0 ? "ok" : "FAILED", cases[i].name);
        /* Flushing makes each verdict appear before the next case starts, even if that case hangs
           or crashes. */
        fflush(stdout);
        if (caseFailures == 0)
            ++passed;
        else
            ++failed;
    }
    zov_pool_free(pool);
    printf("%d passed, %d failed\n", passed, failed);
    /* The program exits with 1 when any case failed and also when none ran, for example when every
       name given matched no case. */
    return failed == 0 && passed > 0 ? 0 : 1;
}
