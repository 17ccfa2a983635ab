/* The host library's C interface: plugin calls from C, and from any language that can call C
 * (the Python package zov uses it). It is the C++ interface (PluginCall.h, RunnerPool.h) seen
 * through opaque handles and return codes; no C++ exception or type crosses it.
 *
 * A call runs one method of one plugin in a runner: on a pool of runners started ahead of time
 * (zov_pool_call), or on a runner started for it (zov_call). Its outcome is a handle that the
 * caller frees. Every function that can fail returns a zov_status; the message of the last
 * failure on the calling thread is zov_last_error()'s.
 *
 * Texts. A text passed in is a pointer and a size in bytes, and may hold NUL bytes; the size
 * ZOV_NUL_TERMINATED instead says that the text ends at its first NUL byte. Paths are
 * NUL-terminated. A text handed out is the library's: NUL-terminated, its size in bytes written
 * to the size_t that the caller points to (which may be NULL), and valid until its handle is
 * freed.
 *
 * Threads. A pool takes calls from any number of threads at once. An options object or an
 * outcome is used by one thread at a time. A call's fetch handler runs on the thread that made
 * the call.
 *
 * Versions. The C interface is kept within a major version of the library, the number in its
 * SONAME (libZovPluginClient.so.1): a host built against this header runs with any library of
 * the same major version and at least the minor version below. See zov(3). */
#ifndef ZOV_ZOV_H
#define ZOV_ZOV_H

#include <zov/PluginClientExport.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library that this header comes with. */
#define ZOV_VERSION_MAJOR 1
#define ZOV_VERSION_MINOR 1
#define ZOV_VERSION_PATCH 0
#define ZOV_VERSION (ZOV_VERSION_MAJOR * 10000 + ZOV_VERSION_MINOR * 100 + ZOV_VERSION_PATCH)

/* The version of the library running, as ZOV_VERSION writes it: a host can check that it is at
 * least the one it was built against. */
ZOV_PLUGIN_CLIENT_EXPORT int zov_version(void);

/* A text's size that says: up to its first NUL byte. */
#define ZOV_NUL_TERMINATED ((size_t)-1)

/* What a function that can fail returns. */
typedef enum zov_status {
    ZOV_OK = 0,
    /* An argument that is not one: a null handle or pointer, a value out of range. */
    ZOV_ERROR_ARGUMENT = 1,
    /* The call's input is not JSON text. */
    ZOV_ERROR_INPUT = 2,
    /* No runner could be started: the runner program is missing or cannot be run, or the system
     * refused a process, a pipe or a cgroup. The message says which. */
    ZOV_ERROR_RUNNER = 3,
    /* The host ran out of memory. */
    ZOV_ERROR_MEMORY = 4,
    /* Anything else, such as a call made where none may be made. */
    ZOV_ERROR_OTHER = 5,
} zov_status;

/* The message of the last function that failed on this thread, as UTF-8; "" when none has.
 * Valid until the next function of this interface that fails on this thread. */
ZOV_PLUGIN_CLIENT_EXPORT const char* zov_last_error(void);

/* ---- Options ------------------------------------------------------------------------------- */

/* How runners start (memory limit, JIT, runner program), how a pool keeps them (waiting count,
 * start mode), and what one call may cost and how it is answered (time limit, bounds, fetch
 * handler). A pool reads the first two groups once, when it is made; a pool's call reads only
 * the last; a cold call (zov_call) reads all of them. */
typedef struct zov_options zov_options;

/* How a pool starts its runners. */
typedef enum zov_start {
    /* Forked from a template runner that has started its engine once; until the template
     * stands (and when it cannot), runners start cold. The default. */
    ZOV_START_TEMPLATE = 0,
    /* Each runner a new process that starts its engine itself. */
    ZOV_START_COLD = 1,
} zov_start;

/* A fetch handler's answer. */
typedef enum zov_fetch_answer {
    /* The reply that the handler set with zov_fetch_reply_set goes to the plugin. */
    ZOV_FETCH_REPLY = 0,
    /* No reply: the runner's standard input is closed, and the plugin sees a closed session (its
     * fetch throws, and so does every later one). */
    ZOV_FETCH_CLOSE = 1,
    /* The host cannot go on: the runner's input is closed as for ZOV_FETCH_CLOSE, and the call
     * fails, whatever the plugin does then, with "The host's fetch handler failed" and the text
     * that the handler set with zov_fetch_reply_set, if any. */
    ZOV_FETCH_FAIL = 2,
} zov_fetch_answer;

