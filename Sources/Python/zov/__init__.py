"""Plugin calls from Python: one method of one untrusted JavaScript plugin, run in a sandboxed
runner process that the host library starts, with its fetches answered by a Python function.

    import zov

    def fetch(request):                 # the plugin's request: {"url": ..., "method": ..., ...}
        return {"status": 200, "body": {"sky": "sunny"}}

    with zov.Pool(time_limit=10) as pool:
        try:
            print(pool.call(source, "summary", {"city": "Berlin"}, fetch=fetch))
        except zov.PluginError as error:
            print(error.message, error.state)
        except zov.CallFailed as error:
            print(error.message, error.timed_out, error.memory_limit_exceeded)

Pool.call returns the method's result, parsed from its JSON text, or raises PluginError (the
plugin threw: its message and state) or CallFailed (anything else: a runner stopped at its time
or memory limit, one that broke the protocol, a fetch handler that raised). Pool.run makes the
same call and returns its Outcome instead, whatever came of it: the result or the error, the
flags, and what the runner cost (Outcome.usage: its CPU time and peak memory). The exceptions
carry the Outcome too. The functions call and run make one call on a runner started for it
(a cold call), with the runner's settings given with the call.

Fetches. The function given as `fetch` gets the plugin's request, parsed, and returns the reply
the plugin gets: a dict (or anything else json.dumps writes), or a str that is JSON text already;
a truthy "error" member makes the plugin's fetch throw. None closes the session: that fetch of
the plugin throws, and so does every later one. A fetch function that raises fails the call:
the runner's input is closed, so the plugin cannot go on fetching, and once the call has returned
Pool.call raises CallFailed ("The host's fetch handler failed: ...") from the function's
exception, which Outcome.fetch_error holds (KeyboardInterrupt and SystemExit are raised as they
are). A host bug is thus never taken for the plugin's. Without a fetch function, the first fetch
closes the session.

Threads. A Pool takes calls from any number of threads at once: a call does not hold the GIL
while it waits for its runner, and its fetch function runs on the thread that made the call. A
host that calls from N threads at once gives its pool `waiting=N`.

The library. The package is pure Python: it loads the host library's C interface with cffi in
ABI mode (see _load_library), the installed library by its SONAME, libZovPluginClient.so.1, which
the dynamic linker finds; or the file that the environment variable ZOV_PLUGIN_CLIENT_LIBRARY
names, such as a build tree's lib/libZovPluginClient.so.1. The library finds its runner as it
always does (ZOV_PLUGIN_HOST, else the one installed beside it).
"""

import collections
import json
import math
import os
import threading

import cffi

__all__ = [
    "DEFAULT_MEMORY_LIMIT",
    "CallFailed",
    "Error",
    "InputError",
    "Outcome",
    "PluginError",
    "Pool",
    "RunnerError",
    "Usage",
    "call",
    "run",
]

