/*
 * Builds the three workloads' inputs and the JavaScript plugin whose methods they call, and runs
 * one call in the engine alone for comparison with the runner. The inputs come from a generator
 * with a fixed seed, so each run feeds the same text. workloads pairs each input with how its
 * result must begin. runEngineWorkload reads one request line, makes a context, evaluates the
 * script as a function body that returns the plugin object, and times only the method's call. It
 * writes one JSON line through answer, or an error line through fail.
 */
#include "Workloads.h"

#include "EngineSetup.h"
#include "JsonString.h"
#include "WriteAll.h"

#include <JavaScriptCore/JavaScript.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace zov::bench {

const std::string& workloadPlugin() {
    // The source is a function body. Its top-level return gives the object whose methods take the
    // text, which is how runEngineWorkload loads it. Being static, it is built once, and the
    // reference handed out stays valid.
    static const std::string source = R"(
// SHA-256 of the text's characters, each below 256, as bytes.
function sha256(text) {
    const k = new Uint32Array([
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2]);
    const length = text.length;
    const padded = (length + 9 + 63) & ~63;
    const bytes = new Uint8Array(padded);
    for (let i = 0; i < length; ++i)
        bytes[i] = text.charCodeAt(i);
    bytes[length] = 0x80;
    const view = new DataView(bytes.buffer);
    view.setUint32(padded - 8, Math.floor(length / 0x20000000));
    view.setUint32(padded - 4, (length * 8) >>> 0);
    const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f,
                               0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
    const w = new Uint32Array(64);
    for (let block = 0; block < padded; block += 64) {
        for (let t = 0; t < 16; ++t)
            w[t] = view.getUint32(block + 4 * t);
        for (let t = 16; t < 64; ++t) {
            const x = w[t - 15], y = w[t - 2];
            const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
            const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        let a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (let t = 0; t < 64; ++t) {
            const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
            const choice = (e & f) ^ (~e & g);
            const t1 = (hh + S1 + choice + k[t] + w[t]) | 0;
            const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
            const majority = (a & b) ^ (a & c) ^ (b & c);
            const t2 = (S0 + majority) | 0;
            hh = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    return Array.from(h, (word) => word.toString(16).padStart(8, "0")).join("");
}

return {
    // The digest of a known text first, which shows that the hash is SHA-256.
    sha256(text) {
        return [sha256("abc"), sha256(text)];
    },
    // A log read the way a plugin reads one: its entries, addresses, pairs, words.
    regexChain(text) {
        const entry = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})Z \[(INFO|WARN|ERROR)\] (.*)$/;
        let entries = 0, errors = 0;
        for (const line of text.split("\n")) {
            const match = entry.exec(line);
            if (match) {
                ++entries;
                if (match[7] === "ERROR")
                    ++errors;
            }
        }
        const mails = text.match(/[\w.+-]+@[\w-]+(?:\.[\w-]+)+/g) || [];
        const addresses = text.match(/\b(?:\d{1,3}\.){3}\d{1,3}\b/g) || [];
        let pairs = 0;
        for (const pair of text.matchAll(/(\w+)=("[^"]*"|\S+)/g))
            pairs += pair[2].length > 0;
        const squeezed = text.replace(/\s+/g, " ");
        const shouted = squeezed.replace(/\b(error|failed|timeout)\b/gi, (word) => word.toUpperCase());
        const loud = shouted.split(/[^A-Za-z]+/).filter((word) => /^[A-Z]{3,}$/.test(word)).length;
        return [entries, errors, mails.length, addresses.length, pairs, shouted.length, loud];
    },
    // The text's length once parsed and written again.
    json(text) {
        return JSON.stringify(JSON.parse(text)).length;
    },
};
)";
    return source;
}

namespace {

// The same numbers on every run.
class Sequence {
public:
    // A linear congruential step on 64 bits, wrapping modulo 2^64. Shifting by 33 keeps the top 31
    // bits, so next() is below 2^31.
    uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state_ >> 33);
    }
    // Gives a value in [0, bound); bound must not be 0.
    uint32_t below(uint32_t bound) { return next() % bound; }

private:
    // A fixed seed: each new Sequence gives the same numbers from the start.
    uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::string hashedText(size_t bytes) {
    static const char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-_()";
    Sequence sequence;
    std::string text(bytes, ' ');
    for (char& c : text)
        c = alphabet[sequence.below(sizeof alphabet - 1)];
    return text;
}

std::string searchedText(size_t bytes) {
    static const char* const levels[] = {"INFO", "INFO", "INFO", "WARN", "ERROR"};
    static const char* const messages[] = {
        "request served from the cache",          "upstream timeout, retrying once",
        "payment failed: card declined",          "session renewed for another hour",
        "error while reading the reply, dropped", "slow query on items by owner"};
    Sequence sequence;
    std::string text;
    // The extra room covers the last whole line, which may run past bytes before the resize.
    text.reserve(bytes + 256);
    char line[512];
    // Whole lines are appended until the text reaches bytes. The resize then cuts the last line
    // short, so the text is exactly bytes long.
    for (unsigned i = 0; text.size() < bytes; ++i) {
        const unsigned user = sequence.below(5000);
        // i drives the timestamp: day 1 + i % 28, hour i / 3600 % 24, minute i / 60 % 60, second i
        // % 60. The same user number appears in both user= and mail=.
        std::snprintf(line, sizeof line,
                      "2026-12-%02uT%02u:%02u:%02uZ [%s] user=user%u ip=10.%u.%u.%u "
                      "mail=user%u@mail%u.example.com path=\"/api/v1/items/%u\" took=%ums %s\n",
                      1 + i % 28, i / 3600 % 24, i / 60 % 60, i % 60, levels[sequence.below(5)],
                      user, sequence.below(256), sequence.below(256), sequence.below(256), user,
                      sequence.below(9), sequence.below(100000), sequence.below(2000),
                      messages[sequence.below(6)]);
        text += line;
    }
    text.resize(bytes);
    return text;
}

std::string parsedText(size_t bytes) {
    static const char* const tags[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    Sequence sequence;
    std::string text = "[";
    text.reserve(bytes + 256);
    char record[512];
    // The + 1 keeps room for the closing ']'. The last record may overshoot bytes, and it is not
    // cut, since the text must stay valid JSON.
    for (unsigned i = 0; text.size() + 1 < bytes; ++i) {
        std::snprintf(record, sizeof record,
                      "%s{\"id\":%u,\"name\":\"item %u\",\"tags\":[\"%s\",\"%s\"],\"price\":%u.25,"
                      "\"active\":%s,\"size\":{\"w\":%u,\"h\":%u},\"note\":null}",
                      i == 0 ? "" : ",", i, sequence.below(100000), tags[sequence.below(5)],
                      tags[sequence.below(5)], sequence.below(1000),
                      sequence.below(2) ? "true" : "false", sequence.below(640),
                      sequence.below(480));
        text += record;
    }
    text += ']';
    return text;
}

} // namespace

std::vector<Workload> workloads(size_t hashedBytes, size_t searchedBytes, size_t parsedBytes) {
    std::string parsed = parsedText(parsedBytes);
    // The generated JSON has no whitespace, and its numbers, such as 12.25, are written back the
    // same. So the round trip keeps the length, and the json method's result must equal this
    // number.
    const std::string length = std::to_string(parsed.size());
    return {
        {"sha256", hashedText(hashedBytes),
         "[\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","},
        {"regexChain", searchedText(searchedBytes), ""},
        {"json", std::move(parsed), length},
    };
}

namespace {

JSStringRef makeString(const std::string& text) {
    // The text is taken up to its first NUL byte.
    return JSStringCreateWithUTF8CString(text.c_str());
}

std::string toUtf8(JSStringRef text) {
    std::string bytes(JSStringGetMaximumUTF8CStringSize(text), '\0');
    // The maximum size leaves room for the terminator. The returned count includes the NUL, hence
    // the - 1.
    bytes.resize(JSStringGetUTF8CString(text, bytes.data(), bytes.size()) - 1);
    return bytes;
}

// The message of a thrown value.
std::string messageOf(JSContextRef context, JSValueRef thrown) {
    JSStringRef text = JSValueToStringCopy(context, thrown, nullptr);
    // When the thrown value can't be turned into a string, a fixed message stands in.
    if (!text)
        return "JavaScript exception";
    std::string message = toUtf8(text);
    JSStringRelease(text);
    return message;
}

// Writes {"member": escaped text, "type": type} as one line. It returns 0 only when writeAll
// returned 0.
int answer(const std::string& type, const char* member, const std::string& text) {
    std::string line = "{\"";
    line += member;
    line += "\":";
    appendJsonString(line, text);
    line += ",\"type\":\"" + type + "\"}\n";
    return writeAll(STDOUT_FILENO, line, WhenFull::wait) == 0 ? 0 : 1;
}

// answer's own status is ignored; the process exits with 1 either way.
int fail(const std::string& message) {
    answer("error", "message", message);
    return 1;
}

} // namespace

int runEngineWorkload(bool runnerOptions) {
    std::string line;
    if (!std::getline(std::cin, line))
        return fail("No request");
    // Parsing with exceptions off turns bad JSON into a discarded value, which then fails
    // is_object.
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("input") || !request["input"].is_string())
        return fail("The request is not one of a workload");
    // A missing script or method is empty. An empty body returns undefined, which fails as giving
    // no methods.
    const std::string script = request.value("script", "");
    const std::string method = request.value("method", "");
    const std::string input = request["input"];
    line.clear();

    // Without runner options the engine keeps its own defaults.
    if (runnerOptions)
        prepareEngine();
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    JSValueRef thrown = nullptr;
    JSStringRef body = makeString(script);
    // The script is compiled as the body of a function with no parameters. A syntax error leaves
    // load null and sets thrown.
    const JSObjectRef load =
        JSObjectMakeFunction(context, nullptr, 0, nullptr, body, nullptr, 1, &thrown);
    JSStringRelease(body);
    if (!load)
        return fail("The plugin does not load: " + messageOf(context, thrown));
    // Calling load runs the body, whose return value is the plugin.
    const JSValueRef plugin = JSObjectCallAsFunction(context, load, nullptr, 0, nullptr, &thrown);
    if (thrown || !JSValueIsObject(context, plugin))
        return fail("The plugin gave no methods");
    JSStringRef name = makeString(method);
    const JSValueRef found =
        JSObjectGetProperty(context, JSValueToObject(context, plugin, nullptr), name, nullptr);
    JSStringRelease(name);
    // A missing method reads as undefined, which is not an object.
    if (!JSValueIsObject(context, found))
        return fail("No method " + method);
    JSStringRef text = makeString(input);
    const JSValueRef argument = JSValueMakeString(context, text);
    JSStringRelease(text);

    // The clock covers the method call alone; context creation and loading come before it.
    const auto start = std::chrono::steady_clock::now();
    const JSValueRef result =
        JSObjectCallAsFunction(context, JSValueToObject(context, found, nullptr),
                               JSValueToObject(context, plugin, nullptr), 1, &argument, &thrown);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (thrown || !result)
        return fail(messageOf(context, thrown));
    // With an indent of 0 the JSON is compact. Null comes back when the value can't be written as
    // JSON, for example undefined.
    JSStringRef json = JSValueCreateJSONString(context, result, 0, nullptr);
    if (!json)
        return fail("The result is not JSON");
    const std::string written = toUtf8(json);
    JSStringRelease(json);
    // The method's JSON is nested as a string under "json", with ms written by to_string with six
    // decimals.
    return answer("result", "json",
                  "{\"ms\":" + std::to_string(ms) + ",\"result\":" + written + "}");
}

} // namespace zov::bench
