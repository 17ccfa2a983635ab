"""A host application in Python: one call of a plugin's method through a pool of runners started
ahead of time, its fetches answered from a dict, within a time limit, and the outcome printed.

    python3 host.py PLUGIN.js        (the sample plugin: examples/forecast.js)
"""

import json
import sys

import zov

# What the host answers, by URL: here a dict, in a real host the network.
REPLIES = {
    "https://weather.example.com/v1/forecast?city=Berlin": {
        "status": 200,
        "body": {
            "city": "Berlin",
            "days": [
                {"date": "2026-12-10", "sky": "overcast", "low": -1, "high": 3},
                {"date": "2026-12-11", "sky": "sunny", "low": -3, "high": 4},
            ],
        },
    },
}


def fetch(request):
    return REPLIES.get(request.get("url"), {"error": "not found"})


def main():
    try:
        with open(sys.argv[1], encoding="utf-8") as file:
            plugin = file.read()
    except (IndexError, OSError):
        print("usage: host.py PLUGIN.js (a plugin file that can be read)", file=sys.stderr)
        return 2

    try:
        with zov.Pool() as pool:
            result = pool.call(plugin, "summary", {"city": "Berlin"}, fetch=fetch, time_limit=10)
    except zov.PluginError as error:
        print(f"error: {error.message}", file=sys.stderr)
        for key, value in error.state.items():
            print(f"  {key}: {value}", file=sys.stderr)
        return 1
    except zov.CallFailed as error:
        print(f"error: {error.message}", file=sys.stderr)
        return 1
    except zov.RunnerError as error:  # no runner could be started
        print(f"host: {error}", file=sys.stderr)
        return 2
    print(json.dumps(result, ensure_ascii=False, separators=(",", ":")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