# The C interface that this package uses: the declarations of zov/zov.h, less its macros.
_DECLARATIONS = """
int zov_version(void);

typedef enum zov_status {
    ZOV_OK = 0, ZOV_ERROR_ARGUMENT = 1, ZOV_ERROR_INPUT = 2, ZOV_ERROR_RUNNER = 3,
    ZOV_ERROR_MEMORY = 4, ZOV_ERROR_OTHER = 5,
} zov_status;
const char* zov_last_error(void);

typedef struct zov_options zov_options;
typedef enum zov_start { ZOV_START_TEMPLATE = 0, ZOV_START_COLD = 1 } zov_start;
typedef enum zov_fetch_answer {
    ZOV_FETCH_REPLY = 0, ZOV_FETCH_CLOSE = 1, ZOV_FETCH_FAIL = 2,
} zov_fetch_answer;
typedef struct zov_fetch_reply zov_fetch_reply;
typedef zov_fetch_answer (*zov_fetch_handler)(void* user_data, const char* request,
                                              size_t request_size, zov_fetch_reply* reply);
zov_status zov_fetch_reply_set(zov_fetch_reply* reply, const char* text, size_t size);

zov_options* zov_options_new(void);
void zov_options_free(zov_options* options);
zov_status zov_options_set_runner_path(zov_options* options, const char* path);
zov_status zov_options_set_memory_limit(zov_options* options, uint64_t bytes);
zov_status zov_options_set_cgroup_parent(zov_options* options, const char* path);
zov_status zov_options_set_use_cgroup(zov_options* options, int use_cgroup);
zov_status zov_options_set_jit(zov_options* options, int jit);
zov_status zov_options_set_waiting(zov_options* options, size_t waiting);
zov_status zov_options_set_start(zov_options* options, zov_start start);
zov_status zov_options_set_time_limit_ms(zov_options* options, uint64_t milliseconds);
zov_status zov_options_set_max_line_bytes(zov_options* options, size_t bytes);
zov_status zov_options_set_max_error_output_bytes(zov_options* options, size_t bytes);
zov_status zov_options_set_fetch_handler(zov_options* options, zov_fetch_handler handler,
                                         void* user_data);

typedef struct zov_pool zov_pool;
typedef struct zov_outcome zov_outcome;
zov_status zov_pool_new(const zov_options* options, zov_pool** pool);
void zov_pool_free(zov_pool* pool);
zov_status zov_pool_call(zov_pool* pool, const zov_options* options, const char* script,
                         size_t script_size, const char* method, size_t method_size,
                         const char* input, size_t input_size, zov_outcome** outcome);
zov_status zov_call(const zov_options* options, const char* script, size_t script_size,
                    const char* method, size_t method_size, const char* input,
                    size_t input_size, zov_outcome** outcome);

typedef enum zov_kind { ZOV_RESULT = 0, ZOV_PLUGIN_ERROR = 1, ZOV_FAILURE = 2 } zov_kind;
typedef enum zov_peak_source {
    ZOV_PEAK_UNKNOWN = 0, ZOV_PEAK_CGROUP = 1, ZOV_PEAK_WATCHED = 2,
    ZOV_PEAK_EXIT_RESOURCE_USAGE = 3,
} zov_peak_source;
typedef struct zov_usage {
    uint64_t user_cpu_us;
    uint64_t system_cpu_us;
    uint64_t peak_memory_bytes;
    zov_peak_source peak_source;
} zov_usage;
void zov_outcome_free(zov_outcome* outcome);
zov_kind zov_outcome_kind(const zov_outcome* outcome);
const char* zov_outcome_result(const zov_outcome* outcome, size_t* size);
const char* zov_outcome_message(const zov_outcome* outcome, size_t* size);
size_t zov_outcome_state_count(const zov_outcome* outcome);
const char* zov_outcome_state_key(const zov_outcome* outcome, size_t index, size_t* size);
const char* zov_outcome_state_value(const zov_outcome* outcome, size_t index, size_t* size);
int zov_outcome_timed_out(const zov_outcome* outcome);
int zov_outcome_memory_limit_exceeded(const zov_outcome* outcome);
int zov_outcome_output_limit_exceeded(const zov_outcome* outcome);
const char* zov_outcome_error_output(const zov_outcome* outcome, size_t* size);
zov_status zov_outcome_wait_status(const zov_outcome* outcome, int* wait_status);
zov_status zov_outcome_usage(const zov_outcome* outcome, zov_usage* usage);
"""

# The library's SONAME: its major version, which the C interface follows.
_SONAME = "libZovPluginClient.so.1"
_MAJOR_VERSION = 1


def _load_library():
    # ABI mode, dlopen at import: no compiled extension to build for each Python version, and no
    # tie to the library's C++ ABI, only to its C interface, which is kept within the SONAME's
    # major version. Debian's python3-cffi has all that this needs.
    ffi = cffi.FFI()
    ffi.cdef(_DECLARATIONS)
    path = os.environ.get("ZOV_PLUGIN_CLIENT_LIBRARY") or _SONAME
    try:
        lib = ffi.dlopen(path)
    except OSError as error:
        raise ImportError(
            f"zov: cannot load the host library {path} ({error}); install libzovpluginclient1, "
            "or name the library's file in ZOV_PLUGIN_CLIENT_LIBRARY"
        ) from error
    if lib.zov_version() // 10000 != _MAJOR_VERSION:
        raise ImportError(
            f"zov: the host library {path} has version {lib.zov_version()}, "
            f"not {_MAJOR_VERSION}.x"
        )
    return ffi, lib


