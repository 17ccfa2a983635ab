// The plugin environment of the Zov runner, for TypeScript: the `zov` global, `console`, and the
// shape of a plugin. The runner has the standard built-ins of ES2024 and much of 2025 (the
// JavaScriptCore of WebKitGTK 2.50), and nothing of a browser or of Node.js beyond `console`.
//
// Check a plugin against it with a tsconfig.json that extends ../../tsconfig.json, which takes the
// standard library without the DOM ("lib": ["es2022"], the newest that TypeScript 4.8 knows) and
// these declarations without any other global ones ("types": ["zov"]). What the runner does not
// have is then not declared, so that using it is a type error: setTimeout, setInterval,
// queueMicrotask, URL, URLSearchParams, TextEncoder, TextDecoder, atob, btoa, crypto, fetch,
// structuredClone, performance, WebAssembly, and Node.js's process, require, Buffer and modules.
// SharedArrayBuffer is not there either, but the standard library declares it with Atomics
// (which is there): the types cannot take it away.
//
// A plugin that these declarations check is an ES module whose default export is the object of
// its methods; zov-bundle turns it into the plugin source that the runner takes.

declare namespace zov {
    /** A value that JSON text can hold. */
    type JsonValue = null | boolean | number | string | JsonValue[] | {[member: string]: JsonValue};

    /**
     * What a method may return: a value that `JSON.stringify` writes as JSON text, at once. Not a
     * promise or any other object with a `then` method (the call fails with "Plugin methods must
     * return synchronously", so a method cannot be `async`), and not `undefined` (the call fails
     * with "Plugin returned no result"). Objects are written as `JSON.stringify` writes them:
     * through their `toJSON` method where they have one (a `Date` becomes its ISO text), and
     * without their members that are functions or `undefined`.
     */
    type MethodResult = null | boolean | number | string | (object & {readonly then?: never});

    /**
     * A method: called with the one JSON value of the request's input (`{}` when the host sends
     * none), and returning its result synchronously. Declare the input's type on the method's
     * parameter: the host and the plugin agree on it, nothing checks it.
     */
    type Method = (input: any) => MethodResult;

    /**
     * A plugin: the object of its methods, each an own member that is a function. Annotate the
     * module's default export with it:
     *
     * ```ts
     * const plugin: zov.Plugin = {
     *     greet(input: {name: string}) {
     *         const reply = zov.session.fetch("https://example.com/hello", {method: "GET"});
     *         return {greeting: `${reply.text}, ${input.name}`};
     *     },
     * };
     * export default plugin;
     * ```
     */
    interface Plugin {
        readonly [method: string]: Method;
    }

    /**
     * The members of a fetch request beside its URL. What they are is agreed between the plugin
     * and its host (such as `method`, `headers`, `body`); the request that reaches the host is
     * the JSON text of `{url, ...options}`, so the values are written as `JSON.stringify` writes
     * them. A member `url` would replace fetch's first argument: the URL goes there only.
     */
    interface FetchOptions {
        readonly url?: never;
        readonly [member: string]: unknown;
    }

    /**
     * The host's reply to a fetch: the JSON object of its reply line, with the members that the
     * plugin and its host agree on. A reply whose `error` member is truthy never returns: the
     * fetch throws `new Error(error)` instead.
     */
    interface FetchReply {
        readonly error?: null | false | 0 | "";
        readonly [member: string]: any;
    }

    /**
     * An error that hands state to the host: when a method throws a value whose `state` member is
     * an object of strings, the host gets that object beside the error's message.
     *
     * ```ts
     * const error: zov.StateError = Object.assign(new Error("No forecast"), {state: {city}});
     * throw error;
     * ```
     */
    interface StateError extends Error {
        state: {[name: string]: string};
    }

    /** The plugin's session with its host. */
    namespace session {
        /**
         * Asks the host for `url` and waits until it has answered: there is no network in the
         * runner, the host answers every request. Returns the reply object, or throws an `Error`
         * whose message is the reply's `error` member when that is truthy. Name the reply's type
         * as `Reply` where the plugin knows it: `zov.session.fetch<{status: number}>(url)`.
         */
        function fetch<Reply extends object = FetchReply>(url: string, options?: FetchOptions): Reply;
    }
}

/** The console: it has all its methods, and what they write goes nowhere. */
interface Console {
    assert(condition?: boolean, ...data: any[]): void;
    clear(): void;
    count(label?: string): void;
    countReset(label?: string): void;
    debug(...data: any[]): void;
    dir(item?: any, options?: any): void;
    dirxml(...data: any[]): void;
    error(...data: any[]): void;
    group(...data: any[]): void;
    groupCollapsed(...data: any[]): void;
    groupEnd(): void;
    info(...data: any[]): void;
    log(...data: any[]): void;
    table(tabularData?: any, properties?: string[]): void;
    time(label?: string): void;
    timeEnd(label?: string): void;
    timeLog(label?: string, ...data: any[]): void;
    timeStamp(label?: string): void;
    trace(...data: any[]): void;
    warn(...data: any[]): void;
}

declare var console: Console;