/* Where a fetch handler puts its reply; valid only while the handler runs. */
typedef struct zov_fetch_reply zov_fetch_reply;

/* Answers one fetch of the plugin. `request` is the plugin's request, JSON text such as
 * {"url":"https://example.com/","method":"GET"} (NUL-terminated, `request_size` bytes, valid
 * only while the handler runs). To reply, the handler sets the reply, one JSON object, with
 * zov_fetch_reply_set and returns ZOV_FETCH_REPLY; a truthy `error` member in it makes the
 * plugin's fetch throw. The reply's memory stays the handler's: the library copies it. Returning
 * ZOV_FETCH_REPLY without having set a reply fails the call. The handler runs on the thread that
 * made the call, while the call waits; `user_data` is the pointer given with it. */
typedef zov_fetch_answer (*zov_fetch_handler)(void* user_data, const char* request,
                                              size_t request_size, zov_fetch_reply* reply);

/* Sets the reply (or, for ZOV_FETCH_FAIL, the reason) to a copy of `text`. Setting it again
 * replaces it. */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_fetch_reply_set(zov_fetch_reply* reply, const char* text,
                                                        size_t size);

/* New options with the defaults: no time limit, a memory limit of 1 GiB held by a cgroup of the
 * runner's own where one can be made, the JIT off, the runner found as zov(3) says, one runner
 * waiting, started from a template, lines of up to 512 MiB and 1 MiB of standard error, no fetch
 * handler (the first fetch closes the runner's input). NULL when memory runs out. */
ZOV_PLUGIN_CLIENT_EXPORT zov_options* zov_options_new(void);
/* Frees the options; NULL is ignored. What was made with them keeps its own copy. */
ZOV_PLUGIN_CLIENT_EXPORT void zov_options_free(zov_options* options);

/* The runner: the program's path (NULL or "": the default), its memory limit in bytes (0: none),
 * the cgroup under which each runner gets a memory cgroup of its own (NULL or "": the host's own),
 * whether a cgroup may be made at all (0: the host watches the runner's memory instead), and
 * whether the engine compiles hot code to machine code (0, the default: it only interprets). */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_runner_path(zov_options* options,
                                                                const char* path);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_memory_limit(zov_options* options,
                                                                 uint64_t bytes);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_cgroup_parent(zov_options* options,
                                                                  const char* path);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_use_cgroup(zov_options* options,
                                                               int use_cgroup);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_jit(zov_options* options, int jit);

/* A pool: how many started runners wait for a call, and how they start. */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_waiting(zov_options* options, size_t waiting);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_start(zov_options* options, zov_start start);

/* A call: the time after which a runner still busy is killed, in milliseconds (0: none); the
 * longest line the runner may write and the most it may write on standard error, in bytes (more
 * kills it and fails the call); the fetch handler and the pointer it is given (NULL handler: none).
 */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_time_limit_ms(zov_options* options,
                                                                  uint64_t milliseconds);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_max_line_bytes(zov_options* options,
                                                                   size_t bytes);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_max_error_output_bytes(zov_options* options,
                                                                           size_t bytes);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_options_set_fetch_handler(zov_options* options,
                                                                  zov_fetch_handler handler,
                                                                  void* user_data);

/* ---- Calls --------------------------------------------------------------------------------- */

typedef struct zov_pool zov_pool;
typedef struct zov_outcome zov_outcome;

/* Makes a pool with the options' runner and pool settings (NULL: the defaults) into *pool, and
 * starts its first runners in the background. */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_pool_new(const zov_options* options, zov_pool** pool);
/* Kills and reaps the runners still waiting, and frees the pool; NULL is ignored. No call may be
 * running on it. */
ZOV_PLUGIN_CLIENT_EXPORT void zov_pool_free(zov_pool* pool);

/* Calls `method` of the plugin whose source is `script` with `input`, JSON text (NULL: no input,
 * which the plugin sees as {}), on a waiting runner of the pool, or one started now when none
 * waits; with the options' call settings (NULL: the defaults). Returns ZOV_OK with the outcome in
 * *outcome, whatever the plugin did: a result, the plugin's error, or a failure such as a runner
 * stopped at its time or memory limit. Returns an error, with *outcome NULL, when the call could
 * not be made: input that is not JSON text (ZOV_ERROR_INPUT), no runner (ZOV_ERROR_RUNNER). */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_pool_call(zov_pool* pool, const zov_options* options,
                                                  const char* script, size_t script_size,
                                                  const char* method, size_t method_size,
                                                  const char* input, size_t input_size,
                                                  zov_outcome** outcome);

