// ZovPluginHost: runs one method of one plugin, then exits.
//
// The host writes one request line on standard input, answers every fetch
// line, and reads exactly one final line: a result line (exit status 0) or an
// error line (exit status 1). Standard error is never written. Started with
// `--template`, it serves the host library as a template instead, and each
// runner it forks goes on from there as this one does.
//
// Every failure, the runner's own or the platform's, leaves run() as a
// Failure and reaches the one place in main() that writes the error line.

#include "AddressSpaceLimit.h"
#include "Engine.h"
#include "EngineSetup.h"
#include "HostChannel.h"
#include "Request.h"
#include "RunnerError.h"
#include "Sandbox.h"
#include "Scripts.h"
#include "TemplateProtocol.h"
#include "TemplateServer.h"
#include "Utf.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace zov {
namespace {

std::string toUtf8(const engine::String& text) {
    return utf16ToUtf8(text.view());
}

// What the engine's exception handler keeps of the last script exception: its
// message, and the plugin state it carried, which the error line sends.
struct ScriptExceptions {
    std::optional<std::string> capturedMessage;
    // The plugin state: empty at start, replaced at every script exception.
    StringMap errorState;

    // The exception handler: `thrown` may be absent.
    void capture(engine::Context& context, const engine::Value* thrown) {
        std::optional<engine::String> text;
        if (thrown)
            text = context.toString(*thrown);
        capturedMessage = text ? toUtf8(*text) : "JavaScript exception";
        errorState = thrown ? stateOf(context, *thrown) : StringMap{};
    }

    // The state a thrown value carries: its `state` member, when that converts
    // to a map whose every value is a string.
    static StringMap stateOf(engine::Context& context, const engine::Value& thrown) {
        std::optional<engine::Value> state = context.property(thrown, "state");
        if (!state)
            return {};
        std::optional<engine::Dictionary> members = context.toDictionary(*state);
        if (!members)
            return {};
        StringMap result;
        for (const auto& [key, value] : *members) {
            if (!context.isString(value))
                return {};
            std::optional<engine::String> text = context.toString(value);
            if (!text)
                return {};
            result.insert_or_assign(toUtf8(key), toUtf8(*text));
        }
        return result;
    }

    // Throws the message captured during the last evaluation, if any.
    void throwCaptured() const {
        if (capturedMessage)
            throw RunnerError(*capturedMessage);
    }
};

engine::String composedScript(const engine::String& source) {
    std::u16string text = utf8ToUtf16(scripts::prelude);
    text += source.view();
    text += utf8ToUtf16(scripts::suffix);
    return engine::String::fromUtf16(text);
}

// A runner that the host started for one call: its engine, a context warmed
// up, the process confined.
std::unique_ptr<engine::Context> startRunner() {
    checkAddressSpaceLimit();
    prepareEngine();
    std::unique_ptr<engine::Context> context = engine::Context::create();
    if (!context)
        throw RunnerError(invalidInvocation);
    HostChannel::reportReady();
    enterSandbox(*context);
    return context;
}

// Started with the one argument that makes it a template (TemplateProtocol.h)?
bool isTemplate(int argc, char* argv[]) {
    return argc == 2 && std::string_view(argv[1]) == channel::templates::roleArgument;
}

// The call, from the request line to the result line; every failure leaves
// as a Failure.
void call(HostChannel& channel, ScriptExceptions& exceptions, engine::Context& context) {
    std::optional<engine::String> line = channel.readLine();
    if (!line)
        throw RunnerError(invalidInvocation);
    Request request = parseRequest(context, *line);
    line.reset();

    context.setExceptionHandler([&](engine::Context& engine, const engine::Value* thrown) {
        exceptions.capture(engine, thrown);
    });
    context.setGlobal("__sessionFetch", [&](const engine::String& fetchRequest) {
        return channel.fetch(fetchRequest);
    });

    context.evaluate(composedScript(request.script));
    exceptions.throwCaptured();

    context.setGlobal("__method", request.method);
    context.setGlobal("__input", request.input ? *request.input : context.emptyObject());
    std::optional<engine::Value> result =
        context.evaluate(engine::String::fromUtf8(scripts::invocation));
    exceptions.throwCaptured();
    std::optional<engine::String> json;
    if (result)
        json = context.toString(*result);
    if (!json)
        throw RunnerError("Plugin returned no result");

    channel.sendResult(*json);
}

} // namespace
} // namespace zov

int main(int argc, char* argv[]) {
    // The plugin state is empty before anything else happens.
    zov::ScriptExceptions exceptions;
    // A host that closes its end of a pipe must make the write fail, not
    // kill the runner.
    std::signal(SIGPIPE, SIG_IGN);

    zov::HostChannel channel(STDIN_FILENO, STDOUT_FILENO);
    std::string message;
    try {
        // A template returns only in the runners it forks, each one confined
        // and ready for its request as a runner started for its call is.
        const std::unique_ptr<zov::engine::Context> context =
            zov::isTemplate(argc, argv) ? zov::serveAsTemplate() : zov::startRunner();
        zov::call(channel, exceptions, *context);
        // The process ends here: the engine's teardown would only cost time.
        _exit(EXIT_SUCCESS);
    } catch (const std::bad_alloc&) {
        message = "Out of memory";
    } catch (const zov::Failure& failure) {
        message = failure.message();
    } catch (const std::exception& failure) {
        message = failure.what();
    }
    try {
        channel.send(zov::errorMessage(std::move(message), exceptions.errorState));
    } catch (const std::exception&) {
        // The error line could not be written either; the exit status still says it.
    }
    _exit(EXIT_FAILURE);
}
