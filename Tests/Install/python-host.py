"""A Python host of the installed package zov, as Tools/test-packages.sh runs it: a call whose
fetch is answered, a plugin error with its state, a runner stopped at its time limit and one
stopped at its memory limit, each printed with what its runner cost. Exit status 1 when one of
them did not come out as it should.

    python3 python-host.py MEMORY_BOMB.js        (Tests/ZovRun/memory-bomb.js)
"""

import sys

import zov

WEATHER = """return { weather(input) {
    const reply = zov.session.fetch(`https://weather.example.com/${input.city}`);
    if (reply.status !== 200) {
        const error = new Error(`No forecast for ${input.city}`);
        error.state = {city: input.city, status: String(reply.status)};
        throw error;
    }
    return reply.sky;
} };"""

SPIN = "return { spin() { for (;;) {} } };"


def fetch(request):
    if request["url"].endswith("/Berlin"):
        return {"status": 200, "sky": "sunny"}
    return {"status": 503}


def usage(outcome):
    cost = outcome.usage
    return (
        f"{cost.user_cpu * 1000:.1f} ms user, {cost.system_cpu * 1000:.1f} ms system, "
        f"peak {cost.peak_memory / (1 << 20):.1f} MiB ({cost.peak_source})"
    )


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        memory_bomb = file.read()
    failures = 0
    with zov.Pool(memory_limit=256 << 20) as pool:
        calls = [
            ("a fetch", pool.run(WEATHER, "weather", {"city": "Berlin"}, fetch=fetch),
             lambda outcome: outcome.result == "sunny"),
            ("a plugin error", pool.run(WEATHER, "weather", {"city": "Oslo"}, fetch=fetch),
             lambda outcome: outcome.state == {"city": "Oslo", "status": "503"}),
            ("a time limit", pool.run(SPIN, "spin", time_limit=0.5),
             lambda outcome: outcome.timed_out),
            ("a memory limit", pool.run(memory_bomb, "grow", time_limit=120),
             lambda outcome: outcome.memory_limit_exceeded),
        ]
    for name, outcome, expected in calls:
        ok = expected(outcome)
        what = outcome.result_json if outcome.kind == "result" else outcome.message
        if outcome.state:
            what += f" {outcome.state}"
        print(f"{'ok' if ok else 'FAILED'}: {name}: {outcome.kind}: {what}")
        print(f"    usage: {usage(outcome)}")
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