_ffi, _lib = _load_library()

#: The memory limit of a runner unless one is given: 1 GiB.
DEFAULT_MEMORY_LIMIT = 1 << 30


class Error(Exception):
    """Anything that went wrong with a call."""


class InputError(Error, ValueError):
    """The call's input is not JSON text; no runner was asked."""


class RunnerError(Error):
    """No runner could be started: the runner program is missing or cannot run, or the system
    refused a process, a pipe or a cgroup."""


class PluginError(Error):
    """The plugin threw: its `message`, its `state` (a dict of str), and the call's `outcome`."""

    def __init__(self, outcome):
        super().__init__(outcome.message)
        self.message = outcome.message
        self.state = outcome.state
        self.outcome = outcome


class CallFailed(Error):
    """The call came to neither a result nor the plugin's error: its `message` says why, and
    `timed_out`, `memory_limit_exceeded` and `output_limit_exceeded` whether a limit stopped the
    runner. The call's `outcome` has the rest."""

    def __init__(self, outcome):
        super().__init__(outcome.message)
        self.message = outcome.message
        self.timed_out = outcome.timed_out
        self.memory_limit_exceeded = outcome.memory_limit_exceeded
        self.output_limit_exceeded = outcome.output_limit_exceeded
        self.outcome = outcome


def _check(status):
    if status == _lib.ZOV_OK:
        return
    message = _ffi.string(_lib.zov_last_error()).decode("utf-8", "replace")
    if status == _lib.ZOV_ERROR_ARGUMENT:
        raise ValueError(message)
    if status == _lib.ZOV_ERROR_INPUT:
        raise InputError(message)
    if status == _lib.ZOV_ERROR_RUNNER:
        raise RunnerError(message)
    if status == _lib.ZOV_ERROR_MEMORY:
        raise MemoryError(message)
    raise Error(message)


def _text(pointer, size):
    return _ffi.unpack(pointer, size).decode("utf-8", "replace")


#: What a runner cost: its CPU time in user space and in the kernel, in seconds; its peak memory
#: in bytes, and where that figure comes from: "cgroup" (its memory cgroup's peak), "watched"
#: (the highest of the host's samples of its resident memory), "resident set" (the kernel's
#: count of its largest resident set at its exit), or "unknown".
Usage = collections.namedtuple("Usage", "user_cpu system_cpu peak_memory peak_source")

_PEAK_SOURCES = {
    _lib.ZOV_PEAK_CGROUP: "cgroup",
    _lib.ZOV_PEAK_WATCHED: "watched",
    _lib.ZOV_PEAK_EXIT_RESOURCE_USAGE: "resident set",
}