/* The same call on a runner started for it with the options' runner settings. */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_call(const zov_options* options, const char* script,
                                             size_t script_size, const char* method,
                                             size_t method_size, const char* input,
                                             size_t input_size, zov_outcome** outcome);

/* ---- Outcomes ------------------------------------------------------------------------------ */

/* What a call came to. */
typedef enum zov_kind {
    /* The method returned: zov_outcome_result holds its result as JSON text. */
    ZOV_RESULT = 0,
    /* The plugin threw: zov_outcome_message holds its message, the state entries its state. */
    ZOV_PLUGIN_ERROR = 1,
    /* Anything else (a runner killed at a limit, one that broke the protocol, a fetch handler
     * that failed): zov_outcome_message says what went wrong. */
    ZOV_FAILURE = 2,
} zov_kind;

/* Where a runner's peak memory figure comes from. */
typedef enum zov_peak_source {
    ZOV_PEAK_UNKNOWN = 0,
    /* The peak of its memory cgroup: memory of its own, swap and kernel memory too. */
    ZOV_PEAK_CGROUP = 1,
    /* The highest of the host's samples of its resident memory of its own (every 10 ms). */
    ZOV_PEAK_WATCHED = 2,
    /* The kernel's count at its exit: its largest resident set, shared pages included. */
    ZOV_PEAK_EXIT_RESOURCE_USAGE = 3,
} zov_peak_source;

/* What a runner cost, from its start to its end. */
typedef struct zov_usage {
    uint64_t user_cpu_us;   /* CPU time in user space, in microseconds */
    uint64_t system_cpu_us; /* CPU time in the kernel, in microseconds */
    uint64_t peak_memory_bytes;
    zov_peak_source peak_source;
} zov_usage;

/* Frees the outcome; NULL is ignored. */
ZOV_PLUGIN_CLIENT_EXPORT void zov_outcome_free(zov_outcome* outcome);

ZOV_PLUGIN_CLIENT_EXPORT zov_kind zov_outcome_kind(const zov_outcome* outcome);
/* The result's JSON text; "" unless the kind is ZOV_RESULT. */
ZOV_PLUGIN_CLIENT_EXPORT const char* zov_outcome_result(const zov_outcome* outcome, size_t* size);
/* The plugin error's message, or what went wrong with a failure; "" for a result. */
ZOV_PLUGIN_CLIENT_EXPORT const char* zov_outcome_message(const zov_outcome* outcome, size_t* size);

/* The plugin error's state: its number of entries, and the key and the value of entry `index`,
 * in the keys' byte order (NULL past the last entry). */
ZOV_PLUGIN_CLIENT_EXPORT size_t zov_outcome_state_count(const zov_outcome* outcome);
ZOV_PLUGIN_CLIENT_EXPORT const char* zov_outcome_state_key(const zov_outcome* outcome, size_t index,
                                                           size_t* size);
ZOV_PLUGIN_CLIENT_EXPORT const char* zov_outcome_state_value(const zov_outcome* outcome,
                                                             size_t index, size_t* size);

/* Whether the time limit killed the runner, whether it was killed for using more memory than its
 * limit, and whether it wrote more than the bounds allow: 1 or 0. */
ZOV_PLUGIN_CLIENT_EXPORT int zov_outcome_timed_out(const zov_outcome* outcome);
ZOV_PLUGIN_CLIENT_EXPORT int zov_outcome_memory_limit_exceeded(const zov_outcome* outcome);
ZOV_PLUGIN_CLIENT_EXPORT int zov_outcome_output_limit_exceeded(const zov_outcome* outcome);
/* What the runner wrote on standard error during the call. */
ZOV_PLUGIN_CLIENT_EXPORT const char* zov_outcome_error_output(const zov_outcome* outcome,
                                                              size_t* size);

/* The runner's end. A call returns at the runner's final line, and the runner is reaped in the
 * background: these wait for its end (a few milliseconds after a result; a call that failed has
 * waited already). Its wait status (-1 when it could not be learnt); what it cost. */
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_outcome_wait_status(const zov_outcome* outcome,
                                                            int* wait_status);
ZOV_PLUGIN_CLIENT_EXPORT zov_status zov_outcome_usage(const zov_outcome* outcome, zov_usage* usage);

#ifdef __cplusplus
}
#endif

#endif
