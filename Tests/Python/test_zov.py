"""The Python package zov, over the built host library (ZOV_PLUGIN_CLIENT_LIBRARY) and runner."""

import os
import threading

import pytest

import zov

ECHO = "return { echo(input) { return {got: input}; } };"

FAILING = """return { check(input) {
    const error = new Error(`No forecast for ${input.city}`);
    error.state = {status: "503", city: input.city};
    throw error;
} };"""

# Fetches each city's sky; a fetch that throws gives its message instead.
WEATHER = """return { weather(input) {
    return input.cities.map(city => {
        try { return zov.session.fetch(`https://weather.example.com/${city}`).sky; }
        catch (error) { return `${error.message}`; }
    });
} };"""

SPIN = "return { spin() { for (;;) {} } };"

with open(os.path.join(os.path.dirname(__file__), "..", "ZovRun", "memory-bomb.js")) as file:
    MEMORY_BOMB = file.read()

PEAK_SOURCES = {"cgroup", "watched", "resident set"}


@pytest.fixture(scope="module")
def pool():
    with zov.Pool(waiting=2, time_limit=60) as shared:
        yield shared


def sky(request):
    return {"sky": "overcast" if request["url"].endswith("/Berlin") else "sunny"}


# ---- Results


@pytest.mark.parametrize(
    "script, method, arguments, expected",
    [
        (ECHO, "echo", {"input": {"city": "Zürich", "days": [1, 2.5, None]}},
         {"got": {"city": "Zürich", "days": [1, 2.5, None]}}),
        (ECHO, "echo", {}, {"got": {}}),
        (ECHO, "echo", {"input_json": '{"a":\n 1}'}, {"got": {"a": 1}}),
        (ECHO, "echo", {"input_json": b"[true]"}, {"got": [True]}),
        # Sizes, not NUL bytes, end the texts: a NUL byte inside the plugin's string.
        (b'return { size() { return "a\0b".length; } };', "size", {}, 3),
    ],
    ids=["value", "no input", "JSON text", "JSON text as bytes", "NUL byte in the script"],
)
def test_returns_the_parsed_result(pool, script, method, arguments, expected):
    assert pool.call(script, method, **arguments) == expected


def test_cold_call_takes_the_runners_settings():
    outcome = zov.run(ECHO, "echo", [1], jit=True, memory_limit=None, time_limit=60)
    assert (outcome.kind, outcome.result_json) == ("result", '{"got":[1]}')
    assert outcome.result == {"got": [1]}
    assert outcome.wait_status == 0
    assert zov.call(ECHO, "echo", "text", use_cgroup=False) == {"got": "text"}


# ---- Fetches


@pytest.mark.parametrize(
    "answer, expected, asked",
    [
        (sky, ["sunny", "overcast"], 2),
        (lambda request: '{"sky":\n"rainy"}', ["rainy", "rainy"], 2),
        (lambda request: {"error": "offline"}, ["offline", "offline"], 2),
        # No reply closes the session: this fetch and every later one throw, and the function is
        # not asked again.
        (lambda request: None, ["Session transport closed"] * 2, 1),
    ],
    ids=["dict", "JSON text", "error reply", "no reply"],
)
def test_answers_fetches_through_the_function(pool, answer, expected, asked):
    requests = []

    def fetch(request):
        requests.append(request)
        return answer(request)

    assert pool.call(WEATHER, "weather", {"cities": ["Rome", "Berlin"]}, fetch=fetch) == expected
    assert requests == [
        {"url": "https://weather.example.com/Rome"},
        {"url": "https://weather.example.com/Berlin"},
    ][:asked]


def test_a_fetch_function_that_raises_fails_the_call(pool):
    calls = []

    def fetch(request):
        calls.append(request)
        return {}[request["url"]]

    with pytest.raises(zov.CallFailed) as failure:
        pool.call(WEATHER, "weather", {"cities": ["Rome", "Berlin"]}, fetch=fetch)
    error = failure.value
    assert error.message == (
        "The host's fetch handler failed: KeyError: 'https://weather.example.com/Rome'"
    )
    assert isinstance(error.__cause__, KeyError)
    assert error.outcome.fetch_error is error.__cause__
    assert not (error.timed_out or error.memory_limit_exceeded or error.output_limit_exceeded)
    # Its input closed, the runner was asked nothing more.
    assert len(calls) == 1
    # The pool goes on.
    assert pool.call(WEATHER, "weather", {"cities": ["Berlin"]}, fetch=sky) == ["overcast"]


@pytest.mark.parametrize(
    "reply, message",
    [
        ({"sky": {1, 2}}, "The host's fetch handler failed: TypeError: Object of type set is not "),
        ("not JSON\ntext", "The host's fetch reply holds a line break and is not JSON text"),
    ],
    ids=["a reply that json cannot write", "a reply with a line break that is not JSON"],
)
def test_a_reply_that_cannot_go_fails_the_call(pool, reply, message):
    with pytest.raises(zov.CallFailed) as failure:
        pool.call(WEATHER, "weather", {"cities": ["Rome"]}, fetch=lambda request: reply)
    assert failure.value.message.startswith(message)


def test_an_interrupt_in_the_fetch_function_is_raised_as_it_is(pool):
    def fetch(request):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        pool.call(WEATHER, "weather", {"cities": ["Rome"]}, fetch=fetch)


# ---- The plugin's errors


def test_raises_the_plugins_error_and_state(pool):
    with pytest.raises(zov.PluginError) as failure:
        pool.call(FAILING, "check", {"city": "Zürich"})
    error = failure.value
    assert error.message == str(error) == "Error: No forecast for Zürich"
    assert error.state == {"city": "Zürich", "status": "503"}
    assert error.outcome.kind == "error"
    assert os.WIFEXITED(error.outcome.wait_status)
    assert os.WEXITSTATUS(error.outcome.wait_status) == 1