class Outcome:
    """What one call came to.

    `kind` is "result", "error" (the plugin threw) or "failure". A result has `result_json`, its
    JSON text, and `result`, parsed; an error its `message` and `state`; a failure its `message`
    and the flags `timed_out`, `memory_limit_exceeded` and `output_limit_exceeded`. `error_output`
    is what the runner wrote on standard error, `fetch_error` the exception that the fetch
    function raised, if it did. `wait_status` and `usage` are the runner's end, which they wait
    for (a call returns at the runner's final line, and the runner is reaped in the background).
    `value()` is the result, or raises PluginError or CallFailed.
    """

    def __init__(self, outcome, fetch_error=None):
        self._outcome = _ffi.gc(outcome, _lib.zov_outcome_free)
        size = _ffi.new("size_t*")
        kind = _lib.zov_outcome_kind(outcome)
        self.kind = {_lib.ZOV_RESULT: "result", _lib.ZOV_PLUGIN_ERROR: "error"}.get(
            kind, "failure"
        )
        pointer = _lib.zov_outcome_result(outcome, size)
        self.result_json = _text(pointer, size[0]) if self.kind == "result" else None
        self.message = _text(_lib.zov_outcome_message(outcome, size), size[0])
        state = {}
        for index in range(_lib.zov_outcome_state_count(outcome)):
            key = _text(_lib.zov_outcome_state_key(outcome, index, size), size[0])
            state[key] = _text(_lib.zov_outcome_state_value(outcome, index, size), size[0])
        self.state = state
        self.timed_out = bool(_lib.zov_outcome_timed_out(outcome))
        self.memory_limit_exceeded = bool(_lib.zov_outcome_memory_limit_exceeded(outcome))
        self.output_limit_exceeded = bool(_lib.zov_outcome_output_limit_exceeded(outcome))
        self.error_output = _text(_lib.zov_outcome_error_output(outcome, size), size[0])
        self.fetch_error = fetch_error
        self._usage = None
        self._wait_status = None

    def __repr__(self):
        what = self.result_json if self.kind == "result" else repr(self.message)
        return f"<zov.Outcome {self.kind}: {what}>"

    @property
    def result(self):
        """The method's result, parsed from its JSON text; None unless the kind is "result"."""
        return json.loads(self.result_json) if self.kind == "result" else None

    @property
    def wait_status(self):
        """The runner's wait status (-1 when it could not be learnt), once it has ended."""
        if self._wait_status is None:
            status = _ffi.new("int*")
            _check(_lib.zov_outcome_wait_status(self._outcome, status))
            self._wait_status = status[0]
        return self._wait_status

    @property
    def usage(self):
        """What the runner cost, a Usage, once it has ended."""
        if self._usage is None:
            usage = _ffi.new("zov_usage*")
            _check(_lib.zov_outcome_usage(self._outcome, usage))
            self._usage = Usage(
                user_cpu=usage.user_cpu_us / 1e6,
                system_cpu=usage.system_cpu_us / 1e6,
                peak_memory=usage.peak_memory_bytes,
                peak_source=_PEAK_SOURCES.get(usage.peak_source, "unknown"),
            )
        return self._usage

    def value(self):
        """The method's result, parsed; or raises PluginError or CallFailed."""
        if self.kind == "result":
            return self.result
        if self.kind == "error":
            raise PluginError(self)
        if isinstance(self.fetch_error, (KeyboardInterrupt, SystemExit)):
            raise self.fetch_error
        raise CallFailed(self) from self.fetch_error


class _Fetches:
    """One call's fetch function, behind the C handler; what it raised, if it did."""

    def __init__(self, fetch):
        self.fetch = fetch
        self.error = None

    def answer(self, request, reply):
        try:
            answer = self.fetch(json.loads(request))
            if answer is None:
                return _lib.ZOV_FETCH_CLOSE
            if isinstance(answer, str):
                text = answer.encode("utf-8")
            else:
                text = json.dumps(answer, ensure_ascii=False, allow_nan=False).encode("utf-8")
            _check(_lib.zov_fetch_reply_set(reply, text, len(text)))
            return _lib.ZOV_FETCH_REPLY
        except BaseException as error:  # each one fails the call, and is raised after it
            self.error = error
            reason = f"{type(error).__name__}: {error}".encode("utf-8", "replace")
            _lib.zov_fetch_reply_set(reply, reason, len(reason))
            return _lib.ZOV_FETCH_FAIL


def _answer_fetch(user_data, request, request_size, reply):
    return _ffi.from_handle(user_data).answer(_ffi.unpack(request, request_size), reply)


# One C function for every call, which finds the call's fetch function through its user data:
# cffi makes a callback once, not one per call.
_fetch_handler = _ffi.callback("zov_fetch_handler", _answer_fetch, error=_lib.ZOV_FETCH_FAIL)


def _bytes(text, what):
    if isinstance(text, str):
        return text.encode("utf-8")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")


def _input_text(value, input_json):
    if input_json is not None:
        if value is not None:
            raise ValueError("give the input as a value or as input_json, not both")
        return _bytes(input_json, "input_json")
    if value is None:
        return None
    return json.dumps(value, ensure_ascii=False, allow_nan=False).encode("utf-8")


def _time_limit_ms(seconds):
    if seconds is None:
        return 0
    if not (seconds > 0 and math.isfinite(seconds)):
        raise ValueError(f"the time limit must be a number of seconds above 0, not {seconds!r}")
    return math.ceil(seconds * 1000)


def _size(value, what):
    if value is None:
        return 0
    if not isinstance(value, int) or value < 0:
        raise ValueError(f"{what} must be a whole number of 0 or more, not {value!r}")
    return value


class _Options:
    """A zov_options, freed with this object."""

    def __init__(self):
        options = _lib.zov_options_new()
        if options == _ffi.NULL:
            raise MemoryError("Out of memory")
        self.pointer = _ffi.gc(options, _lib.zov_options_free)

    def runner(self, memory_limit, cgroup_parent, use_cgroup, jit, runner):
        _check(_lib.zov_options_set_memory_limit(self.pointer, _size(memory_limit, "memory_limit")))
        if cgroup_parent is not None:
            _check(_lib.zov_options_set_cgroup_parent(self.pointer, os.fsencode(cgroup_parent)))
        _check(_lib.zov_options_set_use_cgroup(self.pointer, bool(use_cgroup)))
        _check(_lib.zov_options_set_jit(self.pointer, bool(jit)))
        if runner is not None:
            _check(_lib.zov_options_set_runner_path(self.pointer, os.fsencode(runner)))
        return self

    def call(self, time_limit, max_line_bytes, max_error_output_bytes, fetches, handle):
        _check(_lib.zov_options_set_time_limit_ms(self.pointer, _time_limit_ms(time_limit)))
        if max_line_bytes is not None:
            _check(
                _lib.zov_options_set_max_line_bytes(
                    self.pointer, _size(max_line_bytes, "max_line_bytes")
                )
            )
        if max_error_output_bytes is not None:
            _check(
                _lib.zov_options_set_max_error_output_bytes(
                    self.pointer, _size(max_error_output_bytes, "max_error_output_bytes")
                )
            )
        if fetches is not None:
            _check(_lib.zov_options_set_fetch_handler(self.pointer, _fetch_handler, handle))
        return self


def _run(make_call, options, script, method, input, input_json, fetch):
    script = _bytes(script, "the script")
    method = _bytes(method, "the method")
    text = _input_text(input, input_json)
    fetches = _Fetches(fetch) if fetch is not None else None
    # The handle keeps `fetches` alive, and lets the C handler find it, until the call returns.
    handle = _ffi.new_handle(fetches) if fetches is not None else _ffi.NULL
    options = options(fetches, handle)
    outcome = _ffi.new("zov_outcome**")
    # cffi lets go of the GIL while the C function runs, and takes it back for each fetch.
    _check(
        make_call(
            options.pointer,
            script,
            len(script),
            method,
            len(method),
            text if text is not None else _ffi.NULL,
            len(text) if text is not None else 0,
            outcome,
        )
    )
    return Outcome(outcome[0], fetches.error if fetches is not None else None)