# ---- Limits


def test_stops_a_runner_at_the_time_limit(pool):
    with pytest.raises(zov.CallFailed) as failure:
        pool.call(SPIN, "spin", time_limit=0.3)
    error = failure.value
    assert error.message == "The plugin runner took longer than 300 ms and was stopped"
    assert error.timed_out and not error.memory_limit_exceeded


def test_stops_a_runner_at_the_memory_limit():
    with zov.Pool(memory_limit=256 << 20, start="cold") as limited:
        outcome = limited.run(MEMORY_BOMB, "grow", time_limit=120)
    with pytest.raises(zov.CallFailed) as failure:
        outcome.value()
    error = failure.value
    assert "memory limit of 256 MiB exceeded" in error.message
    assert error.memory_limit_exceeded and not error.timed_out
    usage = error.outcome.usage
    assert usage.peak_memory > 200 << 20
    assert usage.peak_source in PEAK_SOURCES


# ---- Usage


def test_tells_what_the_runner_cost(pool):
    outcome = pool.run(ECHO, "echo", {})
    usage = outcome.usage
    assert usage.user_cpu + usage.system_cpu > 0
    # A runner forked from a template counts only the memory that it does not share with the
    # template: well under a mebibyte for a call like this one.
    assert 0 < usage.peak_memory < 1 << 30
    assert usage.peak_source in PEAK_SOURCES
    assert outcome.usage is usage and outcome.wait_status == 0


# ---- What cannot be called


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"input_json": "{city}"}, zov.InputError, "The input is not JSON text"),
        ({"input_json": ""}, zov.InputError, "The input is not JSON text"),
        ({"input_json": "{} {}"}, zov.InputError, "The input is not JSON text"),
        ({"input": float("nan")}, ValueError, "Out of range float values are not JSON compliant"),
        ({"input": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
        ({"input": 1, "input_json": "1"}, ValueError, "give the input as a value or as input_json"),
        ({"script": 42}, TypeError, "the script must be str or bytes, not int"),
        ({"time_limit": 0}, ValueError, "the time limit must be a number of seconds above 0"),
        ({"time_limit": float("inf")}, ValueError, "the time limit must be a number of seconds"),
        ({"max_line_bytes": -1}, ValueError, "max_line_bytes must be a whole number of 0 or more"),
    ],
    ids=[
        "not JSON",
        "empty",
        "two values",
        "NaN",
        "a set",
        "value and text",
        "script not text",
        "time limit 0",
        "time limit infinite",
        "negative bound",
    ],
)
def test_refuses_what_is_not_a_call(pool, arguments, error, message):
    script = arguments.pop("script", ECHO)
    with pytest.raises(error, match=message):
        pool.call(script, "echo", **arguments)
    assert pool.call(ECHO, "echo", [1]) == {"got": [1]}


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"start": "warm"}, ValueError, 'start must be "template" or "cold", not \'warm\''),
        ({"waiting": -1}, ValueError, "waiting must be a whole number of 0 or more"),
        ({"memory_limit": 1.5}, ValueError, "memory_limit must be a whole number of 0 or more"),
        ({"time_limit": -1}, ValueError, "the time limit must be a number of seconds above 0"),
    ],
)
def test_refuses_pool_options_that_are_not_ones(options, error, message):
    with pytest.raises(error, match=message):
        zov.Pool(**options)


def test_names_the_runner_that_could_not_start():
    with pytest.raises(
        zov.RunnerError,
        match="^Starting the plugin runner /nonexistent/ZovPluginHost failed: No such file",
    ):
        zov.call(ECHO, "echo", runner="/nonexistent/ZovPluginHost")


# ---- Threads and the pool's life


def test_threads_share_a_pool_and_call_at_once():
    # Each call's fetch waits until all eight calls are inside theirs: only calls that let go of
    # the GIL while their runners work get there.
    threads = 8
    all_fetching = threading.Barrier(threads, timeout=120)
    results, errors = {}, []

    def fetch(request):
        all_fetching.wait()
        return {"sky": request["url"].rsplit("/", 1)[1]}

    def caller(number):
        try:
            for repeat in range(3):
                city = f"city{number}-{repeat}"
                fetcher = fetch if repeat == 0 else sky
                results[(number, repeat)] = shared.call(
                    WEATHER, "weather", {"cities": [city]}, fetch=fetcher
                )
        except BaseException as error:  # reported by the test's thread
            errors.append(error)

    with zov.Pool(waiting=threads, time_limit=120) as shared:
        workers = [threading.Thread(target=caller, args=(n,)) for n in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    assert errors == []
    assert results[(3, 0)] == ["city3-0"]
    assert results[(5, 2)] == ["sunny"]
    assert len(results) == threads * 3


def test_the_context_manager_waits_for_calls_then_closes_the_pool():
    inside, release = threading.Event(), threading.Event()
    result = []

    def fetch(request):
        inside.set()
        release.wait(60)
        return sky(request)

    with zov.Pool() as closing:
        caller = threading.Thread(
            target=lambda: result.append(
                closing.call(WEATHER, "weather", {"cities": ["Berlin"]}, fetch=fetch)
            )
        )
        caller.start()
        assert inside.wait(60)
        closer = threading.Thread(target=closing.close)
        closer.start()
        closer.join(0.5)
        still_waiting = closer.is_alive()
        release.set()
        caller.join()
        closer.join()
    assert still_waiting
    assert result == [["overcast"]]
    with pytest.raises(ValueError, match="The pool is closed"):
        closing.call(ECHO, "echo")
    closing.close()