class Pool:
    """Runners started ahead of time, so that a call does not wait for the engine to start.

    `waiting` runners wait for calls, started from a template runner (`start="template"`) or
    each one cold (`start="cold"`). Every runner has a memory limit of `memory_limit` bytes (None
    or 0: none), held by a memory cgroup of its own under `cgroup_parent` (None: the host's own
    cgroup) where one can be made and `use_cgroup` allows, else by the host's watch; the engine's
    JIT is on with `jit=True`; `runner` names the runner program (None: the default). A call's
    `time_limit` (seconds, None: none), `max_line_bytes` and `max_error_output_bytes` are the
    pool's unless the call gives its own.

    A pool takes calls from several threads at once. close(), or the end of a `with` block,
    waits for the calls under way, then kills the runners still waiting.
    """

    def __init__(
        self,
        *,
        waiting=1,
        start="template",
        time_limit=None,
        memory_limit=DEFAULT_MEMORY_LIMIT,
        cgroup_parent=None,
        use_cgroup=True,
        jit=False,
        runner=None,
        max_line_bytes=None,
        max_error_output_bytes=None,
    ):
        starts = {"template": _lib.ZOV_START_TEMPLATE, "cold": _lib.ZOV_START_COLD}
        if start not in starts:
            raise ValueError(f'start must be "template" or "cold", not {start!r}')
        _time_limit_ms(time_limit)
        options = _Options().runner(memory_limit, cgroup_parent, use_cgroup, jit, runner)
        _check(_lib.zov_options_set_waiting(options.pointer, _size(waiting, "waiting")))
        _check(_lib.zov_options_set_start(options.pointer, starts[start]))
        pool = _ffi.new("zov_pool**")
        _check(_lib.zov_pool_new(options.pointer, pool))
        self._pool = _ffi.gc(pool[0], _lib.zov_pool_free)
        self._call_defaults = (time_limit, max_line_bytes, max_error_output_bytes)
        self._calls = threading.Condition()
        self._active = 0
        self._closed = False

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        """Waits for the calls under way, then kills and reaps the runners still waiting.
        Calls after it raise ValueError; closing again does nothing."""
        with self._calls:
            if self._closed:
                return
            self._closed = True
            while self._active:
                self._calls.wait()
        _ffi.release(self._pool)

    def run(
        self,
        script,
        method,
        input=None,
        *,
        input_json=None,
        fetch=None,
        time_limit=...,
        max_line_bytes=...,
        max_error_output_bytes=...,
    ):
        """Calls `method` of the plugin whose source is `script` (str or bytes) and returns its
        Outcome, whatever came of it. The input is `input`, any value that json.dumps writes, or
        `input_json`, JSON text as it stands (neither: the plugin sees {}); InputError when it
        is not JSON text. `fetch` answers the plugin's fetches (see the module's help). Raises
        RunnerError when no runner could be started."""
        limits = [
            default if given is ... else given
            for given, default in zip(
                (time_limit, max_line_bytes, max_error_output_bytes), self._call_defaults
            )
        ]
        with self._calls:
            if self._closed:
                raise ValueError("The pool is closed")
            self._active += 1
        try:
            return _run(
                lambda *arguments: _lib.zov_pool_call(self._pool, *arguments),
                lambda fetches, handle: _Options().call(*limits, fetches, handle),
                script,
                method,
                input,
                input_json,
                fetch,
            )
        finally:
            with self._calls:
                self._active -= 1
                self._calls.notify_all()

    def call(self, script, method, input=None, **options):
        """The method's result, parsed from its JSON text; raises PluginError when the plugin
        threw, CallFailed when the call failed otherwise. Takes what run() takes."""
        return self.run(script, method, input, **options).value()


def run(
    script,
    method,
    input=None,
    *,
    input_json=None,
    fetch=None,
    time_limit=None,
    memory_limit=DEFAULT_MEMORY_LIMIT,
    cgroup_parent=None,
    use_cgroup=True,
    jit=False,
    runner=None,
    max_line_bytes=None,
    max_error_output_bytes=None,
):
    """One call on a runner started for it, with the runner's settings as a Pool takes them;
    returns its Outcome, as Pool.run does."""

    def options(fetches, handle):
        return (
            _Options()
            .runner(memory_limit, cgroup_parent, use_cgroup, jit, runner)
            .call(time_limit, max_line_bytes, max_error_output_bytes, fetches, handle)
        )

    return _run(_lib.zov_call, options, script, method, input, input_json, fetch)


def call(script, method, input=None, **options):
    """One call on a runner started for it: its result, or PluginError or CallFailed, as
    Pool.call gives them. Takes what run() takes."""
    return run(script, method, input, **options).value()
